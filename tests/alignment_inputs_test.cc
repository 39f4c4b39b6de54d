// How the commands read their compressed inputs: the number of
// decompression threads changes no byte of any output, the reference FASTA
// given to a command serves its CRAM input, a file cut short is refused by
// name and on the standard input, and an index is trusted only when it
// describes its file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <htslib/sam.h>

#include "test_support.h"
#include "utils/alignment_index.h"
#include "utils/hts_checks.h"
#include "utils/hts_handles.h"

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

class AlignmentInputs : public testing::Test {
  protected:
    void SetUp() override {
        testing_support::make_indexed_fasta({{"chr1", kBases}}, path("ref.fa"));
        write_file(path("genes.gtf"), gtf());
        testing_support::make_indexed_bam(alignments(), path("rna.bam"));
        write_file(path("variants.vcf"), variants());
        testing_support::convert_vcf(path("variants.vcf"), path("variants.vcf.gz"), "wz");
        testing_support::convert_vcf(path("variants.vcf"), path("variants.bcf"), "wb");
    }
    std::string path(const std::string& name) const { return dir_.file(name); }
    // A table of the splice sites of the spliced reads, for junctions retention.
    std::string write_sites() const {
        write_file(path("sites.tsv"), "chr1\t1201\t+\tdonor\nchr1\t1501\t+\tacceptor\n");
        return path("sites.tsv");
    }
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

// The lines of a text, as a set: for outputs whose order is not compared.
std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

// The spliced alignments with only their header: the SAM text up to the first record.
std::string header_of(const std::string& sam) { return sam.substr(0, sam.find("\nr0\t") + 1); }

// The SAM text with its records cut to those before the one named `name`.
std::string records_before(const std::string& sam, const std::string& name) {
    return sam.substr(0, sam.find("\n" + name + "\t") + 1);
}

// A CRAM cut at a container boundary (its end-of-file container gone) reads
// without an error; it is refused as truncated by name and on the standard
// input, as a BAM cut at a block boundary is. A SAM stream whose header has no
// @SQ lines says so.
TEST_F(AlignmentInputs, CutCramAndSamWithoutReferencesAreRefusedWithTheirCause) {
    testing_support::make_indexed_cram(alignments(), path("ref.fa"), path("rna.cram"), false);
    const std::string cram_bytes = read_file(path("rna.cram"));
    const std::string cut = path("cut.cram");
    write_file(cut, cram_bytes.substr(0, cram_bytes.size() - 38));
    write_file(cut + ".crai", read_file(path("rna.cram.crai")));
    std::string records;
    std::istringstream sam(alignments());
    for (std::string line; std::getline(sam, line);) {
        if (line[0] != '@') {
            records += line + "\n";
        }
    }
    const std::string cram_cut = ". The file may be truncated or corrupt. (the CRAM end-of-file container is missing: "
                                 "the file is truncated)\n";
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::string stdin_text;
        int status;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"CRAM by name", {"junctions", "extract", "-f", path("ref.fa"), cut}, "", 1,
         "\nError reading alignments from " + cut + cram_cut},
        {"CRAM on the standard input", {"junctions", "extract", "-f", path("ref.fa"), "-"}, read_file(cut), 1,
         "\nError reading alignments from -" + cram_cut},
        {"whole CRAM on the standard input", {"junctions", "extract", "-f", path("ref.fa"), "-"}, cram_bytes, 0,
         "\nOutput file: NA\n"},
        {"BAM on the standard input", {"junctions", "extract", "-"}, read_file(path("rna.bam")), 0,
         "\nOutput file: NA\n"},
        {"SAM without @SQ lines on the standard input", {"junctions", "extract", "-"}, records, 1,
         "\nError reading alignments from -. The file may be truncated or corrupt. (its header has no @SQ lines, "
         "which name the reference sequences its records lie on)\n"},
    };
    for (const auto& row : rows) {
        const auto result = run_quillmar(row.args, row.stdin_text);
        EXPECT_EQ(result.status, row.status) << row.name << "\n" << result.err;
        EXPECT_NE(testing_support::without_htslib_log(result.err).find(row.message), std::string::npos)
            << row.name << ": expected \"" << row.message << "\" in\n" << result.err;
        if (row.status != 0) {
            EXPECT_EQ(result.out, "") << row.name;
        }
    }
}

