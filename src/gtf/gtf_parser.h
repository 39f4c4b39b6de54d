#pragma once

#include <zlib.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gtf/gtf_utils.h"
#include "utils/bedtools/bed_record.h"

// One line of a GTF file. Only exon lines are filled in; for any other line
// is_exon is false and the rest stays empty.
struct Gtf {
    std::string seqname;
    std::string source;
    std::string feature;
    CHRPOS start = 0;
    CHRPOS end = 0;
    std::string score;
    std::string strand;
    char frame = '\0';
    std::string attributes;
    bool is_exon = false;
};

// A transcript as the bin queries hand it out: pointers into the model,
// valid for as long as the model lives.
struct TranscriptRef {
    const std::string* id;
    const std::vector<Exon>* exons;  // ordered along the strand
    const std::string* gene;
    const std::string* chrom;
    const std::string* strand;  // "+" or "-"
    // Leftmost exon start and rightmost exon end, kept here so that the
    // common answer "nowhere near" needs no visit to the exon list.
    CHRPOS span_start;
    CHRPOS span_end;
    uint32_t exon_count;
};

// The transcripts of one chromosome by bin: lists[i] holds the transcripts
// of bins[i] (ascending bin numbers), in ascending byte order of their ids.
struct TranscriptBins {
    std::vector<BIN> bins;
    std::vector<std::vector<TranscriptRef>> lists;
};

// The transcript model of an annotation: exons, gene names and the index of
// the transcripts by chromosome and genomic bin. Reads GTF, and GFF3 (exons
// find their transcript through Parent), plain or gzip-compressed.
// Set the path, load() once, then query. Copies are deep and can be queried
// without loading again.
//
// Exons keep the file's own 1-based, inclusive numbers. After load() they are
// ordered along the direction of transcription ("+" ascending start, "-"
// descending). The model keeps per exon only its two numbers: chromosome,
// strand and gene are the transcript's, and every repeated text is held once.
class GtfParser {
  public:
    GtfParser() = default;
    explicit GtfParser(std::string gtffile) : gtffile_(std::move(gtffile)) {}
    GtfParser(const GtfParser& other);
    GtfParser& operator=(const GtfParser& other);
    GtfParser(GtfParser&&) = default;
    GtfParser& operator=(GtfParser&&) = default;
    ~GtfParser() = default;

    void set_gtffile(const std::string& filename) { gtffile_ = filename; }
    std::string gtffile() const { return gtffile_; }

    // Reads the whole file, then orders exons and builds the bins.
    // Failures: an unopenable file or an undefined strand end the process with
    // status 1; a malformed line or a read error throws std::runtime_error.
    // An annotation that yields no exon at all is valid, with one warning.
    void load();

    void open();
    void close();
    void create_transcript_map();
    // Splits one GTF line and reads an exon line's numbers; line_number is
    // the one the messages give.
    Gtf parse_exon_line(const std::string& line, uint64_t line_number = 0);
    std::string parse_attribute(const std::vector<std::string>& attributes1,
                                const std::string& field_name) const;
    void add_exon_to_transcript_map(const Gtf& gtf1);

    // Ordered exons; an empty list for an unknown transcript.
    const std::vector<Exon>& get_exons_from_transcript(const std::string& transcript_id) const;
    // Gene name of the transcript's first exon line; "NA" when unknown.
    std::string get_gene_from_transcript(const std::string& transcript_id) const;
    // Chromosome and strand of a transcript; empty texts when unknown.
    std::string get_chrom_from_transcript(const std::string& transcript_id) const;
    std::string get_strand_from_transcript(const std::string& transcript_id) const;
    // The chromosome of the first transcript read; empty for a model without
    // transcripts. Messages show it as an example of the model's naming.
    std::string example_chromosome() const;

    void sort_exons_within_transcripts();
    void construct_junctions();
    void annotate_transcript_with_bins();
    // A copy of the transcript ids filed under chr and bin1, in byte order.
    std::vector<std::string> transcripts_from_bin(const std::string& chr, BIN bin1) const;
    // The same transcripts, in the same order, with their exons and gene at
    // hand: no copy and no lookup by id. This is the query the annotation
    // loops use, one per bin of every variant or junction.
    const std::vector<TranscriptRef>& transcripts_in_bin(const std::string& chr, BIN bin1) const;
    // For a walk over many bins of one chromosome: its bins (null when it has
    // none), then each bin without looking the chromosome up again.
    const TranscriptBins* transcript_bins(const std::string& chr) const;
    static const std::vector<TranscriptRef>& transcripts_in_bin(const TranscriptBins* bins, BIN bin1);
    // 0 for a transcript that was not read.
    BIN bin_from_transcript(const std::string& transcript_id) const;
    // Per transcript in byte order of ids: its exons and the junctions
    // between consecutive exons, on the standard output.
    void print_transcripts() const;

