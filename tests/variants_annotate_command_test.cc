/*
 * Runs the variants annotate command through run_quillmar and compares exit status, standard
 * output and standard error with text spelled out here. The shared constants belong together:
 * exon() builds the GTF lines, and the expected records follow from those exons and the default
 * limits of 3 exonic and 2 intronic bases. The fixture writes that GTF and VCF before each test; a
 * test that needs other input writes over the same paths and then runs the command. Changing a
 * shared exon or record therefore shifts the expectations of several tests at once.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "test_support.h"

namespace {

using testing_support::kBanner;
using testing_support::run_quillmar;
using testing_support::without_htslib_log;

// Compared byte for byte, including the tabs and the space before some line breaks. After -h it
// follows the banner on standard error; after an option error it is the whole of standard output.
const std::string kUsage =
    "\nUsage:\t\tquillmar variants annotate [options] variants.vcf annotations.gtf"
    "\n\t\t-e INT\tMaximum distance from the start/end of an exon \n\t\t\tto annotate a variant as relevant to "
    "splicing, the variant \n\t\t\tis in exonic space, i.e a coding variant. [3]"
    "\n\t\t-i INT\tMaximum distance from the start/end of an exon \n\t\t\tto annotate a variant as relevant to "
    "splicing, the variant \n\t\t\tis in intronic space. [2]"
    "\n\t\t-I\tAnnotate variants in intronic space within a transcript(not to be used with -i)."
    "\n\t\t-E\tAnnotate variants in exonic space within a transcript(not to be used with -e)."
    "\n\t\t-o\tFile to write output to. [STDOUT]"
    "\n\t\t-S\tDon't skip single exon transcripts.\n";

// Builds one GTF exon line with 1-based, inclusive coordinates. The gene argument fills both
// gene_id and gene_name, so a test that needs the two to differ has to edit the returned text.
// Values go in unescaped, and a double quote inside one would end the attribute early.
std::string exon(const std::string& chrom, int start, int end, const std::string& strand,
                 const std::string& transcript, const std::string& gene) {
    return chrom + "\tt\texon\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t.\t" + strand +
           "\t.\tgene_id \"" + gene + "\"; transcript_id \"" + transcript + "\"; gene_name \"" + gene + "\";\n";
}

// T1 and T2 share the exon 100-200 and the acceptor at 300, so one variant there hits two
// transcripts of one gene. T3 has a single exon and hence no splice site. T4 is on the minus
// strand, with its exons listed from the highest coordinate down.
const std::string kGtf = exon("chr1", 100, 200, "+", "T1", "GENE1") + exon("chr1", 300, 400, "+", "T1", "GENE1") +
                         exon("chr1", 500, 600, "+", "T1", "GENE1") + exon("chr1", 100, 200, "+", "T2", "GENE1") +
                         exon("chr1", 300, 450, "+", "T2", "GENE1") + exon("chr1", 1000, 2000, "+", "T3", "GENE3") +
                         exon("chr2", 300, 400, "-", "T4", "GENE4") + exon("chr2", 100, 200, "-", "T4", "GENE4");

// The header already declares genes, with another Number and Description than the command writes,
// so the tests cover replacing a definition as well as adding one. chr3 has a contig line but no
// transcript in kGtf.
const std::string kVcfHeader =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=10000>\n##contig=<ID=chr2,length=10000>\n"
    "##contig=<ID=chr3,length=10000>\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##INFO=<ID=genes,Number=.,Type=String,Description=\"An older annotation\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// One record per situation: the last base of an exon shared by two transcripts, mid-intron with an
// old genes value, inside the single-exon T3, one base past a minus-strand exon, and a chromosome
// without transcripts.
const std::string kRecords =
    "chr1\t200\trs1\tG\tA\t.\tPASS\t.\n"
    "chr1\t250\t.\tC\tT\t.\t.\tgenes=OLD\n"
    "chr1\t1500\t.\tC\tT\t.\t.\tDP=7\n"
    "chr2\t201\t.\tA\tC\t50\t.\tDP=3\n"
    "chr3\t5\t.\tA\tC\t.\t.\t.\n";

// Differs from kVcfHeader in three ways: the PASS filter line that htslib adds, the genes
// definition now with Number=1, and three new INFO definitions after it. The input's own genes
// line must not survive beside the new one.
const std::string kOutputHeader =
    "##fileformat=VCFv4.2\n##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
    "##contig=<ID=chr1,length=10000>\n##contig=<ID=chr2,length=10000>\n##contig=<ID=chr3,length=10000>\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##INFO=<ID=genes,Number=1,Type=String,Description=\"The Variant falls in the splice region of these genes\">\n"
    "##INFO=<ID=transcripts,Number=1,Type=String,Description=\"The Variant falls in the splice region of these "
    "transcripts\">\n"
    "##INFO=<ID=distances,Number=1,Type=String,Description=\"Vector of Min(Distance from start/end of exon in the "
    "transcript.)\">\n"
    "##INFO=<ID=annotations,Number=1,Type=String,Description=\"Does the variant fall in exonic/intronic splicing "
    "related space in the transcript.\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// The four values of a record that no transcript matches. The keys are still written, so each
// output record carries all four.
const std::string kNA = "genes=NA;transcripts=NA;distances=NA;annotations=NA";

// Position 200 ends an exon in T1 and T2, which gives distance 0 twice, while GENE1 is listed once
// because genes are not repeated per transcript. Position 250 lies 50 bases from either exon,
// beyond the intronic limit of 2, and its OLD value gives way to NA. On chr2, 201 is one base past
// the exon 100-200, so the distance is 1. This constant must stay below kNA, since constants in
// one source file are initialised from top to bottom.
const std::string kDefaultRecords =
    "chr1\t200\trs1\tG\tA\t.\tPASS\tgenes=GENE1;transcripts=T1,T2;distances=0,0;"
    "annotations=splicing_exonic,splicing_exonic\n"
    "chr1\t250\t.\tC\tT\t.\t.\t" + kNA + "\n"
    "chr1\t1500\t.\tC\tT\t.\t.\tDP=7;" + kNA + "\n"
    "chr2\t201\t.\tA\tC\t50\t.\tDP=3;genes=GENE4;transcripts=T4;distances=1;annotations=splicing_intronic\n"
    "chr3\t5\t.\tA\tC\t.\t.\t" + kNA + "\n";

// The settings the command reports on standard error after the banner. The tail must bring its own
// leading newline, because it varies with the options: the line for a distance is absent when the
// matching mode replaces it.
std::string echo(const std::string& vcf, const std::string& gtf, const std::string& tail) {
    return "\nVariant file: " + vcf + "\nGTF file: " + gtf + tail + "\n";
}

// googletest constructs a new fixture object for each test, so a test may overwrite the GTF or VCF
// without affecting the next one.
class VariantsAnnotateCommand : public testing::Test {
  protected:
    void SetUp() override {
        gtf_ = dir_.file("genes.gtf");
        vcf_ = dir_.file("variants.vcf");
        testing_support::write_file(gtf_, kGtf);
        testing_support::write_file(vcf_, kVcfHeader + kRecords);
    }
    testing_support::TempDir dir_;
    // Kept as members because tests rewrite these files and also quote their paths in the expected
    // messages.
    std::string gtf_, vcf_;
};

// Pins the defaults: without -o the records go to standard output and the reported output file is
// NA.
TEST_F(VariantsAnnotateCommand, EveryRecordWrittenWithFourInfoValues) {
    const auto result = run_quillmar({"variants", "annotate", vcf_, gtf_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(without_htslib_log(result.err),
              kBanner + echo(vcf_, gtf_, "\nOutput vcf file: NA\nIntronic min distance: 2\nExonic min distance: 3"));
    EXPECT_EQ(result.out, kOutputHeader + kDefaultRecords);
}

// A record lies in a splice region when any base of its reference allele
// does; the distance is the smallest over those bases.
TEST_F(VariantsAnnotateCommand, ReferenceAllelesOverSpliceRegions) {
    struct Row {
        std::string name;
        // Used for the input record and again for the expected one, so a row also checks that
        // these four columns pass through unchanged.
        std::string position_and_ref;  // CHROM, POS, ID and REF columns
        std::string info;
    };
    // A reference allele of n bases at POS covers POS to POS+n-1. Nineteen bases from 190 reach
    // 208 and include the exon end 200, so the distance is 0. From 203, 96 bases reach 298, two
    // short of the acceptor at 300 and just within the intronic limit; 95 bases reach 297, three
    // short, and match nothing.
    const std::vector<Row> rows = {
        {"19-base deletion over an exon end", "chr1\t190\t.\t" + std::string(19, 'A'),
         "genes=GENE1;transcripts=T1,T2;distances=0,0;annotations=splicing_exonic,splicing_exonic"},
        {"deletion reaching an acceptor from inside the intron", "chr1\t203\t.\t" + std::string(96, 'A'),
         "genes=GENE1;transcripts=T1,T2;distances=2,2;annotations=splicing_intronic,splicing_intronic"},
        {"deletion stopping short of the acceptor", "chr1\t203\t.\t" + std::string(95, 'A'), kNA},
        {"minus-strand deletion over an exon end", "chr2\t195\t.\t" + std::string(10, 'A'),
         "genes=GENE4;transcripts=T4;distances=0;annotations=splicing_exonic"},
        {"one reference base keeps its position's class", "chr1\t199\t.\tA",
         "genes=GENE1;transcripts=T1,T2;distances=1,1;annotations=splicing_exonic,splicing_exonic"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::write_file(vcf_, kVcfHeader + row.position_and_ref + "\tC\t.\t.\t.\n");
        const auto result = run_quillmar({"variants", "annotate", vcf_, gtf_});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, kOutputHeader + row.position_and_ref + "\tC\t.\t.\t" + row.info + "\n");
    }
}

// -I reports an intronic variant at any distance from the exons, and -S keeps single-exon
// transcripts in play. The settings echo then has no intronic distance line, and with -o standard
// output stays empty.
TEST_F(VariantsAnnotateCommand, ModesAndSingleExonTranscripts) {
    const std::string out = dir_.file("out.vcf");
    auto result = run_quillmar({"variants", "annotate", "-I", "-S", "-o", out, vcf_, gtf_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(without_htslib_log(result.err), kBanner + echo(vcf_, gtf_,
                                         "\nOutput vcf file: " + out +
                                             "\nExonic min distance: 3\nNot skipping single exon genes."
                                             "\nOutput file: " + out));
    const std::string text = testing_support::read_file(out);
    // 250 is 50 bases from 200 and 50 from 300, far outside the default limit of 2, yet -I reports
    // it.
    EXPECT_NE(text.find("chr1\t250\t.\tC\tT\t.\t.\tgenes=GENE1;transcripts=T1,T2;distances=50,50;"
                        "annotations=intronic,intronic\n"),
              std::string::npos)
        << text;
    // At distance 1 this record would be splicing_intronic by default; under -I the plain class
    // takes its place.
    EXPECT_NE(text.find("chr2\t201\t.\tA\tC\t50\t.\tDP=3;genes=GENE4;transcripts=T4;distances=1;"
                        "annotations=intronic\n"),
              std::string::npos);
    // Without exonic mode a single-exon transcript still has no splice site.
    EXPECT_NE(text.find("chr1\t1500\t.\tC\tT\t.\t.\tDP=7;" + kNA + "\n"), std::string::npos);

    // The same record now matches T3, because exonic mode needs no splice site: 1500 is 500 bases
    // from both 1000 and 2000. This run has no -o, so the records are back on standard output.
    result = run_quillmar({"variants", "annotate", "-E", "-S", vcf_, gtf_});
    EXPECT_NE(result.out.find("chr1\t1500\t.\tC\tT\t.\t.\tDP=7;genes=GENE3;transcripts=T3;distances=500;"
                              "annotations=exonic\n"),
              std::string::npos);
}

TEST_F(VariantsAnnotateCommand, UnusualValuesWrittenAsHtslibWritesThem) {
    // An empty value stands as a bare key; a control byte in a value, and a
    // key the record already carries, come out as htslib writes them.
    struct Row {
        std::string gene, info, expected_info;
    };
    // In the last row genes keeps its place between DP and XF and only its value changes, while
    // the three keys the record lacked are appended after XF.
    const std::vector<Row> rows = {
        {"", ".", "genes;transcripts=T1;distances=0;annotations=splicing_exonic"},
        {"", "DP=3", "DP=3;genes;transcripts=T1;distances=0;annotations=splicing_exonic"},
        {"B\x01C", ".", "genes=B\x01C;transcripts=T1;distances=0;annotations=splicing_exonic"},
        {"A", "DP=3;genes=OLD;XF", "DP=3;genes=A;XF;transcripts=T1;distances=0;annotations=splicing_exonic"},
    };
    for (const auto& row : rows) {
        // Only the gene_name of the first exon line is changed: gene_name is the last attribute,
        // so rfind lands on it and gene_id stays G. The 3 is the length of G with its two quotes.
        // The second line still says G, so the expected values also show that the name comes from
        // the first line.
        testing_support::write_file(gtf_, exon("chr1", 100, 200, "+", "T1", "G").replace(
                                              exon("chr1", 100, 200, "+", "T1", "G").rfind("\"G\""), 3, "\"" + row.gene + "\"") +
                                              exon("chr1", 300, 400, "+", "T1", "G"));
        testing_support::write_file(vcf_, kVcfHeader + "chr1\t200\t.\tG\tA\t.\t.\t" + row.info + "\n");
        const auto result = run_quillmar({"variants", "annotate", vcf_, gtf_});
        EXPECT_EQ(result.status, 0) << row.gene;
        // Header lines are left out of the comparison by starting at the record. If the record
        // were missing, rfind would return npos and substr would throw, which fails the test.
        EXPECT_EQ(result.out.substr(result.out.rfind("chr1\t200")),
                  "chr1\t200\t.\tG\tA\t.\t.\t" + row.expected_info + "\n")
            << row.info;
    }
}

// GFF3 names are percent-decoded when read, so they may hold the bytes that
// end an INFO value, its list items, a column or the record. The INFO column
// carries them in the VCF's own %XX form, "%" included; other bytes (a space)
// stay as they are.
TEST_F(VariantsAnnotateCommand, NamesThatWouldBreakTheRecordArePercentEncoded) {
    struct Row {
        std::string first, second, gene;  // as the GFF3 writes them
        std::string expected_info;
    };
    // Each name makes a round trip. T%3B1 is read as T;1 and written as T%3B1 again, while the
    // bare comma between transcripts remains the list separator. T%2525 is read as T%25 and
    // written as T%2525, which shows that decoding happens once and that "%" itself is encoded.
    const std::vector<Row> rows = {
        {"T%3B1", "T%3D2", "G%3B%3D", "genes=G%3B%3D;transcripts=T%3B1,T%3D2"},
        {"T%2C1", "T2", "A%2CB", "genes=A%2CB;transcripts=T%2C1,T2"},
        {"T%091", "T%0D%0A2", "G%0A", "genes=G%0A;transcripts=T%091,T%0D%0A2"},
        {"T%251", "T%2525", "G 1", "genes=G 1;transcripts=T%251,T%2525"},
    };
    const std::string gff3 = dir_.file("genes.gff3");
    for (const auto& row : rows) {
        std::string text = "##gff-version 3\n";
        for (const std::string& transcript : {row.first, row.second}) {
            text += "chr1\tt\tmRNA\t100\t400\t.\t+\t.\tID=" + transcript + ";gene_name=" + row.gene + "\n";
            // Two exons per transcript make 200 a splice site; with a single exon the default run
            // would skip the transcript.
            for (const std::string span : {"100\t200", "300\t400"}) {
                text += "chr1\tt\texon\t" + span + "\t.\t+\t.\tParent=" + transcript + "\n";
            }
        }
        testing_support::write_file(gff3, text);
        const auto result = run_quillmar({"variants", "annotate", vcf_, gff3});
        EXPECT_EQ(result.status, 0) << row.first;
        // The VCF is still the fixture's, so only its first record is looked for. 200 ends the
        // first exon of both transcripts, hence distance 0 twice.
        EXPECT_NE(result.out.find("chr1\t200\trs1\tG\tA\t.\tPASS\t" + row.expected_info +
                                  ";distances=0,0;annotations=splicing_exonic,splicing_exonic\n"),
                  std::string::npos)
            << result.out;
    }
    // GTF values are not decoded, but may hold "," "=" and "%" all the same.
    testing_support::write_file(gtf_, exon("chr1", 100, 200, "+", "T=1", "A,B%") +
                                          exon("chr1", 300, 400, "+", "T=1", "A,B%"));
    const auto result = run_quillmar({"variants", "annotate", vcf_, gtf_});
    EXPECT_NE(result.out.find("\tPASS\tgenes=A%2CB%25;transcripts=T%3D1;distances=0;annotations=splicing_exonic\n"),
              std::string::npos)
        << result.out;
}

// Runs each option set over the same records in two orders and compares the annotated lines, so a
// result that depended on the record read before would show up as a difference.
TEST_F(VariantsAnnotateCommand, RecordsInAnyOrderAnnotatedAlike) {
    // Overlapping and nested transcripts on both strands, one starting right
    // after a 16 kb bin boundary: the records in file order, reversed and
    // interleaved must each come out with the same values.
    std::string gtf;
    // Appends one transcript to gtf, in a gene named G plus its id, so each transcript is
    // recognisable in the genes value. Exons are written in the order given; TB, on the minus
    // strand, lists them from the highest coordinate down.
    const auto add = [&gtf](const std::string& id, const std::string& strand,
                            const std::vector<std::pair<int, int>>& exons) {
        for (const auto& e : exons) {
            gtf += exon("chr1", e.first, e.second, strand, id, "G" + id);
        }
    };
    add("TA", "+", {{100, 200}, {300, 400}, {500, 600}});
    add("TB", "-", {{550, 650}, {380, 420}, {150, 200}});
    add("TC", "+", {{50, 60}, {16390, 16400}, {40000, 40100}});
    add("TD", "+", {{16384, 16450}, {16600, 16700}});
    add("TE", "+", {{300, 400}});
    testing_support::write_file(gtf_, gtf);
    std::vector<std::string> records;
    // The positions sit mostly on, or a base or two beside, exon ends, where a class or distance
    // changes from one base to the next.
    for (const int position : {99, 100, 150, 199, 200, 201, 202, 298, 300, 380, 399, 401, 420, 421, 550, 600, 601,
                               650, 16383, 16384, 16385, 16390, 16400, 16401, 16450, 16451, 16599, 16700, 39999,
                               40000, 40100}) {
        records.push_back("chr1\t" + std::to_string(position) + "\t.\tA\tC\t.\t.\t.\n");
    }
    std::vector<std::string> shuffled;
    for (size_t i = 0; i < records.size(); ++i) {
        // Stepping by 7 visits each of the 31 records exactly once, in the order 0, 7, 14, 21, 28,
        // 4 and so on, because 7 and 31 share no factor. If the list grew to a multiple of 7, some
        // records would repeat and others drop out, and the comparison below would fail.
        shuffled.push_back(records[(i * 7) % records.size()]);
    }
    // Covers the defaults, both modes with single-exon transcripts or a zero intronic limit, and a
    // pair of wider limits.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-E", "-S"}, {"-I", "-i", "0"},
                                                     {"-E", "-i", "0"}, {"-i", "5", "-e", "10"}}) {
        // A multiset ignores the order of the lines but keeps duplicates, so a record written
        // twice or lost still makes the two runs differ.
        std::multiset<std::string> lines[2];
        for (int order = 0; order < 2; ++order) {
            std::string text = kVcfHeader;
            for (const auto& record : order == 0 ? records : shuffled) {
                text += record;
            }
            testing_support::write_file(vcf_, text);
            std::vector<std::string> args = {"variants", "annotate"};
            args.insert(args.end(), options.begin(), options.end());
            // The two paths go last, after the options.
            args.insert(args.end(), {vcf_, gtf_});
            const auto result = run_quillmar(args);
            ASSERT_EQ(result.status, 0);
            std::istringstream out(result.out);
            for (std::string line; std::getline(out, line);) {
                if (line[0] != '#') {
                    lines[order].insert(line);
                }
            }
        }
        EXPECT_EQ(lines[0], lines[1]) << options.size();
        // Equal multisets could both lack a record; the count rules that out.
        EXPECT_EQ(lines[0].size(), records.size());
        if (options == std::vector<std::string>{"-E", "-i", "0"}) {
            // The walk over position 16383 alone reaches neither bin of TD.
            EXPECT_EQ(lines[0].count("chr1\t16384\t.\tA\tC\t.\t.\t" + kNA), 1u);
        }
        if (options == std::vector<std::string>{"-E", "-S"}) {
            // The same record as in the check above, now reported under -E -S: 16384 is the first
            // base of TD, so its distance is 0.
            EXPECT_EQ(lines[0].count("chr1\t16384\t.\tA\tC\t.\t.\tgenes=GTD;transcripts=TD;distances=0;annotations=exonic"),
                      1u);
        }
        if (options.empty()) {
            // 201 is one base past an exon end at 200 in both TA and TB, which lie on opposite
            // strands. TC also spans 201 with an intron, but its nearest exon ends at 60.
            EXPECT_EQ(lines[0].count("chr1\t201\t.\tA\tC\t.\t.\tgenes=GTA,GTB;transcripts=TA,TB;distances=1,1;"
                                     "annotations=splicing_intronic,splicing_intronic"), 1u);
        }
    }
}

// The modes are htslib's: "wz" writes a bgzip-compressed VCF and "wb" a BCF. The output is
// expected as plain text either way, identical to that of the text input.
TEST_F(VariantsAnnotateCommand, CompressedVcfAndBcfReadLikeText) {
    const std::string bgzf = dir_.file("variants.vcf.gz");
    const std::string bcf = dir_.file("variants.bcf");
    testing_support::convert_vcf(vcf_, bgzf, "wz");
    testing_support::convert_vcf(vcf_, bcf, "wb");
    for (const auto& input : {bgzf, bcf}) {
        const auto result = run_quillmar({"variants", "annotate", input, gtf_});
        EXPECT_EQ(result.status, 0) << input;
        EXPECT_EQ(result.out, kOutputHeader + kDefaultRecords) << input;
    }
}

// Without records the four INFO definitions are still written, so the result is a valid, empty
// VCF.
TEST_F(VariantsAnnotateCommand, HeaderOnlyInputGivesHeaderOnlyOutput) {
    testing_support::write_file(vcf_, kVcfHeader);
    const auto result = run_quillmar({"variants", "annotate", vcf_, gtf_});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kOutputHeader);
}

// Asking for help is a success with the usage on standard error; a wrong call exits with 1, puts
// the usage on standard output and only the reason on standard error. The settings echo is absent
// in each case, so these checks come before it.
TEST_F(VariantsAnnotateCommand, OptionErrorsPrintUsageOnStandardOutput) {
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out, err_tail;
    };
    // An unknown option ends in code (1). Code (2) stands for a wrong set of paths: one too few,
    // one too many, or a variant path spelled NA, which is refused like a missing one.
    const std::vector<Row> rows = {
        {{"-h"}, 0, "", kUsage},
        {{"-x", vcf_, gtf_}, 1, kUsage, "annotate: invalid option -- 'x'\n\nError parsing inputs!(1)\n"},
        {{vcf_}, 1, kUsage, "\nError parsing inputs!(2)\n"},
        {{vcf_, gtf_, gtf_}, 1, kUsage, "\nError parsing inputs!(2)\n"},
        {{"NA", gtf_}, 1, kUsage, "\nError parsing inputs!(2)\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"variants", "annotate"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const auto result = run_quillmar(args);
        EXPECT_EQ(result.status, row.status) << row.err_tail;
        EXPECT_EQ(result.out, row.out) << row.err_tail;
        EXPECT_EQ(result.err, kBanner + row.err_tail);
    }
}

// Each failure must exit with 1 and say why. Where the VCF cannot be opened, the settings echo has
// already been printed, so the error text follows it.
TEST_F(VariantsAnnotateCommand, InputFailures) {
    const std::string echo_tail = "\nOutput vcf file: NA\nIntronic min distance: 2\nExonic min distance: 3";
    const std::string missing = dir_.file("missing.vcf");
    auto result = run_quillmar({"variants", "annotate", missing, gtf_});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(without_htslib_log(result.err), kBanner + echo(missing, gtf_, echo_tail) + "Unable to open file. The file " + missing +
                                                    " cannot be opened (No such file or directory).\n");

    // The directory does not exist, so opening fails whatever permissions the test runs with.
    const std::string unwritable = dir_.file("no/dir/out.vcf");
    result = run_quillmar({"variants", "annotate", "-o", unwritable, vcf_, gtf_});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Unable to open output VCF file"), std::string::npos);

    // A text VCF cut in the middle of a line: htslib alone takes the rest of
    // the line for a record.
    testing_support::write_file(vcf_, kVcfHeader + kRecords.substr(0, kRecords.find("1500") + 6));
    result = run_quillmar({"variants", "annotate", vcf_, gtf_});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Unable to read a record from " + vcf_ +
                              ": the record at chr1:1500 has 3 columns where a VCF record has at least 8 (CHROM to "
                              "INFO). The file may be truncated or corrupt.\n"),
              std::string::npos)
        << result.err;
    testing_support::write_file(vcf_, kVcfHeader + "chr1\t300\t.\tA\n");
    result = run_quillmar({"variants", "annotate", vcf_, gtf_});
    EXPECT_EQ(result.status, 1);
    // The header is written before the first record is read, so it appears even though the run
    // fails; the refused record does not.
    EXPECT_EQ(result.out, kOutputHeader);
}

// Blank lines in the body hold no record and are passed over; a line short
// of the INFO column is refused by name, and only the last line of a file is
// said to be perhaps cut off.
TEST_F(VariantsAnnotateCommand, BlankAndShortLinesInTheBody) {
    const std::string echo_tail = "\nOutput vcf file: NA\nIntronic min distance: 2\nExonic min distance: 3";
    testing_support::write_file(vcf_, kVcfHeader + kRecords);
    const auto plain = run_quillmar({"variants", "annotate", vcf_, gtf_});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::string gapped = kRecords;
    // Together with the additions below, this puts blank lines after the header, between records
    // and at the end of the file, one of them holding a lone carriage return. The output must
    // equal that of the file without them.
    gapped.insert(gapped.find("chr1\t1500"), "\n\r\n");
    testing_support::write_file(vcf_, kVcfHeader + "\n" + gapped + "\n");
    auto result = run_quillmar({"variants", "annotate", vcf_, gtf_});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, plain.out);

    const std::string without_info = "chr1\t250\t.\tC\tT\t.\t.\n";
    const std::string complaint = "Unable to read a record from " + vcf_ +
                                  ": the record at chr1:250 has 7 columns where a VCF record has at least 8 (CHROM "
                                  "to INFO).";
    // The short line follows a good record and is either the last line or followed by another good
    // one. Only in the first case may the message add that the file could be truncated.
    for (const bool last : {false, true}) {
        testing_support::write_file(vcf_, kVcfHeader + "chr1\t200\trs1\tG\tA\t.\tPASS\t.\n" + without_info +
                                              (last ? "" : "chr1\t1500\t.\tC\tT\t.\t.\tDP=7\n"));
        result = run_quillmar({"variants", "annotate", vcf_, gtf_});
        EXPECT_EQ(result.status, 1) << last;
        EXPECT_EQ(without_htslib_log(result.err),
                  kBanner + echo(vcf_, gtf_, echo_tail) + complaint +
                      (last ? " The file may be truncated or corrupt.\n" : "\n"))
            << last;
    }
}

// A cut inside compressed data must be reported as an error and not taken for the normal end of
// the file.
TEST_F(VariantsAnnotateCommand, TruncatedCompressedVcfIsAnError) {
    std::string records;
    for (int i = 1; i <= 20000; ++i) {
        // The remainder keeps positions between 1 and 9000, inside the contig length of 10000. The
        // 20000 lines come to over half a million bytes, many BGZF blocks of at most 64 KiB each,
        // so the half that is left still holds the header and whole blocks of records.
        records += "chr1\t" + std::to_string(i % 9000 + 1) + "\t.\tA\tC\t.\t.\tDP=" + std::to_string(i) + "\n";
    }
    testing_support::write_file(vcf_, kVcfHeader + records);
    const std::string bgzf = dir_.file("big.vcf.gz");
    testing_support::convert_vcf(vcf_, bgzf, "wz");
    testing_support::truncate_file(bgzf, testing_support::read_file(bgzf).size() / 2);
    const auto result = run_quillmar({"variants", "annotate", bgzf, gtf_});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("The file may be truncated or corrupt."), std::string::npos) << result.err;
}

}  // namespace
