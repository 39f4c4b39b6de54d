/*
 * Runs quillmar cis-ase identify on a synthetic 30,000-base contig and checks its exit status,
 * output records and running commentary on the error stream. Free functions turn positions into
 * matching reference, VCF, GTF and SAM text; the fixture's SetUp() writes these as the six input
 * files, and args() builds the command line around them. A test then either runs that baseline,
 * overwrites some files first, or swaps single arguments and compares the result with a plain run.
 * Positions, read counts and expected probabilities depend on each other, so moving a site or
 * changing the depth alters expected text in several tests. The last test calls the bin functions
 * directly, without the program.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "cis-ase/cis_ase_identifier.h"
#include "test_support.h"

namespace {

using testing_support::kBanner;
using testing_support::run_quillmar;
using testing_support::write_file;

// Compared byte for byte by CommandLineErrors, including the leading newline, the tabs and the
// missing space before [1000].
const std::string kUsage =
    "\nUsage:\t\tquillmar cis-ase identify [options] somatic_variants.vcf polymorphism.vcf "
    "tumor_dna_alignments.bam tumor_rna_alignments.bam ref.fa annotations.gtf"
    "\nOptions:\t-o STR Output file containing the ase variants in VCF format. [STDOUT]"
    "\n\t\t-d INT Minimum total read-depth for a somatic/ASE variant. [10]"
    "\n\t\t-w INT Window around a somatic variant to look for transcripts. ASE variants will be in these "
    "transcripts[1000]"
    "\n\t\t-B Use the binomial model for modeling ASE in RNAseq(uses the beta model by default)"
    "\n\t\t-E Look at all polymorphisms for ASE, not just exonic.\n";

// This header is also the complete expected output of a run that finds no candidate, so tests with
// no result compare against it alone.
const std::string kOutputHeader =
    "##fileformat=VCFv4.2\n"
    "##INFO=<ID=SOMATIC_VARIANT,Number=1,Type=String,Description=\"Somatic variant proximal to ASE variant.\">\n"
    "##INFO=<ID=P_HET_DNA,Number=1,Type=Float,Description=\"Posterior probability of het in the DNA at ASE "
    "site.\">\n"
    "##INFO=<ID=P_HOM_RNA,Number=1,Type=Float,Description=\"Posterior probability of hom in the RNA at ASE "
    "site.\">\n"
    "##INFO=<ID=ASE_MODEL,Number=1,Type=String,Description=\"Name of the model that explains the ASE data "
    "best.\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// Must stay above 34, the largest offset at which pile() places its site within a read.
const int kReadLength = 40;
const int kDepth = 30;

// The fixed starting state makes the bases the same on every run, so the expected probabilities
// and commentary can be written as constants. Unsigned arithmetic wraps on overflow, which is well
// defined.
std::string make_reference() {
    std::string bases;
    uint32_t state = 12345;
    for (int i = 0; i < 30000; ++i) {
        // Unsigned wrap-around supplies the modulus; the base is then picked from bits 16 and 17,
        // because the lowest bits of such a generator repeat with very short periods.
        state = state * 1103515245u + 12345u;
        bases += "ACGT"[(state >> 16) % 4];
    }
    return bases;
}

const std::string kReference = make_reference();

// Positions are 1-based as in VCF, SAM and GTF, while the string is 0-based; valid input is 1 to
// 30000.
char ref_at(int pos1) { return kReference[pos1 - 1]; }
// Differs from the reference base in both cases: A becomes G, and C, G or T becomes A.
char alt_at(int pos1) { return ref_at(pos1) == 'A' ? 'G' : 'A'; }

// kDepth reads over pos1, alt_reads of them carrying the alternative base.
// Piles of sites at least 80 bases apart never touch.
std::string pile(int pos1, int alt_reads, const std::string& prefix) {
    std::string sam;
    for (int i = 0; i < kDepth; ++i) {
        // The site falls at offset 5 + i % 30 of the read, that is 5 to 34, so it never touches a
        // read end. For pos1 = 1600 the starts run from 1595 down to 1566, and the pile covers
        // 1566 to 1634.
        const int start = pos1 - 5 - i % 30;
        std::string seq = kReference.substr(start - 1, kReadLength);
        // The first alt_reads reads get the alternative base, so 15 gives an even 15/15 split of
        // the 30 reads, and 0 leaves a pile that matches the reference everywhere.
        if (i < alt_reads) {
            seq[pos1 - start] = alt_at(pos1);
        }
        // The prefix and the position make read names distinct across piles, so no two reads share
        // a name and look like mates. Every read is on the forward strand with the same base
        // quality.
        sam += prefix + std::to_string(pos1) + "_" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(start) +
               "\t60\t" + std::to_string(kReadLength) + "M\t*\t0\t0\t" + seq + "\t" +
               std::string(kReadLength, 'I') + "\n";
    }
    return sam;
}

// Records keep the order of the list and repeats are kept, which is how the fixture puts 2200 into
// the polymorphism file twice.
std::string site_vcf(const std::vector<int>& positions) {
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=30000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (int pos : positions) {
        text += "chr1\t" + std::to_string(pos) + "\t.\t" + std::string(1, ref_at(pos)) + "\t" +
                std::string(1, alt_at(pos)) + "\t.\t.\t.\n";
    }
    return text;
}

// Every exon carries gene "G"; a test that needs a second gene rewrites the quoted name
// afterwards.
std::string exon(int start, int end, const std::string& transcript) {
    return "chr1\tt\texon\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t.\t+\t.\tgene_id \"G\"; "
           "transcript_id \"" + transcript + "\"; gene_name \"G\";\n";
}

const std::string kSamHeader = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:30000\n";

// Transcripts T1 (1001-2300) and T2 (20001-20700, in the next 16384-base bin).
// Somatic: 1600 and 1650 heterozygous (sharing a bin), 2150 homozygous, 4000
// without reads, 20100 heterozygous. Polymorphisms: 1100 balanced in RNA,
// 2200 twice (mono-allelic RNA: the candidate), 1300 intronic, 20600 without
// RNA reads.
class CisAseCommand : public testing::Test {
  protected:
    // T1 leaves gaps at 1201-1500 and 1701-2100. Polymorphism 1300 lies in the first gap: inside
    // the transcript's span but in no exon.
    static std::string gtf_text() {
        return exon(1001, 1200, "T1") + exon(1501, 1700, "T1") + exon(2101, 2300, "T1") + exon(20001, 20200, "T2") +
               exon(20501, 20700, "T2");
    }
    // 1600 and 1650 are only 50 bases apart, so their piles overlap, but neither reaches the
    // other's site: reads for 1600 end at 1634 and reads for 1650 begin at 1616. Each site keeps a
    // depth of exactly 30.
    static std::string somatic_text() { return site_vcf({1600, 1650, 2150, 4000, 20100}); }
    static std::string poly_text() { return site_vcf({1100, 1300, 2200, 2200, 20600}); }
    // 4000 gets no pile at all. 1300 is heterozygous here and mono-allelic in the RNA, so only the
    // exon filter keeps it from being a candidate.
    static std::string dna_records() {
        return kSamHeader + pile(1600, 15, "d") + pile(1650, 15, "d") + pile(2150, 0, "d") + pile(20100, 15, "d") +
               pile(1100, 15, "d") + pile(1300, 15, "d") + pile(2200, 15, "d") + pile(20600, 15, "d");
    }
    // The somatic sites have no RNA reads. 20600 has none either, although its DNA is
    // heterozygous, so it can be turned down only on the RNA side.
    static std::string rna_records() { return kSamHeader + pile(1100, 15, "r") + pile(1300, 0, "r") + pile(2200, 0, "r"); }
    // Runs before each test on a fresh fixture object, so a test may overwrite or delete these
    // files without affecting another.
    void SetUp() override {
        testing_support::make_indexed_fasta({{"chr1", kReference}}, ref_);
        write_file(gtf_, gtf_text());
        write_file(somatic_, somatic_text());
        write_file(poly_, poly_text());
        testing_support::make_indexed_bam(dna_records(), dna_);
        testing_support::make_indexed_bam(rna_records(), rna_);
    }
    // Options go between the subcommand and the inputs. Tests that swap an input therefore index
    // from the end, which holds for any number of options: 6 somatic, 5 polymorphisms, 4 DNA, 3
    // RNA, 2 reference, 1 annotation. Changing the order below breaks those indices.
    std::vector<std::string> args(const std::vector<std::string>& options) const {
        std::vector<std::string> all = {"cis-ase", "identify"};
        all.insert(all.end(), options.begin(), options.end());
        for (const auto& input : {somatic_, poly_, dna_, rna_, ref_, gtf_}) {
            all.push_back(input);
        }
        return all;
    }
    // Must be declared before the paths, whose initialisers call dir_.file(); members are
    // initialised in declaration order.
    testing_support::TempDir dir_;
    std::string somatic_ = dir_.file("somatic.vcf"), poly_ = dir_.file("poly.vcf"), dna_ = dir_.file("dna.bam"),
                rna_ = dir_.file("rna.bam"), ref_ = dir_.file("ref.fa"), gtf_ = dir_.file("genes.gtf");
};

// The commentary of one somatic variant, from its "somatic region is" line
// up to the next one.
std::string commentary_of(const std::string& err, const std::string& region) {
    // The newline on both sides forces a match of the whole region line. The empty string returned
    // for an absent region would satisfy a check that some text is missing, so callers pair such
    // checks with one that needs text to be present.
    const size_t start = err.find("\nsomatic region is " + region + "\n");
    if (start == std::string::npos) {
        return "";
    }
    // Searching from start + 1 skips the heading just found. For the last somatic variant there is
    // no next heading, and the result runs to the end of the error text.
    const size_t next = err.find("\nsomatic region is ", start + 1);
    return err.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

// The output holds one record for 2200 although the polymorphism file lists it twice and the
// window of 1650 reaches it too; it is credited to 1600, the first somatic variant that finds it.
TEST_F(CisAseCommand, ReportsTheHeterozygousDnaMonoAllelicRnaPolymorphism) {
    const auto result = run_quillmar(args({}));
    ASSERT_EQ(result.status, 0) << result.err;
    // P_HOM_RNA is one minus the value printed for the RNA model in the commentary: 1 - 0.0214794
    // = 0.978521 after rounding. P_HET_DNA is the DNA posterior printed there unchanged, 0.743237.
    EXPECT_EQ(result.out, kOutputHeader + "chr1\t2200\t.\t" + std::string(1, ref_at(2200)) + "\t" +
                              std::string(1, alt_at(2200)) +
                              "\t.\tPASS\tSOMATIC_VARIANT=chr1:1600-1600;P_HET_DNA=0.743237;P_HOM_RNA=0.978521;"
                              "ASE_MODEL=STRONGASE\n");
    const std::string first = commentary_of(result.err, "chr1:1600-1600");
    const std::string ref2200(1, ref_at(2200));
    // The full text is compared because it also fixes the order of work: the somatic DNA pileup,
    // the window, then for each polymorphism the RNA pileup, and a DNA pileup only when the RNA is
    // homozygous. 1100 stops after its RNA step and so has no DNA lines.
    EXPECT_EQ(first,
              "\nsomatic region is chr1:1600-1600\n"
              "Region within run_mpileup chr1:1600-1600\n"
              "inside beta 15\t15\t0.999824\t0.00130163\t0.00130163\t0.999824\n"
              "\nSomatic het. chr1 1600 0.999824 " + std::string(1, ref_at(1600)) + "\n"
              "\nWindow is chr1\t1001\t2300\t\t\t\n\n"
              "\ninside process_snps chr1\t1001\t2300\t\t\t\n\n"
              "\nsnp region is chr1:1100-1100\nrunning rna mpileup\n"
              "Region within run_mpileup chr1:1100-1100\nRNA variant is het\n"
              "total, max chr1 1100 0.9079 NOASE " + std::string(1, ref_at(1100)) + "\nrna not hom\n"
              "\nsnp region is chr1:2200-2200\nrunning rna mpileup\n"
              "Region within run_mpileup chr1:2200-2200\nRNA-hom\n"
              "total, max chr1 2200 0.0214794 STRONGASE " + ref2200 + "\n"
              "rna is hom, now running DNA snp-mpileup\n"
              "Region within run_mpileup chr1:2200-2200\n"
              "inside beta 15\t15\t0.743237\t6.8512e-09\t6.8512e-09\t0.743237\n"
              "total, max chr1 2200 0.743237 " + ref2200 + "\n"
              "DNA is het. potential ASE chr1:2200-2200\n"
              // The second record at 2200 is already known: it is only reported.
              "\nsnp region is chr1:2200-2200\n"
              "\nVariant in map - already analyzed\nrna is hom, now running DNA snp-mpileup\n"
              "DNA is het. potential ASE chr1:2200-2200\n");
}

TEST_F(CisAseCommand, CommentaryOfTheOtherSomaticVariants) {
    const auto result = run_quillmar(args({}));
    ASSERT_EQ(result.status, 0) << result.err;
    // Same window as 1600: every polymorphism in it is known and only reported.
    const std::string shared = commentary_of(result.err, "chr1:1650-1650");
    EXPECT_NE(shared.find("\nsnp region is chr1:1100-1100\n\nVariant in map - already analyzed\nrna not hom\n"),
              std::string::npos)
        << shared;
    // Results from the first window must be reused, so no new RNA pileup may start for 1650.
    EXPECT_EQ(shared.find("running rna mpileup"), std::string::npos);
    EXPECT_NE(commentary_of(result.err, "chr1:2150-2150").find("Somatic variant is hom\n"), std::string::npos);
    // A site without reads produces its heading and nothing more: no genotype line and no window.
    EXPECT_EQ(commentary_of(result.err, "chr1:4000-4000"), "\nsomatic region is chr1:4000-4000\n");
    const std::string far = commentary_of(result.err, "chr1:20100-20100");
    // With no RNA reads the pileup reports no region, and the site counts as not homozygous rather
    // than as mono-allelic.
    EXPECT_NE(far.find("\nsnp region is chr1:20600-20600\nrunning rna mpileup\nrna not hom\n"), std::string::npos)
        << far;
    // The DNA pileup must not run once the RNA step has turned the site down.
    EXPECT_EQ(far.find("snp-mpileup"), std::string::npos);
    // The intronic polymorphism was never indexed.
    EXPECT_EQ(result.err.find("chr1:1300-1300"), std::string::npos);
    // This line directly precedes the first somatic heading; RecordsAtPositionZeroNameNoBase uses
    // the same text to place its warning.
    EXPECT_NE(result.err.find("Size of vector is 2\n\nsomatic region is"), std::string::npos);
}

// The search text must not be empty: an empty string matches at every position, and with a
// non-empty replacement the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text. This matters when the replacement contains the
    // search text, as with the split record below, whose replacement ends in the very "chr1\t2200"
    // it looks for; rescanning it would loop forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Which polymorphisms a window examines: each record inside the window's
// bounds, in file order, also after one at a position already examined (a VCF
// split per allele lists a position twice), and none outside the window that
// shares its 16,384-base bin. The polymorphisms are read once, so that they
// may come through a pipe.
TEST_F(CisAseCommand, PolymorphismsOfTheWindowAreEachExaminedOnce) {
    // 1100 split per allele, before the candidate 2200.
    const std::string other_alt(1, alt_at(1100) == 'A' ? 'T' : 'A');
    // Inserts a second record at 1100 in front of the one at 2200, giving the file order 1100,
    // 1100, 2200, 20600. Stopping at the repeated position would lose the candidate.
    const std::string split = replace_all(site_vcf({1100, 2200, 20600}), "\n" + std::string("chr1\t2200"),
                                          "\nchr1\t1100\t.\t" + std::string(1, ref_at(1100)) + "\t" + other_alt +
                                              "\t.\t.\t.\nchr1\t2200");
    // 5700: a mono-allelic-RNA, heterozygous-DNA polymorphism of a gene 2,700
    // bases past the window of 1600 and 1650 (1001-2300), in their bin.
    const std::string gtf_with_far_gene =
        gtf_text() + replace_all(exon(5001, 5200, "T3") + exon(5601, 5800, "T3"), "\"G\"", "\"G3\"");
    // 5700 gets 15/15 DNA reads and RNA reads of one base only, so it would pass both tests if it
    // were examined. A leak from the shared bin then shows up in the output as well as in the
    // commentary.
    const std::string far_gene_poly = site_vcf({1100, 2200, 5700, 20600});
    testing_support::make_indexed_bam(dna_records() + pile(5700, 15, "d"), dna_);
    testing_support::make_indexed_bam(rna_records() + pile(5700, 0, "r"), rna_);
    const std::string candidate = kOutputHeader + "chr1\t2200\t.\t" + std::string(1, ref_at(2200)) + "\t" +
                                  std::string(1, alt_at(2200)) +
                                  "\t.\tPASS\tSOMATIC_VARIANT=chr1:1600-1600;P_HET_DNA=0.743237;P_HOM_RNA=0.978521;"
                                  "ASE_MODEL=STRONGASE\n";
    // The repeated 1100 must be answered from the stored result, and the very next step must be a
    // fresh examination of 2200.
    const std::string split_commentary =
        "\nsnp region is chr1:1100-1100\n\nVariant in map - already analyzed\nrna not hom\n"
        "\nsnp region is chr1:2200-2200\nrunning rna mpileup\n";
    struct Row {
        std::string name;
        std::vector<std::string> options;
        std::string poly, gtf;
        bool poly_through_pipe;
        std::string in_commentary;
        std::string not_in_commentary;  // empty: nothing to look for
    };
    // The -w 0 row expects the same candidate because 1600 itself lies in the T1 exon 1501-1700;
    // without any margin the window is still the whole span of T1.
    const std::vector<Row> rows = {
        {"a position split per allele", {}, split, gtf_text(), false, split_commentary, ""},
        {"another gene in the window's bin", {}, far_gene_poly, gtf_with_far_gene, false,
         "\nsnp region is chr1:2200-2200\n", "chr1:5700-5700"},
        {"another gene in the window's bin, -w 0", {"-w", "0"}, far_gene_poly, gtf_with_far_gene, false,
         "\nsnp region is chr1:2200-2200\n", "chr1:5700-5700"},
        {"polymorphisms through a named pipe", {}, split, gtf_text(), true, split_commentary, "Unable"},
    };
    for (const auto& row : rows) {
        write_file(gtf_, row.gtf);
        // Removes what SetUp() or the previous row left, since mkfifo fails when the path already
        // exists.
        unlink(poly_.c_str());
        if (row.poly_through_pipe) {
            const std::string text = dir_.file("poly.txt");
            write_file(text, row.poly);
            ASSERT_EQ(mkfifo(poly_.c_str(), 0600), 0);
            // The writer has to run in the background because opening a named pipe for writing
            // blocks until a reader opens it. The status checked here covers only the launch. The
            // timeout ends the writer if the program never opens the pipe, and cat delivers the
            // text once, so a second read of the file would not get it.
            ASSERT_EQ(std::system(("timeout 30 sh -c 'cat " + text + " > " + poly_ + "' &").c_str()), 0);
        } else {
            write_file(poly_, row.poly);
        }
        const auto result = run_quillmar(args(row.options), "", 30);
        EXPECT_EQ(result.status, 0) << row.name << "\n" << result.err;
        EXPECT_EQ(result.out, candidate) << row.name;
        const std::string first = commentary_of(result.err, "chr1:1600-1600");
        EXPECT_NE(first.find(row.in_commentary), std::string::npos) << row.name << "\n" << first;
        // Searches the whole error text, not just the part for 1600, so an examination under any
        // other somatic variant is caught too.
        if (!row.not_in_commentary.empty()) {
            EXPECT_EQ(result.err.find(row.not_in_commentary), std::string::npos) << row.name << "\n" << result.err;
        }
    }
}


// Soft-masked repeats (lower-case bases, as genome builds ship them) change
// nothing: neither the reference base of a column nor the realignment.
TEST_F(CisAseCommand, SoftMaskedReferenceGivesTheSameResults) {
    std::string masked_bases = kReference;
    for (size_t i = 0; i < masked_bases.size(); ++i) {
        // Masks the first 700 bases of each 1000. Every site falls in a masked stretch (1600 is
        // index 1599, and 1599 % 1000 = 599), while the remaining 300 bases keep both cases
        // present in one contig.
        if (i % 1000 < 700) {
            masked_bases[i] = static_cast<char>(tolower(masked_bases[i]));
        }
    }
    const std::string masked = dir_.file("masked.fa");
    testing_support::make_indexed_fasta({{"chr1", masked_bases}}, masked);
    const auto plain = run_quillmar(args({}));
    std::vector<std::string> masked_args = args({});
    masked_args[masked_args.size() - 2] = masked;
    const auto soft = run_quillmar(masked_args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(soft.status, 0);
    EXPECT_EQ(soft.out, plain.out);
    // The commentary names the reference path, the one permitted difference, so it is mapped back
    // before the comparison.
    EXPECT_EQ(replace_all(soft.err, masked, ref_), plain.err);
}

// A variant on a contig that an alignment file's header or the reference
// does not list is skipped, with one warning per file and contig; the others
// are searched as usual. When no somatic variant could be examined, the run
// fails, naming the files that lacked the contigs.
TEST_F(CisAseCommand, VariantsOnContigsTheAlignmentsLack) {
    // chrZ is declared in the VCF header but appears in no alignment header and not in the
    // reference.
    const std::string header = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=30000>\n##contig=<ID=chrZ,length=100>\n"
                               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    auto record = [](const std::string& chrom, int pos) {
        return chrom + "\t" + std::to_string(pos) + "\t.\tA\tG\t.\t.\t.\n";
    };
    const std::string mixed = dir_.file("mixed.vcf"), unlisted = dir_.file("unlisted.vcf");
    write_file(mixed, header + record("chrZ", 5) + "chr1\t1600\t.\t" + std::string(1, ref_at(1600)) + "\tA\t.\t.\t.\n" +
                          record("chrZ", 7));
    // Two records on one contig show that the warning is given once per contig, not once per
    // record.
    write_file(unlisted, header + record("chrZ", 5) + record("chrZ", 7));
    const std::string rna_elsewhere = dir_.file("rna_chr2.bam");
    // A header without reads is enough, since it is the contig list that decides here and not the
    // coverage.
    testing_support::make_indexed_bam("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr2\tLN:30000\n", rna_elsewhere);
    const std::string dna_warning = "Warning: contig chrZ is not in the alignments " + dna_ + "; skipping its variants.\n";
    const std::string rna_warning =
        "Warning: contig chr1 is not in the alignments " + rna_elsewhere + "; skipping its variants.\n";
    const std::string ref_elsewhere = dir_.file("ref_chr2.fa");
    // Holds the same bases under another name, so only the contig name can make the lookup fail.
    testing_support::make_indexed_fasta({{"chr2", kReference}}, ref_elsewhere);
    const std::string ref_warning =
        "Warning: contig chr1 is not in the reference FASTA " + ref_elsewhere + "; skipping its variants.\n";
    const auto normal = run_quillmar(args({}));
    // Taken from a normal run rather than spelled out, so the rows follow the baseline record; the
    // assertion below keeps an empty result from weakening them.
    const std::string candidate = normal.out.substr(kOutputHeader.size());
    ASSERT_FALSE(candidate.empty());

    struct Row {
        std::string name, somatic, rna;
        int status;
        std::string out;
        std::vector<std::string> err_pieces;  // in this order, each once
        std::string err_end;
        std::string ref = "";  // empty: the reference of the other runs
    };
    // chrZ is missing from the DNA, the RNA and the reference, yet only the DNA file is named: the
    // DNA alignments are consulted first and one missing file is enough to skip a variant. In the
    // last row the two contigs fail for different files, so the closing message has to name both.
    const std::vector<Row> rows = {
        {"somatic variants on a contig the DNA lacks", mixed, rna_, 0, kOutputHeader + candidate,
         {"\nsomatic region is chrZ:5-5\n" + dna_warning + "\nsomatic region is chr1:1600-1600\n",
          "DNA is het. potential ASE chr1:2200-2200\n"},
         "\nsomatic region is chrZ:7-7\n"},
        {"every somatic variant on a contig the DNA lacks", unlisted, rna_, 1, kOutputHeader,
         {"\nsomatic region is chrZ:5-5\n" + dna_warning},
         "\nsomatic region is chrZ:7-7\n\nNo variant's contig is in the alignments " + dna_ + ".\n"},
        {"every somatic variant on a contig the RNA lacks", somatic_, rna_elsewhere, 1, kOutputHeader,
         {"\nsomatic region is chr1:1600-1600\n" + rna_warning + "\nsomatic region is chr1:1650-1650\n"},
         "\nsomatic region is chr1:20100-20100\n\nNo variant's contig is in the alignments " + rna_elsewhere + ".\n"},
        {"every somatic variant on a contig the reference lacks", somatic_, rna_, 1, kOutputHeader,
         {"\nsomatic region is chr1:1600-1600\n" + ref_warning + "\nsomatic region is chr1:1650-1650\n"},
         "\nsomatic region is chr1:20100-20100\n\nNo variant's contig is in the reference FASTA " + ref_elsewhere +
             ".\n",
         ref_elsewhere},
        {"somatic variants on contigs the DNA or the reference lack", mixed, rna_, 1, kOutputHeader,
         {"\nsomatic region is chrZ:5-5\n" + dna_warning + "\nsomatic region is chr1:1600-1600\n" + ref_warning},
         "\nsomatic region is chrZ:7-7\n\nNo variant could be examined: the contig of each is missing from the "
         "alignments " + dna_ + " or the reference FASTA " + ref_elsewhere + ".\n",
         ref_elsewhere},
    };
    for (const auto& row : rows) {
        std::vector<std::string> all = args({});
        all[all.size() - 6] = row.somatic;
        all[all.size() - 3] = row.rna;
        if (!row.ref.empty()) {
            all[all.size() - 2] = row.ref;
        }
        const auto result = run_quillmar(all);
        EXPECT_EQ(result.status, row.status) << row.name << "\n" << result.err;
        EXPECT_EQ(result.out, row.out) << row.name;
        size_t at = 0;
        for (const auto& piece : row.err_pieces) {
            // Each search starts where the previous piece was found, which enforces the order of
            // the pieces.
            at = result.err.find(piece, at);
            ASSERT_NE(at, std::string::npos) << row.name << ": " << piece << "\n" << result.err;
        }
        // Each warning once: as many as the row expects.
        auto warnings = [](const std::string& text) {
            size_t count = 0;
            for (size_t at = text.find("Warning"); at != std::string::npos; at = text.find("Warning", at + 1)) {
                ++count;
            }
            return count;
        };
        // The expected number is counted from the row's own text. The last row has one warning for
        // chrZ and one for chr1, so 2, although chrZ has two records.
        size_t expected_warnings = warnings(row.err_end);
        for (const auto& piece : row.err_pieces) {
            expected_warnings += warnings(piece);
        }
        EXPECT_EQ(warnings(result.err), expected_warnings) << row.name;
        if (row.status == 0) {
            // A successful run only has to contain this text, while a failed run must end with it.
            EXPECT_NE(result.err.find(row.err_end), std::string::npos) << row.name;
        } else {
            // The minimum keeps the unsigned subtraction from wrapping when the error text is
            // shorter than the expected ending; the comparison then fails normally instead of
            // substr throwing.
            EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(), row.err_end.size())), row.err_end)
                << row.name;
        }
    }
}

// Records stored without their bases (SEQ "*", which SAM allows) have no
// base at any column: the pileups of the somatic variant and of the
// polymorphisms leave them out, and the run reports what it reports without
// them.
TEST_F(CisAseCommand, ReadsWithoutBasesCountForNothing) {
    const auto plain = run_quillmar(args({}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    // CIGAR 40M still claims 40 reference bases, so the record spans its columns although it has
    // nothing to show there. Sequence and qualities are both "*".
    auto seqless = [](const std::string& name, int flag, int pos1, const std::string& mate = "*", int mate_pos1 = 0) {
        return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos1) + "\t60\t40M\t" + mate + "\t" +
               std::to_string(mate_pos1) + "\t0\t*\t*\n";
    };
    struct Row {
        std::string name;
        std::string dna_extra, rna_extra;
    };
    // Every extra record spans a tested site: s1 covers 1590-1629 and s2 1598-1637, both over
    // 1600. The mate rows set the paired flags and share a name, with m at 1580-1619 and
    // 1595-1634, so both mates lie over 1600 and overlap handling meets two records without bases.
    // Counting them would raise the depth from 30 to 32.
    const std::vector<Row> rows = {
        {"DNA at the somatic variant", seqless("s1", 0, 1590) + seqless("s2", 16, 1598), ""},
        {"DNA and RNA at the polymorphisms", seqless("s3", 0, 2180) + seqless("s4", 0, 1090),
         seqless("s5", 16, 2195) + seqless("s6", 0, 1100)},
        {"overlapping mates", seqless("m", 0x1 | 0x2 | 0x20 | 0x40, 1580, "=", 1595) +
                                  seqless("m", 0x1 | 0x2 | 0x10 | 0x80, 1595, "=", 1580),
         seqless("n", 0x1 | 0x2 | 0x20 | 0x40, 2180, "=", 2190) + seqless("n", 0x1 | 0x2 | 0x10 | 0x80, 2190, "=", 2180)},
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        // Each row gets its own file names, leaving the fixture's alignments unchanged for the
        // other rows.
        const std::string dna = dir_.file("seqless_dna" + std::to_string(r) + ".bam"),
                          rna = dir_.file("seqless_rna" + std::to_string(r) + ".bam");
        testing_support::make_indexed_bam(dna_records() + rows[r].dna_extra, dna);
        testing_support::make_indexed_bam(rna_records() + rows[r].rna_extra, rna);
        std::vector<std::string> all = args({});
        all[all.size() - 4] = dna;
        all[all.size() - 3] = rna;
        const auto result = run_quillmar(all);
        EXPECT_EQ(result.status, 0) << rows[r].name << "\n" << result.err;
        EXPECT_EQ(result.out, plain.out) << rows[r].name;
        // Once the paths are mapped back the commentary must be identical, which also covers the
        // printed allele counts and posteriors, not just the final record.
        EXPECT_EQ(replace_all(replace_all(result.err, dna, dna_), rna, rna_), plain.err) << rows[r].name;
    }
}

// VCF keeps POS 0 for a telomere: such a record names no base. A somatic
// one is skipped with a warning (a pileup of "chr1:0-0" would cover the whole
// contig), a polymorphism one is not indexed even when every polymorphism
// counts; the rest of the run is the same to the byte.
TEST_F(CisAseCommand, RecordsAtPositionZeroNameNoBase) {
    auto with_telomere = [](std::string vcf) {
        // Goes in right after the column header line, as the first record, so the run must get
        // past it before reaching any real variant.
        return vcf.insert(vcf.find("\n", vcf.find("#CHROM")) + 1, "chr1\t0\t.\tN\tA\t.\t.\t.\n");
    };
    const std::string telomere = dir_.file("telomere.vcf");
    struct Row {
        std::string name;
        std::vector<std::string> options;
        size_t replaced;  // which input the telomere copy stands for
        std::string vcf;
        std::string warning_after;  // where the warning goes in the commentary; empty: no warning
    };
    // The number counts from the end of the argument list: 6 is the somatic file and 5 the
    // polymorphism file. With -E the exon filter is off, so it cannot be what keeps the
    // position-zero record out.
    const std::vector<Row> rows = {
        {"somatic", {}, 6, with_telomere(somatic_text()), "Size of vector is 2\n"},
        {"polymorphism, every one examined", {"-E"}, 5, with_telomere(poly_text()), ""},
    };
    for (const auto& row : rows) {
        // The baseline is run again for each row because the options change the commentary.
        const auto plain = run_quillmar(args(row.options));
        ASSERT_EQ(plain.status, 0) << plain.err;
        write_file(telomere, row.vcf);
        std::vector<std::string> all = args(row.options);
        const std::string replaced = all[all.size() - row.replaced];
        all[all.size() - row.replaced] = telomere;
        const auto result = run_quillmar(all);
        EXPECT_EQ(result.status, 0) << row.name << "\n" << result.err;
        EXPECT_EQ(result.out, plain.out) << row.name;
        std::string expected_err = plain.err;
        if (!row.warning_after.empty()) {
            // The warning stands before the first somatic heading, and the skipped record gets no
            // heading of its own.
            expected_err.insert(expected_err.find(row.warning_after) + row.warning_after.size(),
                                "Warning: the record at chr1:0 in " + telomere +
                                    " names no base of its contig; skipping it.\n");
        }
        // Both sides are mapped to the original path: the run prints the substituted file's name
        // among its inputs, and the warning inserted above carries it as well.
        EXPECT_EQ(replace_all(result.err, telomere, replaced), replace_all(expected_err, telomere, replaced))
            << row.name;
    }
}

// Alignment and VCF headers allow ";", "=" and "%" in contig names; in the
// somatic region of the INFO column they are written %XX, as INFO values
// must hold them.
TEST_F(CisAseCommand, SomaticRegionOfAContigNamedWithInfoSeparators) {
    const std::string contig = "c;1=%";
    // One replacement renames the contig consistently in the VCF, GTF and SAM texts, headers
    // included, so all inputs still agree with the reference.
    auto renamed = [&contig](const std::string& text) { return replace_all(text, "chr1", contig); };
    testing_support::make_indexed_fasta({{contig, kReference}}, ref_);
    write_file(gtf_, renamed(gtf_text()));
    write_file(somatic_, renamed(somatic_text()));
    write_file(poly_, renamed(poly_text()));
    testing_support::make_indexed_bam(renamed(dna_records()), dna_);
    testing_support::make_indexed_bam(renamed(rna_records()), rna_);
    const auto result = run_quillmar(args({}));
    ASSERT_EQ(result.status, 0) << result.err;
    // Only the INFO value is escaped: ";" becomes %3B, "=" becomes %3D and "%" becomes %25,
    // turning c;1=% into c%3B1%3D%25. The CHROM column keeps the raw name.
    EXPECT_EQ(result.out, kOutputHeader + contig + "\t2200\t.\t" + std::string(1, ref_at(2200)) + "\t" +
                              std::string(1, alt_at(2200)) +
                              "\t.\tPASS\tSOMATIC_VARIANT=c%3B1%3D%25:1600-1600;P_HET_DNA=0.743237;"
                              "P_HOM_RNA=0.978521;ASE_MODEL=STRONGASE\n");
}

TEST_F(CisAseCommand, AllPolymorphismsWithE) {
    // 1300 lies in an intron but within the span of T1, and the window is that span, so -E is
    // enough to have it examined even with a margin of 0.
    const auto result = run_quillmar(args({"-E", "-w", "0"}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("snp region is chr1:1300-1300"), std::string::npos);
}

TEST_F(CisAseCommand, HugeMinimumDepthFindsNothing) {
    // The largest 32-bit signed value must be accepted and printed without wrapping. No pile of 30
    // reads can reach it, so no somatic variant is called and the run still succeeds with just the
    // header.
    const auto result = run_quillmar(args({"-d", "2147483647"}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kOutputHeader);
    EXPECT_NE(result.err.find("\nMinimum read-depth for variants: 2147483647\n"), std::string::npos);
    EXPECT_EQ(result.err.find("Somatic het."), std::string::npos);
}

TEST_F(CisAseCommand, CommandLineErrors) {
    // The names count the input files after the two command words: five lacks the annotation, and
    // seven is the full six plus one more.
    const std::vector<std::string> five = {"cis-ase", "identify", somatic_, poly_, dna_, rna_, ref_};
    std::vector<std::string> seven = five;
    seven.push_back(gtf_);
    seven.push_back(gtf_);
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Help ends with status 0 yet prints to the error stream like the failures do. An unknown
    // option and a wrong number of files end with different codes, and only the latter message
    // closes with a newline.
    const std::vector<Row> rows = {
        {{"cis-ase", "identify", "-h"}, 0, kUsage},
        {{"cis-ase", "identify", "-q"}, 1, "identify: invalid option -- 'q'\n" + kUsage + "\n\nError parsing inputs!(1)"},
        {five, 1, kUsage + "\n\nError parsing inputs!(2)\n"},
        {seven, 1, kUsage + "\n\nError parsing inputs!(2)\n"},
    };
    for (const auto& row : rows) {
        const auto result = run_quillmar(row.args);
        EXPECT_EQ(result.status, row.status) << row.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kBanner + row.err);
    }
}

TEST_F(CisAseCommand, UnwritableOutputFailsBeforeAnyVcfIsRead) {
    const std::string unwritable = dir_.file("no/dir/ase.vcf");
    // With the somatic file gone, a run that opened its inputs first would end with a message
    // about that file instead.
    unlink(somatic_.c_str());
    const auto result = run_quillmar(args({"-o", unwritable}));
    EXPECT_EQ(result.status, 1);
    // 16 is the length of "\nUnable to open " including its newline and final space. The slice
    // reaches the end of the text, so nothing may follow the path, not even a newline.
    EXPECT_EQ(result.err.substr(result.err.size() - unwritable.size() - 16), "\nUnable to open " + unwritable);
}

TEST(PolymorphismIndex, FinestLevelBins) {
    // The bin number rises by one every 16384 coordinates, counted without subtracting 1: 100 /
    // 16384 is 0 and 16384 / 16384 is 1, so the region touches two bins, whereas 16383 still falls
    // in the first.
    EXPECT_EQ(get_bins_in_region(100, 16384), (std::vector<uint32_t>{37359, 37360}));
    EXPECT_EQ(get_bins_in_region(16383, 16383), (std::vector<uint32_t>{37359}));
    // The contig name is part of the key, so equal bin numbers on different contigs stay apart.
    EXPECT_EQ(construct_chrom_bin_index("chr1", 37360), "chr1:37360");
}

}  // namespace