  private:
    typedef uint32_t TextId;
    static constexpr uint32_t kNone = UINT32_MAX;

    struct TranscriptRecord {
        TextId id = 0;
        TextId gene = 0;
        TextId strand = 0;  // of the first exon line
        // Of every exon: a transcript whose exons name two is refused.
        TextId chrom = 0;
        // The exon that the first ordering puts first has its strand
        // checked again (lead_strand_ok).
        bool lead_strand_ok = true;
        BIN bin = 0;
        Exon first;
        Exon lead;
        uint64_t first_line = 0;
        uint64_t lead_line = 0;
        std::vector<Exon> exons;
    };

    // What a GFF3 line with an ID tells about a possible parent of exons.
    struct Gff3Parent {
        TextId parent = kNone;
        TextId transcript_id = kNone;
        TextId gene_name = kNone;
        TextId name = kNone;
    };

    struct GzipCloser {
        void operator()(gzFile file) const {
            if (file) gzclose(file);
        }
    };

    std::string gtffile_;
    std::unique_ptr<gzFile_s, GzipCloser> gtf_fh_;
    bool transcripts_sorted_ = false;
    bool gff3_ = false;
    bool format_known_ = false;

    // Every text of the model, each once; ids are positions. A deque keeps
    // the texts in place as it grows, so the bins can point at them.
    std::deque<std::string> texts_;
    std::vector<uint32_t> text_hashes_;
    std::vector<TextId> text_slots_;
    std::vector<TranscriptRecord> transcripts_;
    // Transcript position by the text id of its transcript id (kNone for
    // texts that name no transcript).
    std::vector<uint32_t> transcript_of_text_;
    // The transcript the previous exon line went to.
    uint32_t last_transcript_ = kNone;
    std::unordered_map<TextId, Gff3Parent> gff3_parents_;

    // Positions of transcripts_ in ascending byte order of their ids; empty
    // until the exons are ordered, and again once a transcript is added.
    std::vector<uint32_t> id_order_;
    // Chromosome → its bins, once the bins are built.
    std::unordered_map<std::string, TranscriptBins> bins_by_chrom_;
    bool binned_ = false;

    static constexpr size_t kRecentTexts = 4;
    TextId recent_texts_[kRecentTexts] = {kNone, kNone, kNone, kNone};
    size_t next_recent_ = 0;
    TextId intern(std::string_view text);
    TextId intern_new(std::string_view text);
    TextId find_text(std::string_view text) const;
    // The slot of the index that holds text, or the empty slot where it goes.
    size_t text_slot(std::string_view text, uint32_t hash) const;
    const TranscriptRecord* find_transcript(const std::string& transcript_id) const;
    std::vector<uint32_t> sorted_by_id() const;
    const std::vector<uint32_t>& transcripts_by_id();

    // Reads one line of the file; false once the rest of the file holds no
    // annotation (the sequence section of a GFF3).
    bool read_line(std::string_view line, uint64_t line_number);
    // Throws for a last line without its line break that was cut short (a
    // download or copy that stopped): read as it stands, it would lose a
    // gene name or an exon without a word. A whole last line passes.
    void refuse_cut_last_line(std::string_view line, uint64_t line_number);
    // GTF or GFF3, decided at the first line that tells: a "##gff-version 3"
    // pragma, or else the attribute column of the first line of nine fields.
    void note_format_of_comment(std::string_view line);
    void note_format_of_fields(const std::string_view* fields);
    // The same over data that is not parsed (what a damaged file handed out
    // last), so that the message names the format.
    void note_format_of_data(std::string_view data);
    void file_gtf_exon(std::string_view attributes, std::string_view chrom, std::string_view strand, Exon exon,
                       uint64_t line_number);
    // The record of a transcript, made on first use (created).
    uint32_t transcript_for(std::string_view transcript_id, bool& created);
    void add_exon(uint32_t transcript, bool created, std::string_view chrom, std::string_view strand, Exon exon,
                  uint64_t line_number);
    // The start and end of an exon line, checked.
    Exon exon_numbers(const std::string_view* fields, uint64_t line_number) const;
    void read_gff3_line(const std::string_view* fields, Exon exon, bool is_exon, uint64_t line_number);
    void resolve_gff3_transcripts();
    void index_transcript_refs();
    // The one warning of a file in which exon records of a transcript
    // repeat (the same start and end), with an example.
    void warn_of_repeated_exons(uint64_t repeats, const TranscriptRecord& example, Exon exon) const;
    [[noreturn]] void undefined_strand(const TranscriptRecord& transcript, Exon exon, uint64_t line_number) const;
    // "GTF file <path>" or "GFF3 file <path>", as messages name the input.
    std::string file_name() const;
    std::string where(uint64_t line_number) const;
};