// Indexes as samtools builds them, over files of every layout: the index
// checks must accept each one, and a region read through it gives what the
// whole file gives.
TEST_F(AlignmentInputs, EveryIndexOfItsOwnFileIsAccepted) {
    std::string two_sequences = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr0\tLN:6000\n@SQ\tSN:chr1\tLN:6000\n"
                                "@SQ\tSN:chr9\tLN:100\n";
    const std::string body = alignments().substr(alignments().find("\nr0\t") + 1);
    two_sequences += body;
    std::string placed_unmapped = body;
    placed_unmapped.insert(0, "u0\t4\tchr1\t1171\t0\t*\t*\t0\t0\tACGT\tIIII\n");
    const std::string unplaced = "u1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\nu2\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n";
    struct Row {
        std::string name;
        std::string sam;
    };
    const std::vector<Row> rows = {
        {"one sequence", alignments()},
        {"sequences without records before and after", two_sequences},
        {"unmapped records placed among the mapped ones", header_of(alignments()) + placed_unmapped},
        {"unplaced records at the end", alignments() + unplaced},
        {"only unplaced records", header_of(alignments()) + unplaced},
        {"no records", header_of(alignments())},
    };
    for (const auto& row : rows) {
        for (const int min_shift : {0, 14}) {
            const std::string kind = min_shift == 0 ? "BAI" : "CSI";
            const std::string bam = path("layout.bam");
            testing_support::make_indexed_bam(row.sam, bam);
            if (min_shift != 0) {
                unlink((bam + ".bai").c_str());
                ASSERT_EQ(sam_index_build(bam.c_str(), min_shift), 0) << row.name;
            }
            const auto whole = run_quillmar({"junctions", "extract", bam});
            const auto region = run_quillmar({"junctions", "extract", "-r", "chr1", bam});
            const auto retention = run_quillmar(
                {"junctions", "retention", write_sites(), bam});
            EXPECT_EQ(whole.status, 0) << row.name << " " << kind << "\n" << whole.err;
            EXPECT_EQ(region.status, 0) << row.name << " " << kind << "\n" << region.err;
            EXPECT_EQ(retention.status, 0) << row.name << " " << kind << "\n" << retention.err;
            EXPECT_EQ(lines_of(region.out), lines_of(whole.out)) << row.name << " " << kind;
            unlink((bam + ".csi").c_str());
        }
    }
}

// The index checks over one alignment file each, beside the index of
// another: each row names the cause the check must give (or its start), an
// empty cause for an index that fits.
TEST_F(AlignmentInputs, IndexOfAnotherFileIsNamedWithItsCause) {
    const std::string full = alignments();
    const std::string padded_header = "@HD\tVN:1.6\tSO:coordinate\n@CO\t" + kBases.substr(0, 3000) +
                                      "\n@SQ\tSN:chr1\tLN:6000\n";
    const std::string padded = padded_header + full.substr(full.find("\nr0\t") + 1);
    const std::string two_sequences = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:6000\n@SQ\tSN:chr2\tLN:10\n" +
                                      full.substr(full.find("\nr0\t") + 1);
    const std::string first_third = records_before(full, "r3000");
    // Every record twice: a file larger than the padded one, so that only
    // where its records start can tell the padded file's index from its own.
    const std::string doubled = full + full.substr(full.find("\nr0\t") + 1);
    // Records of 240 bytes each in BAM (a 7-byte name, one CIGAR operation,
    // 126 bases, an XS tag): 272 of them fill one compressed block exactly,
    // so the index of the first 272 ends at the start of a block of the file
    // that holds more.
    auto fixed_size_records = [](int count) {
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:6000\n";
        for (int i = 0; i < count; ++i) {
            char name[8];
            std::snprintf(name, sizeof(name), "q%05d", i);
            sam += std::string(name) + "\t0\tchr1\t" + std::to_string(1 + i * 5) + "\t60\t126M\t*\t0\t0\t" +
                   kBases.substr(static_cast<size_t>(i) * 5, 126) + "\t*\tXS:A:+\n";
        }
        return sam;
    };
    struct Row {
        std::string name;
        std::string file_sam;
        std::string index_sam;  // the SAM text of the file whose index lies beside it
        std::string cause;      // the start of the cause; empty: the index fits
    };
    const std::vector<Row> rows = {
        {"its own index", full, full, ""},
        {"index of a header-only copy", full, header_of(full),
         "it lists no records on chr1, where the first record of the file lies"},
        {"index with another number of sequences", full, two_sequences,
         "it holds 2 reference sequences where the header of " + path("file.bam") + " has 1"},
        {"index of a longer file with the same header", first_third, full, "it places records of chr1 at byte "},
        {"index of the first records of the file", full, first_third,
         "where it says the records of chr1 end, the file holds "},
        {"index of the first block of records of the file", fixed_size_records(900), fixed_size_records(272),
         "where it says the records of chr1 end, the file holds more of them"},
        {"index of a file with a longer header", doubled, padded,
         "where it places the first record of chr1, the file holds "},
        {"index of a file with a shorter header", padded, full,
         "it places the first record of chr1 inside the header of the file"},
    };
    for (const auto& row : rows) {
        const std::string bam = path("file.bam");
        const std::string other = path("other.bam");
        testing_support::make_indexed_bam(row.index_sam, other);
        testing_support::make_indexed_bam(row.file_sam, bam);
        write_file(bam + ".bai", read_file(other + ".bai"));
        const HtsFilePtr file(hts_open(bam.c_str(), "r"));
        ASSERT_TRUE(file) << row.name;
        const HtsIdxPtr index(sam_index_load(file.get(), bam.c_str()));
        ASSERT_TRUE(index) << row.name;
        const std::string cause = index_misfit(bam, index.get());
        if (row.cause.empty()) {
            EXPECT_EQ(cause, "") << row.name;
        } else {
            EXPECT_EQ(cause.substr(0, row.cause.size()), row.cause) << row.name << ": " << cause;
        }
    }
}

