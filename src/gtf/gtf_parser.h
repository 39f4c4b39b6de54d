#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtf/gtf_utils.h"
#include "utils/bedtools/bed_record.h"
#include "utils/bedtools/gzstream.h"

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

// Exons keep the GTF's own 1-based, inclusive numbers. After load() they are
// ordered along the direction of transcription ("+" ascending start, "-"
// descending), and junctions[i] joins ordered exons i and i + 1.
struct Transcript {
    std::vector<BED> exons;
    std::vector<BED> junctions;
};

// A transcript as the fast bin query hands it out: pointers into the model,
// valid for as long as the model lives.
struct TranscriptRef {
    const std::string* id;
    const std::vector<BED>* exons;  // ordered
    const std::string* gene;
    // Leftmost exon start and rightmost exon end, kept here so that the
    // common answer "nowhere near" needs no visit to the exon list.
    CHRPOS span_start;
    CHRPOS span_end;
};

// The resolved bins of one chromosome.
typedef std::map<int, std::vector<TranscriptRef>> TranscriptBins;

typedef std::map<std::string, BIN> TranscriptToBin;
typedef std::map<std::string, std::map<int, std::vector<std::string>>> ChrBinToTranscripts;

// The transcript model of a GTF file: exons, gene names and junctions of every
// transcript, and an index of the transcripts by chromosome and genomic bin.
// Set the path, load() once, then query. Copies are deep and can be queried
// without loading again.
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

    // Reads the whole file, then orders exons, builds junctions and bins.
    // Failures: an unopenable file or an undefined strand end the process with
    // status 1; a malformed or empty line throws std::runtime_error.
    void load();

    void open();
    void close();
    void create_transcript_map();
    Gtf parse_exon_line(const std::string& line);
    std::string parse_attribute(const std::vector<std::string>& attributes1,
                                const std::string& field_name) const;
    void add_exon_to_transcript_map(const Gtf& gtf1);
    void set_transcript_gene(const std::string& transcript_id, const std::string& gene_id);

    // Ordered exons; an empty list for an unknown transcript.
    const std::vector<BED>& get_exons_from_transcript(const std::string& transcript_id) const;
    // Gene name of the transcript's first exon line; "NA" when unknown.
    std::string get_gene_from_transcript(const std::string& transcript_id) const;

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
    void print_transcripts() const;

  private:
    std::string gtffile_;
    std::ifstream gtf_fh_;
    // Set instead when the file is gzip-compressed.
    std::unique_ptr<igzstream> gtf_gz_;
    bool transcripts_sorted_ = false;
    std::map<std::string, std::string> transcript_to_gene_;
    std::map<std::string, Transcript> transcript_map_;
    TranscriptToBin transcript_to_bin_;
    ChrBinToTranscripts chrbin_to_transcripts_;
    // chrbin_to_transcripts_ resolved into the maps above; rebuilt on copy.
    std::map<std::string, TranscriptBins> chrbin_to_transcript_refs_;

    void index_transcript_refs();

    // The entry the previous exon line went to, while reading. It points into
    // this object's own map, so a copy or a move of the parser starts without
    // one (an iterator into the other object's map would dangle).
    struct TranscriptCursor {
        std::map<std::string, Transcript>::iterator entry;
        bool set = false;
        TranscriptCursor() = default;
        TranscriptCursor(const TranscriptCursor&) noexcept {}
        TranscriptCursor& operator=(const TranscriptCursor&) noexcept {
            set = false;
            return *this;
        }
    };
    TranscriptCursor last_transcript_;
    // Scratch space reused from line to line while reading.
    std::vector<std::string> fields_;
};
