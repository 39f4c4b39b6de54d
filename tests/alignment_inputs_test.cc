// How the commands read their compressed inputs: the number of
// decompression threads changes no byte of any output, and the reference
// FASTA given to a command serves its CRAM input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_quillmar;
using testing_support::write_file;

// The fixed seed gives the same 6000 bases on every run. Unsigned arithmetic wraps by definition,
// and the base is picked from bits 16 and 17 because the lowest bits of such a generator repeat
// after a few steps.
std::string make_bases() {
    std::string bases;
    uint32_t state = 12345;
    for (int i = 0; i < 6000; ++i) {
        state = state * 1103515245u + 12345u;
        bases += "ACGT"[(state >> 16) % 4];
    }
    return bases;
}

const std::string kBases = make_bases();

// Builds one SAM line for a read with a single gap: left bases matched, intron bases skipped,
// right bases matched. pos1 is 1-based, hence the -1 into kBases. With pos1 1171, left 30, intron
// 300 and right 30, the read covers 1171 to 1200 and 1501 to 1530.
std::string read_line(int n, int pos1, int left, int intron, int right) {
    const std::string seq = kBases.substr(pos1 - 1, left) + kBases.substr(pos1 - 1 + left + intron, right);
    return "r" + std::to_string(n) + "\t0\tchr1\t" + std::to_string(pos1) + "\t60\t" + std::to_string(left) + "M" +
           std::to_string(intron) + "N" + std::to_string(right) + "M\t*\t0\t0\t" + seq + "\t" +
           std::string(seq.size(), 'I') + "\tXS:A:+\n";
}

// Enough reads for several compressed blocks, spliced across the exons of
// one transcript and its skipped exon.
std::string alignments() {
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:6000\n";
    int n = 0;
    // Three reads per copy give 9000 records, and n gives each its own name.
    for (int copy = 0; copy < 3000; ++copy) {
        const int shift = copy % 25;
        // Start and left length move against each other, so the left block ends at 1200, the end
        // of the first exon, for every shift; it shrinks from 30 bases to 6. The gap of 300 then
        // leads to 1501, the start of the second exon.
        sam += read_line(n++, 1171 + shift, 30 - shift, 300, 30);
        // A gap of 900 runs from 1201 to 2100 and skips the second exon; the added 0 to 2 bases
        // move its far end off the start of the third exon.
        sam += read_line(n++, 1171 + shift, 30 - shift, 900 + copy % 3, 30);
        // Here the whole read moves with shift. At shift 0 the gap covers 1541 to 1740, so it
        // starts inside the second exon, and the 25 shifts give 25 different junctions.
        sam += read_line(n++, 1501 + shift, 40, 200 + copy % 5, 40);
    }
    return sam;
}

// One plus-strand transcript with exons 1001-1200, 1501-1700 and 2101-2300, which the gaps in
// alignments() are measured against.
std::string gtf() {
    std::string text;
    for (const auto& span : {std::make_pair(1001, 1200), std::make_pair(1501, 1700), std::make_pair(2101, 2300)}) {
        text += "chr1\tt\texon\t" + std::to_string(span.first) + "\t" + std::to_string(span.second) +
                "\t.\t+\t.\tgene_id \"G\"; transcript_id \"T1\"; gene_name \"G\";\n";
    }
    return text;
}

std::string variants() {
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=6000>\n"
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";
    // Five positions lie within two bases of an exon edge: 1201 is the first intron base after the
    // first exon, and the others are the second base in from an edge. 1600 sits in the middle of
    // the second exon, far from both.
    for (int pos : {1199, 1201, 1502, 1600, 1699, 2102}) {
        // REF is read from kBases so that it agrees with the FASTA, and ALT is G for an A and A
        // for anything else, so the two never match.
        text += "chr1\t" + std::to_string(pos) + "\t.\t" + kBases.substr(pos - 1, 1) + "\t" +
                (kBases[pos - 1] == 'A' ? "G" : "A") + "\t.\t.\t.\tGT\t0/1\n";
    }
    return text;
}

// Each test gets a fresh fixture with its own directory and inputs, so a test may delete or add
// files without disturbing another.
class AlignmentInputs : public testing::Test {
  protected:
    void SetUp() override {
        testing_support::make_indexed_fasta({{"chr1", kBases}}, path("ref.fa"));
        write_file(path("genes.gtf"), gtf());
        testing_support::make_indexed_bam(alignments(), path("rna.bam"));
        write_file(path("variants.vcf"), variants());
        // The same records are stored as BGZF-compressed VCF and as compressed BCF, to cover both
        // compressed formats.
        testing_support::convert_vcf(path("variants.vcf"), path("variants.vcf.gz"), "wz");
        testing_support::convert_vcf(path("variants.vcf"), path("variants.bcf"), "wb");
    }
    std::string path(const std::string& name) const { return dir_.file(name); }
    testing_support::TempDir dir_;
};

