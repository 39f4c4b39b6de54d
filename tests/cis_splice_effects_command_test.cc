/*
 * Runs the cis-splice-effects identify command on a small synthetic chr1 and compares its exit
 * status, standard output, standard error and written files with expected text. The fixture builds
 * the reference, annotation and indexed alignments before each test, but not the variant file, so
 * each test writes vcf_ before it runs the command. The tests share one set of reads, so moving a
 * read or an exon shifts expected coordinates in several of them. Coordinates change base along
 * the way: the VCF, GTF and SAM inputs are 1-based, while the commentary and the BED file use
 * 0-based starts.
 */
#include <gtest/gtest.h>

#include <set>

#include "test_support.h"

namespace {

using testing_support::kBanner;
using testing_support::read_file;
using testing_support::run_quillmar;
using testing_support::without_htslib_log;
using testing_support::write_file;

// Compared byte for byte, so the tabs, the space before some line ends and the leading newline all
// count.
const std::string kUsage =
    "\nUsage:\t\tquillmar cis-splice-effects identify [options] variants.vcf alignments.bam ref.fa annotations.gtf"
    "\nOptions:\t-o STR Output file containing the aberrant splice junctions with annotations. [STDOUT]"
    "\n\t\t-v STR Output file containing variants annotated as splice relevant (VCF format)."
    "\n\t\t-w INT\tWindow size in b.p to identify splicing events in. "
    "\n\t\t\tThe tool identifies events in variant.start +/- w basepairs."
    "\n\t\t\tDefault behaviour is to look at the window between previous and next exons."
    "\n\t\t-j STR Output file containing the aberrant junctions in BED12 format.\n";

// Also serves as the entire expected table when no junction is reported, so it has to end with the
// newline.
const std::string kTableHeader =
    "chrom\tstart\tend\tname\tscore\tstrand\tsplice_site\tacceptors_skipped\texons_skipped\tdonors_skipped\t"
    "anchor\tknown_donor\tknown_acceptor\tknown_junction\tgenes\ttranscripts\tvariant_info\n";

// Each line begins with the four characters "chr1", which the contig test cuts off with substr(4)
// to move an exon to another contig.
std::string exon(int start, int end) {
    return "chr1\tt\texon\t" + std::to_string(start) + "\t" + std::to_string(end) +
           "\t.\t+\t.\tgene_id \"G1\"; transcript_id \"T1\"; gene_name \"GENE1\";\n";
}

// pos1 is 1-based and the intron covers pos1 + left to pos1 + left + intron - 1. For example 171,
// 30, 100 aligns 171-200, skips 201-300 and resumes at 301. Bases and qualities are "*", so splice
// site letters in the output cannot come from the read, and XS:A:+ carries the strand.
std::string spliced_read(const std::string& name, int pos1, int left, int intron, int right) {
    return name + "\t0\tchr1\t" + std::to_string(pos1) + "\t60\t" + std::to_string(left) + "M" +
           std::to_string(intron) + "N" + std::to_string(right) + "M\t*\t0\t0\t*\t*\tXS:A:+\n";
}

// The header defines chr1 alone. A test that uses another contig must insert its own ##contig
// line, or leave it out on purpose to provoke the library's warning.
std::string vcf(const std::vector<int>& positions) {
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (int pos : positions) {
        text += "chr1\t" + std::to_string(pos) + "\t.\tC\tA\t.\t.\t.\n";
    }
    return text;
}

// A "+" transcript with exons 101-200, 301-400 and 501-600; reads show its
// known first junction, a novel one from the same donor to 351, and three
// short-range junctions for the window rules.
class CisSpliceEffectsCommand : public testing::Test {
  protected:
    void SetUp() override {
        std::string bases(2000, 'C');
        // These bases give the introns their splice site letters. Intron 201-350 starts with GT
        // and ends with AG at 349-350, hence GT-AG; intron 202-300 starts one base later, on T and
        // C, hence TC-AG; intron 251-400 touches none of them and reads CC-CC.
        bases.replace(200, 2, "GT");  // 1-based 201-202
        bases.replace(298, 2, "AG");  // 299-300
        bases.replace(348, 2, "AG");  // 349-350
        testing_support::make_indexed_fasta({{"chr1", bases}}, ref_);
        write_file(gtf_, exon(101, 200) + exon(301, 400) + exon(501, 600));
        // Reads are listed by rising position, as SO:coordinate declares. "edge" and "beyond"
        // share a start and differ by one intron base: their introns end at 400 and 401, on either
        // side of the limit that the window tests check.
        const std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n" +
                                spliced_read("known", 171, 30, 100, 30) + spliced_read("novel", 171, 30, 150, 30) +
                                spliced_read("near", 172, 30, 99, 30) + spliced_read("edge", 221, 30, 150, 20) +
                                spliced_read("beyond", 221, 30, 151, 20);
        testing_support::make_indexed_bam(sam, bam_);
    }
    // Options go before the four inputs, whose order is fixed: variants, alignments, reference,
    // annotations.
    std::vector<std::string> args(const std::vector<std::string>& options) const {
        std::vector<std::string> all = {"cis-splice-effects", "identify"};
        all.insert(all.end(), options.begin(), options.end());
        for (const auto& input : {vcf_, bam_, ref_, gtf_}) {
            all.push_back(input);
        }
        return all;
    }
    // Rebuilds the list of inputs that opens the commentary. tail goes before the final newline,
    // so it must start with its own newline and not end with one.
    std::string echo(const std::string& tail = "") const {
        return "\nVariant file: " + vcf_ + "\nAlignment file: " + bam_ + "\nReference fasta file: " + ref_ +
               "\nAnnotation file: " + gtf_ + tail + "\n";
    }
    // dir_ must stay declared before the paths, because members are initialised in declaration
    // order and the paths are made from it. It is also destroyed after them.
    testing_support::TempDir dir_;
    std::string vcf_ = dir_.file("variants.vcf"), bam_ = dir_.file("rna.bam"), ref_ = dir_.file("ref.fa"),
                gtf_ = dir_.file("genes.gtf");
};

TEST_F(CisSpliceEffectsCommand, ReportsNovelJunctionWithEveryVariantReachingIt) {
    // 200 is the last base of the first exon and 201 the first base of the intron, giving
    // distances 0 and 1. 1500 lies far from the exons and must leave no trace.
    write_file(vcf_, vcf({200, 201, 1500}));
    const std::string bed = dir_.file("out.bed"), annotated = dir_.file("out.vcf");
    const auto result = run_quillmar(args({"-j", bed, "-v", annotated}));
    EXPECT_EQ(result.status, 0) << result.err;
    // The known junction 200-301 (anchor DA) is in no output; the window of
    // both variants is the exon pair 101-400.
    EXPECT_EQ(result.out, kTableHeader +
                              "chr1\t200\t351\tJUNC00000002\t1\t+\tGT-AG\t1\t0\t1\tD\t1\t0\t0\tGENE1\tT1\t"
                              "chr1:199-200,chr1:200-201\n"
                              "chr1\t201\t301\tJUNC00000003\t1\t+\tTC-AG\t0\t0\t1\tA\t0\t1\t0\tGENE1\tT1\t"
                              "chr1:199-200,chr1:200-201\n"
                              "chr1\t250\t401\tJUNC00000004\t1\t+\tCC-CC\t1\t1\t1\tN\t0\t0\t0\tNA\tNA\t"
                              "chr1:199-200,chr1:200-201\n");
    // BED columns 2 and 3 span the whole read, not the intron. In the first row the blocks start
    // at 170 and 170 + 180 = 350 and are 30 long, so the gap is 200-350, shown in the table as 200
    // and 351.
    EXPECT_EQ(read_file(bed), "chr1\t170\t380\tJUNC00000001\t1\t+\t170\t380\t255,0,0\t2\t30,30\t0,180\n"
                              "chr1\t171\t330\tJUNC00000002\t1\t+\t171\t330\t255,0,0\t2\t30,30\t0,129\n"
                              "chr1\t220\t420\tJUNC00000003\t1\t+\t220\t420\t255,0,0\t2\t30,20\t0,180\n");
    const std::string variants = read_file(annotated);
    EXPECT_NE(variants.find("chr1\t200\t.\tC\tA\t.\t.\tgenes=GENE1;transcripts=T1;distances=0;"
                            "annotations=splicing_exonic\n"
                            "chr1\t201\t.\tC\tA\t.\t.\tgenes=GENE1;transcripts=T1;distances=1;"
                            "annotations=splicing_intronic\n"),
              std::string::npos)
        << variants;
    EXPECT_EQ(variants.find("\t1500\t"), std::string::npos);
    EXPECT_EQ(without_htslib_log(result.err),
              kBanner + echo("\nOutput junctions BED file: " + bed + "\nAnnotated variants file: " + annotated) +
                  "\n\nVariant chr1\t199\t200\t0\t\t\nVariant region is chr1:101-400"
                  "\n\nVariant chr1\t200\t201\t1\t\t\nVariant region is chr1:101-400");
}

TEST_F(CisSpliceEffectsCommand, FixedWindowTakesStartsStrictlyInsideAndEndsUpToTheEdge) {
    // Position 301 is 300-301 in 0-based form, so a window of 100 gives the printed region
    // 200-401.
    write_file(vcf_, vcf({301}));
    const auto result = run_quillmar(args({"-w", "100"}));
    EXPECT_EQ(result.status, 0) << result.err;
    std::set<std::string> reported;
    std::istringstream lines(result.out);
    std::string line;
    // Drops the header row so that only junctions enter the set.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        // Keeps chrom, start and end. Searching from index 5 passes "chr1" and its tab, so the
        // inner find stops at the tab after start and the outer one at the tab after end.
        reported.insert(line.substr(0, line.find("\t", line.find("\t", 5) + 1)));
    }
    // Extracted (0-based) 201-300 and 250-400 are in; 200-350 starts exactly
    // 100 away and 250-401 ends 101 away. The table shows end + 1.
    EXPECT_EQ(reported, (std::set<std::string>{"chr1\t201\t301", "chr1\t250\t401"}));
    EXPECT_NE(result.err.find("\nWindow size: 100\n"), std::string::npos);
    EXPECT_NE(result.err.find("Variant region is chr1:200-401"), std::string::npos);
}

