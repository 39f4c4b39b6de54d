// One small annotation written as GTF and as GFF3 in the layouts GENCODE and
// Ensembl use: the models and the commands' outputs must agree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtf/gtf_parser.h"
#include "test_support.h"

namespace {

using testing_support::run_quillmar;
using testing_support::TempDir;
using testing_support::write_file;

// One entry feeds both writers, so the GTF and the GFF3 describe the same coordinates. Exon pairs
// are 1-based and inclusive and may run up or down the chromosome, but a list must be ordered and
// not empty: the span helpers look only at its first and last pair.
struct TranscriptSpec {
    std::string gene_id, gene_name, transcript_id, strand;
    std::vector<std::pair<int, int>> exons;  // in file order
};

// Two transcripts of one gene on "+", a "-" transcript listed from its 5' end
// as both writers do, a single-exon transcript.
const std::vector<TranscriptSpec> kTranscripts = {
    {"G1.1", "ALPHA", "T1.1", "+", {{101, 200}, {301, 400}, {501, 600}}},
    {"G1.1", "ALPHA", "T2.1", "+", {{101, 200}, {501, 600}}},
    {"G2.1", "BETA", "T3.1", "-", {{1301, 1400}, {1101, 1200}}},
    {"G3.1", "GAMMA", "T4.1", "+", {{1601, 1700}}},
};

// Columns one to eight have the same layout in both formats, so one builder serves GTF and GFF3
// and the caller sets the format through the ninth column alone. Score and phase are written as
// ".", for CDS lines too.
std::string line(const std::string& feature, int start, int end, const std::string& strand,
                 const std::string& attributes) {
    return "chr1\tHAVANA\t" + feature + "\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t.\t" + strand +
           "\t.\t" + attributes + "\n";
}

// The exon list is ordered one way or the other, so the lowest start sits at one of its ends:
// min(1301, 1101) = 1101 for T3.1, min(101, 501) = 101 for T1.1.
int span_start(const TranscriptSpec& t) { return std::min(t.exons.front().first, t.exons.back().first); }
int span_end(const TranscriptSpec& t) { return std::max(t.exons.front().second, t.exons.back().second); }

std::string as_gtf() {
    std::string text = "##description: test\n";
    for (const auto& t : kTranscripts) {
        const std::string ids = "gene_id \"" + t.gene_id + "\"; transcript_id \"" + t.transcript_id +
                                "\"; gene_type \"protein_coding\"; gene_name \"" + t.gene_name + "\";";
        // The gene line is written once per transcript, so G1.1 appears twice with the same span,
        // 101 to 600.
        text += line("gene", span_start(t), span_end(t), t.strand,
                     "gene_id \"" + t.gene_id + "\"; gene_name \"" + t.gene_name + "\";");
        text += line("transcript", span_start(t), span_end(t), t.strand, ids);
        // Exons are numbered in list order, which is transcript order: on the minus strand T3.1
        // gets exon_number 1 at 1301-1400 and 2 at 1101-1200.
        for (size_t i = 0; i < t.exons.size(); ++i) {
            text += line("exon", t.exons[i].first, t.exons[i].second, t.strand,
                         ids + " exon_number " + std::to_string(i + 1) + ";");
            text += line("CDS", t.exons[i].first, t.exons[i].second, t.strand, ids);
        }
    }
    return text;
}

std::string as_gencode_gff3() {
    std::string text = "##gff-version 3\n#description: test\n";
    for (const auto& t : kTranscripts) {
        const std::string common =
            "gene_id=" + t.gene_id + ";transcript_id=" + t.transcript_id + ";gene_name=" + t.gene_name;
        text += line("gene", span_start(t), span_end(t), t.strand,
                     "ID=" + t.gene_id + ";gene_id=" + t.gene_id + ";gene_name=" + t.gene_name);
        text += line("transcript", span_start(t), span_end(t), t.strand,
                     "ID=" + t.transcript_id + ";Parent=" + t.gene_id + ";" + common);
        // The numbering matches as_gtf, and the exon ID adds it to the transcript, as in
        // exon:T1.1:2, which keeps these IDs distinct. The CDS lines of one transcript share a
        // single ID, CDS:T1.1, as GFF3 does for a feature split over several lines.
        for (size_t i = 0; i < t.exons.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            text += line("exon", t.exons[i].first, t.exons[i].second, t.strand,
                         "ID=exon:" + t.transcript_id + ":" + n + ";Parent=" + t.transcript_id + ";" + common +
                             ";exon_number=" + n);
            text += line("CDS", t.exons[i].first, t.exons[i].second, t.strand,
                         "ID=CDS:" + t.transcript_id + ";Parent=" + t.transcript_id + ";" + common);
        }
        // The ### directive follows every transcript, so a reader meets it between T1.1 and T2.1
        // of one gene, and the gene line of G1.1 comes again after it.
        text += "###\n";
    }
    return text;
}

// print_transcripts writes to the standard output, so its text is taken through gtest's capture.
// Captures cannot be nested; each call ends its own before it returns.
std::string dump(const GtfParser& parser) {
    testing::internal::CaptureStdout();
    parser.print_transcripts();
    return testing::internal::GetCapturedStdout();
}

GtfParser load(const std::string& path) {
    GtfParser parser(path);
    parser.load();
    return parser;
}

TEST(AnnotationFormats, GencodeGff3GivesTheModelOfTheMatchingGtf) {
    TempDir dir;
    write_file(dir.file("genes.gtf"), as_gtf());
    write_file(dir.file("genes.gff3"), as_gencode_gff3());
    const GtfParser gtf = load(dir.file("genes.gtf"));
    const GtfParser gff3 = load(dir.file("genes.gff3"));
    EXPECT_EQ(dump(gff3), dump(gtf));
    // Two parsers that both read nothing would also agree, so the dump must hold something.
    EXPECT_NE(dump(gtf), "");
    for (const auto& t : kTranscripts) {
        EXPECT_EQ(gff3.get_gene_from_transcript(t.transcript_id), t.gene_name);
        EXPECT_EQ(gff3.get_strand_from_transcript(t.transcript_id), t.strand);
        EXPECT_EQ(gff3.bin_from_transcript(t.transcript_id), gtf.bin_from_transcript(t.transcript_id));
    }
    EXPECT_EQ(gff3.transcripts_from_bin("chr1", 37359), gtf.transcripts_from_bin("chr1", 37359));
}

TEST(AnnotationFormats, EnsemblGff3) {
    // Prefixed ids and the gene's Name; an exon before its transcript's line,
    // an exon shared by two transcripts, an exon whose parent has no line, and
    // a sequence section at the end.
    TempDir dir;
    // T1's exons come in the order 301, 101, 501 and must be dumped by position. The last of them
    // names two parents in one comma-separated Parent, and T2's own exon has a space after the
    // semicolon before Name.
    write_file(dir.file("genes.gff3"),
               "##gff-version 3\n" + line("gene", 101, 600, "+", "ID=gene:G1;Name=ALPHA;biotype=protein_coding") +
                   line("exon", 301, 400, "+", "Parent=transcript:T1;Name=E2") +
                   line("mRNA", 101, 600, "+", "ID=transcript:T1;Parent=gene:G1;Name=ALPHA-201;transcript_id=T1") +
                   line("exon", 101, 200, "+", "Parent=transcript:T1;Name=E1") +
                   line("exon", 501, 600, "+", "Parent=transcript:T1,transcript:T2;Name=E3") +
                   line("lnc_RNA", 101, 600, "+", "ID=transcript:T2;Parent=gene:G1;transcript_id=T2") +
                   line("exon", 101, 200, "+", "Parent=transcript:T2; Name=E1") +
                   line("exon", 50, 60, "-", "Parent=orphan") + "##FASTA\n>chr1\nACGT\n");
    const GtfParser parser = load(dir.file("genes.gff3"));
    // A junction is printed as the last base of one exon and the first base of the next, so
    // 101-200 and 301-400 give 200 and 301. T2 skips the middle exon and gives 200 and 501; the
    // single exon of orphan leaves its junction list empty.
    EXPECT_EQ(dump(parser),
              "T1 => \n\tExons\n\tchr1\t101\t200\n\tchr1\t301\t400\n\tchr1\t501\t600\n"
              "\tJunctions\n\tchr1\t200\t301\n\tchr1\t400\t501\n"
              "T2 => \n\tExons\n\tchr1\t101\t200\n\tchr1\t501\t600\n\tJunctions\n\tchr1\t200\t501\n"
              "orphan => \n\tExons\n\tchr1\t50\t60\n\tJunctions\n");
    // The name comes from the gene line reached through Parent=gene:G1, not from the mRNA's own
    // Name, ALPHA-201.
    EXPECT_EQ(parser.get_gene_from_transcript("T1"), "ALPHA");
    EXPECT_EQ(parser.get_gene_from_transcript("T2"), "ALPHA");
    EXPECT_EQ(parser.get_gene_from_transcript("orphan"), "NA");
    // Transcripts are keyed without the "transcript:" prefix, so the prefixed form finds nothing.
    EXPECT_TRUE(parser.get_exons_from_transcript("transcript:T1").empty());
}

TEST(AnnotationFormats, Gff3EscapesDecoded) {
    // ";", ",", "=", "%" are written %XX inside GFF3 values; a "%" without two
    // hex digits after it stays as written.
    TempDir dir;
    // Parent=tx%3B1,tx%2C2 holds one real comma and one escaped one. The list has to be split
    // before it is decoded, giving "tx;1" and "tx,2"; decoding first would give three parents.
    write_file(dir.file("genes.gff3"),
               "##gff-version 3\n" + line("gene", 101, 600, "+", "ID=gene%3AG1;Name=A%2CB%25") +
                   line("mRNA", 101, 600, "+", "ID=tx%3B1;Parent=gene%3AG1") +
                   line("exon", 101, 200, "+", "Parent=tx%3B1,tx%2C2") +
                   line("exon", 301, 400, "+", "Parent=tx%3B1") +
                   line("gene", 701, 900, "-", "ID=G2;Name=%ZZ%4") + line("mRNA", 701, 900, "-", "ID=tx3;Parent=G2") +
                   line("exon", 701, 900, "-", "Parent=tx3"));
    const GtfParser parser = load(dir.file("genes.gff3"));
    EXPECT_EQ(parser.get_exons_from_transcript("tx;1").size(), 2u);
    EXPECT_EQ(parser.get_gene_from_transcript("tx;1"), "A,B%");
    EXPECT_EQ(parser.get_exons_from_transcript("tx,2").size(), 1u);
    EXPECT_EQ(parser.get_gene_from_transcript("tx,2"), "NA");
    // %ZZ has no hex digits and %4 has only one before the value ends, so both stay.
    EXPECT_EQ(parser.get_gene_from_transcript("tx3"), "%ZZ%4");
}

// The commands read either file alike: the same outputs, byte for byte.
TEST(AnnotationFormats, CommandsGiveTheSameOutputsFromGff3AndGtf) {
    TempDir dir;
    write_file(dir.file("genes.gtf"), as_gtf());
    write_file(dir.file("genes.gff3"), as_gencode_gff3());
    testing_support::write_gzip_file(dir.file("genes.gff3.gz"), as_gencode_gff3());
    std::string sequence;
    for (int i = 0; i < 2000; ++i) {
        // The factor 7 steps through ACGT backwards (A, T, G, C) and i / 13 shifts the cycle by
        // one every 13 bases, so the sequence is fixed but not a plain repeat of four.
        sequence += "ACGT"[(i * 7 + i / 13) % 4];
    }
    testing_support::make_indexed_fasta({{"chr1", sequence}}, dir.file("ref.fa"));
    std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    // The positions sit on and around exon edges: 200 and 201 are the last exon base and the first
    // intron base, 1200, 1202 and 1301 test the minus-strand T3.1, and 1650 lies inside the single
    // exon of T4.1.
    for (const int position : {150, 200, 201, 299, 300, 400, 502, 1200, 1202, 1301, 1650}) {
        vcf += "chr1\t" + std::to_string(position) + "\t.\tA\tC\t.\t.\t.\n";
    }
    write_file(dir.file("variants.vcf"), vcf);
    // Known, skipping, novel and minus-strand junctions.
    write_file(dir.file("junctions.bed"),
               "chr1\t190\t311\tJ1\t5\t+\t190\t311\t255,0,0\t2\t10,10\t0,111\n"
               "chr1\t190\t511\tJ2\t3\t+\t190\t511\t255,0,0\t2\t10,10\t0,311\n"
               "chr1\t190\t451\tJ3\t1\t+\t190\t451\t255,0,0\t2\t10,10\t0,251\n"
               "chr1\t1190\t1311\tJ4\t2\t-\t1190\t1311\t255,0,0\t2\t10,10\t0,111\n");
    const std::vector<std::vector<std::string>> commands = {
        {"variants", "annotate", dir.file("variants.vcf")},
        {"variants", "annotate", "-E", dir.file("variants.vcf")},
        {"junctions", "annotate", dir.file("junctions.bed"), dir.file("ref.fa")},
    };
    for (const auto& command : commands) {
        std::vector<std::string> with_gtf = command, with_gff3 = command, with_gz = command;
        with_gtf.push_back(dir.file("genes.gtf"));
        with_gff3.push_back(dir.file("genes.gff3"));
        with_gz.push_back(dir.file("genes.gff3.gz"));
        const auto from_gtf = run_quillmar(with_gtf);
        ASSERT_EQ(from_gtf.status, 0) << command[0] << from_gtf.err;
        // A name from the annotation must show up, or equal outputs could mean that neither file
        // was used.
        EXPECT_NE(from_gtf.out.find("ALPHA"), std::string::npos) << command[0];
        for (const auto& other : {run_quillmar(with_gff3), run_quillmar(with_gz)}) {
            EXPECT_EQ(other.status, 0) << command[0] << other.err;
            EXPECT_EQ(other.out, from_gtf.out) << command[0];
        }
    }
}

}  // namespace