TEST_F(AlignmentInputs, ThreadCountChangesNoOutputByte) {
    const std::string ref = path("ref.fa"), gtf = path("genes.gtf"), bam = path("rna.bam");
    const std::string vcf_gz = path("variants.vcf.gz");
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> outputs;  // files the run writes, compared as well
    };
    const std::vector<Row> rows = {
        {"junctions extract", {"junctions", "extract", "-a", "0", bam}, {}},
        {"variants annotate, BGZF VCF", {"variants", "annotate", vcf_gz, gtf}, {}},
        {"variants annotate, BCF", {"variants", "annotate", path("variants.bcf"), gtf}, {}},
        {"cis-splice-effects",
         {"cis-splice-effects", "identify", "-j", path("cse.bed"), "-v", path("cse.vcf"), vcf_gz, bam, ref, gtf},
         {path("cse.bed"), path("cse.vcf")}},
        {"cis-splice-effects, -w 500", {"cis-splice-effects", "identify", "-w", "500", vcf_gz, bam, ref, gtf}, {}},
        {"cis-ase", {"cis-ase", "identify", vcf_gz, vcf_gz, bam, bam, ref, gtf}, {}},
    };
    for (const auto& row : rows) {
        // The baseline runs before this loop sets a thread count.
        const auto single = run_quillmar(row.args);
        std::vector<std::string> single_files;
        // The threaded runs write to the same paths, so the contents have to be kept before they
        // start.
        for (const auto& file : row.outputs) {
            single_files.push_back(read_file(file));
        }
        for (const char* threads : {"2", "4"}) {
            setenv("QUILLMAR_THREADS", threads, 1);
            const auto threaded = run_quillmar(row.args);
            // Cleared before the checks so that the setting does not carry over into the next
            // row's baseline.
            unsetenv("QUILLMAR_THREADS");
            EXPECT_EQ(threaded.status, single.status) << row.name << " " << threads;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both outputs in full;
            // the row name and thread count identify it.
            EXPECT_TRUE(threaded.out == single.out) << row.name << " " << threads;
            EXPECT_EQ(threaded.err, single.err) << row.name << " " << threads;
            for (size_t i = 0; i < row.outputs.size(); ++i) {
                EXPECT_TRUE(read_file(row.outputs[i]) == single_files[i]) << row.name << " " << row.outputs[i];
            }
        }
        // Equality alone would also hold if every run failed in the same way or printed nothing.
        EXPECT_EQ(single.status, 0) << row.name << "\n" << single.err;
        EXPECT_FALSE(single.out.empty()) << row.name;
    }
}

// The CRAM was written against a FASTA that is gone; cis-splice-effects
// reads it with the reference it is given, as it reads the motifs.
TEST_F(AlignmentInputs, CisSpliceEffectsReadsCramWithItsReference) {
    const std::string written_against = path("old_ref.fa");
    // The bases equal those of ref.fa, so only the path differs once this copy is deleted.
    testing_support::make_indexed_fasta({{"chr1", kBases}}, written_against);
    testing_support::make_indexed_cram(alignments(), written_against, path("rna.cram"), false);
    unlink(written_against.c_str());
    unlink((written_against + ".fai").c_str());
    // htslib also looks for references through these variables. Pointing both at a directory that
    // is not created here leaves the FASTA on the command line as the source under test.
    setenv("REF_PATH", path("no_cache/%s").c_str(), 1);
    setenv("REF_CACHE", path("no_cache/%s").c_str(), 1);
    const std::vector<std::string> tail = {path("ref.fa"), path("genes.gtf")};
    const auto from_bam =
        run_quillmar({"cis-splice-effects", "identify", path("variants.vcf"), path("rna.bam"), tail[0], tail[1]});
    const auto from_cram =
        run_quillmar({"cis-splice-effects", "identify", path("variants.vcf"), path("rna.cram"), tail[0], tail[1]});
    unsetenv("REF_PATH");
    unsetenv("REF_CACHE");
    EXPECT_EQ(from_cram.status, 0) << from_cram.err;
    EXPECT_EQ(from_cram.out, from_bam.out);
    // Without this check, two outputs that both lack junctions would pass as equal.
    EXPECT_NE(from_bam.out.find("JUNC"), std::string::npos) << from_bam.out;
}

// Given a FASTA that does not hold the CRAM's sequences, the run says so
// instead of calling the file damaged.
TEST_F(AlignmentInputs, CisSpliceEffectsNamesAReferenceThatDoesNotFitTheCram) {
    testing_support::make_indexed_cram(alignments(), path("ref.fa"), path("rna.cram"), false);
    std::string other = kBases;
    // Reversing keeps the name chr1 and the length of 6000, so only the bases tell the two
    // references apart.
    std::reverse(other.begin(), other.end());
    const std::string wrong = path("other.fa");
    testing_support::make_indexed_fasta({{"chr1", other}}, wrong);
    // The matching FASTA goes only after the CRAM has been written against it, so that the run
    // cannot fall back on it.
    unlink(path("ref.fa").c_str());
    unlink(path("ref.fa.fai").c_str());
    setenv("REF_PATH", path("no_cache/%s").c_str(), 1);
    setenv("REF_CACHE", path("no_cache/%s").c_str(), 1);
    const auto result = run_quillmar(
        {"cis-splice-effects", "identify", path("variants.vcf"), path("rna.cram"), wrong, path("genes.gtf")});
    unsetenv("REF_PATH");
    unsetenv("REF_CACHE");
    EXPECT_EQ(result.status, 1);
    // The message has to name both the CRAM and the FASTA that was given, so the user can see
    // which pair does not fit.
    EXPECT_NE(result.err.find("\nUnable to load the reference sequences of CRAM file " + path("rna.cram") + " from " +
                              wrong + " or through REF_PATH. Give the FASTA the CRAM was written against."),
              std::string::npos)
        << result.err;
}

}  // namespace