// Where each BGZF block of a file starts: the chain of block sizes (BSIZE,
// the 16-bit field at bytes 16 and 17 of a block, is its length less one).
std::vector<size_t> bgzf_block_starts(const std::string& bytes) {
    std::vector<size_t> starts;
    for (size_t at = 0; at + 18 <= bytes.size();) {
        starts.push_back(at);
        at += (static_cast<unsigned char>(bytes[at + 16]) | static_cast<unsigned char>(bytes[at + 17]) << 8) + 1;
    }
    return starts;
}

// A BAM damaged inside one compressed block, beside its own index: the index
// checks find nothing against the index (the damage is the reader's to
// report), and the command says the file is damaged.
TEST_F(AlignmentInputs, DamageToTheFileIsNotBlamedOnItsIndex) {
    const std::string bytes = read_file(path("rna.bam"));
    const std::vector<size_t> starts = bgzf_block_starts(bytes);
    ASSERT_GE(starts.size(), 4u);  // header, at least two blocks of records, end-of-file block
    struct Row {
        std::string name;
        size_t block;  // the block whose compressed data is damaged
    };
    const std::vector<Row> rows = {
        {"first block of records", 1},
        {"a block in the middle", starts.size() / 2},
        {"last block of records", starts.size() - 2},
    };
    for (const auto& row : rows) {
        std::string damaged = bytes;
        for (size_t i = starts[row.block] + 30; i < starts[row.block] + 60; ++i) {
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
        }
        const std::string bam = path("damaged.bam");
        write_file(bam, damaged);
        write_file(bam + ".bai", read_file(path("rna.bam.bai")));
        const HtsFilePtr file(hts_open(bam.c_str(), "r"));
        ASSERT_TRUE(file) << row.name;
        const HtsIdxPtr index(sam_index_load(file.get(), bam.c_str()));
        ASSERT_TRUE(index) << row.name;
        EXPECT_EQ(index_misfit(bam, index.get()), "") << row.name;
        const auto result = run_quillmar({"junctions", "extract", "-r", "chr1", bam});
        EXPECT_EQ(result.status, 1) << row.name;
        EXPECT_NE(result.err.find("Error reading alignments from " + bam + ". The file may be truncated or corrupt."),
                  std::string::npos)
            << row.name << "\n" << result.err;
    }
}

// Only a regular file can be read through an index; anything else is named
// for what it is, before anything opens it (a FIFO without a writer would
// block the opening).
TEST(RegularFileCheck, NamesWhatAPathIsInstead) {
    testing_support::TempDir dir;
    const std::string regular = dir.file("file.bam");
    write_file(regular, "x");
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Row {
        std::string name;
        std::string path;
        std::string kind;
    };
    const std::vector<Row> rows = {
        {"regular file", regular, ""},
        {"missing file", dir.file("missing"), ""},
        {"named pipe", pipe, "a named pipe (FIFO)"},
        {"character device", "/dev/null", "a character device"},
        {"directory", dir.path(), "a directory"},
        {"standard input", "-", "the standard input"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(non_regular_file_kind(row.path), row.kind) << row.name;
        if (row.kind.empty()) {
            EXPECT_EQ(not_regular_file_message(row.path), "") << row.name;
            EXPECT_NO_THROW(require_regular_file(row.path)) << row.name;
        } else {
            const std::string message = row.path + " is " + row.kind +
                                        ", but it must be an indexed regular file: it is read more than once and "
                                        "from any position, which only a regular file allows.\n";
            EXPECT_EQ(not_regular_file_message(row.path), message) << row.name;
            try {
                require_regular_file(row.path);
                ADD_FAILURE() << row.name << " passed";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), message) << row.name;
            }
        }
    }
}

}  // namespace