TEST_F(CisSpliceEffectsCommand, VariantsOnContigsTheAlignmentsLackAreSkippedWithOneWarningEach) {
    std::string gtf = read_file(gtf_);
    for (const std::string contig : {"chrM", "21"}) {
        for (const auto& line : {exon(101, 200), exon(301, 400)}) {
            std::string moved = contig + line.substr(4);
            // Renames the transcript for each contig, for example to "TchrM"; otherwise T1 would
            // own exons on three contigs. The search includes the quotes, which is why four
            // characters are replaced.
            gtf += moved.replace(moved.find("\"T1\""), 4, "\"T" + contig + "\"");
        }
    }
    write_file(gtf_, gtf);
    std::string text = vcf({200});
    // Defines both contigs in the VCF header, so that the alignments are the only input that lacks
    // them.
    text.insert(text.find("#CHROM"), "##contig=<ID=chrM,length=2000>\n##contig=<ID=21,length=2000>\n");
    // Two records on chrM show that the warning comes after the first one only, although both
    // variants are still listed in the commentary.
    for (const std::string record : {"chrM\t200", "chrM\t301", "21\t200"}) {
        text += record + "\t.\tC\tA\t.\t.\t.\n";
    }
    write_file(vcf_, text);
    const auto result = run_quillmar(args({}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kTableHeader +
                              "chr1\t200\t351\tJUNC00000002\t1\t+\tGT-AG\t1\t0\t1\tD\t1\t0\t0\tGENE1\tT1\tchr1:199-200\n"
                              "chr1\t201\t301\tJUNC00000003\t1\t+\tTC-AG\t0\t0\t1\tA\t0\t1\t0\tGENE1\tT1\tchr1:199-200\n"
                              "chr1\t250\t401\tJUNC00000004\t1\t+\tCC-CC\t1\t1\t1\tN\t0\t0\t0\tNA\tNA\tchr1:199-200\n");
    const std::string skipped = "; skipping its variants.\n";
    EXPECT_EQ(without_htslib_log(result.err),
              kBanner + echo() +
                  "\n\nVariant chr1\t199\t200\t0\t\t\nVariant region is chr1:101-400"
                  "\n\nVariant chrM\t199\t200\t0\t\t\nVariant region is chrM:101-400"
                  "\nWarning: contig chrM is not in the alignments " + bam_ + skipped +
                  "\n\nVariant chrM\t300\t301\t0\t\t\nVariant region is chrM:101-400"
                  "\n\nVariant 21\t199\t200\t0\t\t\nVariant region is 21:101-400"
                  "\nWarning: contig 21 is not in the alignments " + bam_ + skipped);
}

// The commentary goes out in blocks; what the library and the command say
// between variants, and a failure after them, must keep their places.
TEST_F(CisSpliceEffectsCommand, MessagesBetweenVariantsKeepTheirPlaceInTheCommentary) {
    // The undefined contig sits between two good records, so its warning has to land between their
    // commentary blocks. The last record stops after two columns and makes the run fail once the
    // earlier blocks are due.
    std::string text = vcf({200});
    text += "chrX\t200\t.\tC\tA\t.\t.\t.\n";
    text += "chr1\t201\t.\tC\tA\t.\t.\t.\n";
    text += "chr1\t300\n";
    write_file(vcf_, text);
    const auto result = run_quillmar(args({}));
    EXPECT_EQ(result.status, 1);
    // A failure while reading variants leaves standard output empty, without even the table
    // header.
    EXPECT_EQ(result.out, "");
    // Compares the raw error text, not without_htslib_log, because the position of the library's
    // own warning is what is being tested.
    EXPECT_EQ(result.err, kBanner + echo() +
                              "\n\nVariant chr1\t199\t200\t0\t\t\nVariant region is chr1:101-400"
                              "[W::vcf_parse] Contig 'chrX' is not defined in the header. (Quick workaround: index "
                              "the file with tabix.)\n"
                              "\n\nVariant chr1\t200\t201\t1\t\t\nVariant region is chr1:101-400"
                              "\nUnable to read a record from " + vcf_ +
                              ": the record at chr1:300 has 2 columns where a VCF record has at least 8 (CHROM to "
                              "INFO). The file may be truncated or corrupt.\n");
}

TEST_F(CisSpliceEffectsCommand, NothingRelevantGivesHeadersOnly) {
    write_file(vcf_, vcf({1500}));
    const std::string table = dir_.file("table.tsv"), bed = dir_.file("out.bed"), annotated = dir_.file("v.vcf");
    const auto result = run_quillmar(args({"-o", table, "-j", bed, "-v", annotated}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(table), kTableHeader);
    EXPECT_EQ(read_file(bed), "");
    const std::string variants = read_file(annotated);
    // The #CHROM line is 39 characters with its newline, so matching the tail proves that no
    // record follows it. On a shorter file the subtraction would wrap and substr would throw.
    EXPECT_EQ(variants.substr(variants.size() - 39), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
}

TEST_F(CisSpliceEffectsCommand, CommandLineAndInputErrors) {
    write_file(vcf_, vcf({200}));
    struct Row {
        std::vector<std::string> args;
        std::string out, err;
    };
    // Help and option errors put the usage on standard error, whereas a missing input file sends
    // it to standard output and only the message to standard error.
    const std::vector<Row> rows = {
        {{"cis-splice-effects", "identify", "-h"}, "", kUsage},
        {{"cis-splice-effects", "identify", "-x", vcf_, bam_, ref_, gtf_}, "",
         "identify: invalid option -- 'x'\n" + kUsage + "\n\nError parsing inputs!(1)"},
        {{"cis-splice-effects", "identify", vcf_, bam_, ref_}, "", kUsage + "\n\nError parsing inputs!(2)\n"},
        {{"cis-splice-effects", "identify", vcf_, bam_, dir_.file("missing.fa"), gtf_}, kUsage,
         "\n\nPlease make sure input files exist.\nThe reference FASTA " + dir_.file("missing.fa") +
             " cannot be found (No such file or directory).\n"},
    };
    for (const auto& row : rows) {
        const auto result = run_quillmar(row.args);
        // Each row needs at least three arguments, because the third decides the expected status:
        // 0 for -h, 1 for the rest.
        EXPECT_EQ(result.status, row.args[2] == "-h" ? 0 : 1) << row.err;
        EXPECT_EQ(result.out, row.out) << row.err;
        EXPECT_EQ(result.err, kBanner + row.err);
    }
    const std::string unwritable = dir_.file("no/dir/t.tsv");
    const auto result = run_quillmar(args({"-o", unwritable}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // "\nUnable to open " is 16 characters, so this compares the end of the error text and also
    // shows that no newline follows the path.
    EXPECT_EQ(result.err.substr(result.err.size() - unwritable.size() - 16), "\nUnable to open " + unwritable);
}

TEST_F(CisSpliceEffectsCommand, MissingAlignmentIndexIsReported) {
    write_file(vcf_, vcf({200}));
    // The fixture has already built the index beside the BAM file, so it is removed here, after
    // SetUp and before the run.
    unlink((bam_ + ".bai").c_str());
    const auto result = run_quillmar(args({}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("\nUnable to open BAM/SAM index. Make sure alignments are indexed"),
              std::string::npos);
}

}  // namespace
