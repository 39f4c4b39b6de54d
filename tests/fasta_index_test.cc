#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/fasta_index.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

TEST(FastaIndexLineFault, RefusesLayoutsNoFastaHas) {
    const std::string no_line_end =
        "the bytes per line (column 5) leave no room for the line end of a sequence longer than one line";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"chr1\t11\t10\t8\t9\n", ""},
        {"chr1\t6\t4\t4\t6\r\n", ""},               // CRLF line ends
        {"chr1\t6\t3\t6\t6", ""},                   // a single line needs no line end
        {"q\t4\t3\t4\t5\t10\n", ""},                // FASTQ index: quality offset after
        {"chr1 11  10 8\t9\n", ""},                 // any white space separates, as for htslib
        {"chr1\t5000\t6\t0\t61\n", "the bases per line (column 4) are 0"},
        {"chr1\t5000\t6\t60\t0\n", "the bytes per line (column 5) are 0"},
        {"empty\t0\t7\t0\t0\n", "the bases per line (column 4) are 0"},
        {"chr1\t5000\t6\t60\t59\n", "the bytes per line (column 5) are fewer than the bases per line (column 4)"},
        {"chr1\t5000\t6\t60\t60\n", no_line_end},
        {"chr1\t-5\t6\t60\t61\n", "column 2 is not a whole number"},
        {"chr1\t5000\t-1\t60\t61\n", "column 3 is not a whole number"},
        {"chr1\t5000\t6\t6x\t61\n", "column 4 is not a whole number"},
        {"chr1\t5000\t6\t60\t2147483648\n", "column 5 is not a whole number"},
        {"chr1\t99999999999999999999\t6\t60\t61\n", "column 2 is not a whole number"},
        {"chr1\t5000\t6\t60\n", "it has fewer than 5 columns"},
        {"\n", "it has fewer than 5 columns"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(common::fasta_index_line_fault(row.first), row.second) << row.first;
    }
}

// Whatever htslib builds must pass the check: CRLF, a last line without its
// end, short and long lines, several sequences.
TEST(LoadFastaIndex, AcceptsTheIndexesHtslibBuilds) {
    TempDir dir;
    const std::vector<std::string> fastas = {
        ">a\nACGTACGT\nACG\n>b\nAC",
        ">a\r\nACGT\r\nAC\r\n",
        ">a\nACGTAC",
        ">a\nA\nC\nG\n>b\nACGTACGTACGT\nA\n",
    };
    for (size_t i = 0; i < fastas.size(); ++i) {
        const std::string path = dir.file("ref" + std::to_string(i) + ".fa");
        write_file(path, fastas[i]);
        EXPECT_NE(common::load_fasta_index(path), nullptr) << fastas[i];
    }
    // BGZF: one block, and several (the size comes from the last one the .gzi lists).
    for (const size_t length : {size_t(100), size_t(300000)}) {
        const std::string path = dir.file("ref" + std::to_string(length) + ".fa.gz");
        testing_support::make_indexed_fasta({{"chr1", std::string(length, 'A')}, {"chr2", "ACGT"}}, path, true);
        EXPECT_NE(common::load_fasta_index(path), nullptr) << length;
    }
    EXPECT_EQ(common::load_fasta_index(dir.file("missing.fa")), nullptr);
}

// An index whose last sequence ends one byte beyond the data, plain or BGZF.
TEST(LoadFastaIndex, RefusesASequencePastTheEndOfTheData) {
    TempDir dir;
    for (const bool bgzf : {false, true}) {
        const std::string fasta = dir.file(bgzf ? "ref.fa.gz" : "ref.fa");
        testing_support::make_indexed_fasta({{"chr1", std::string(100, 'A')}, {"chr2", std::string(130, 'C')}},
                                            fasta, bgzf);
        // chr2 starts at byte 114 and its last base is byte 245 of 247; from 116 on it would be 247.
        write_file(fasta + ".fai", "chr1\t100\t6\t60\t61\nchr2\t130\t116\t60\t61\n");
        try {
            common::load_fasta_index(fasta);
            ADD_FAILURE() << "index past the end accepted, bgzf " << bgzf;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The FASTA index " + fasta + ".fai does not fit the reference " + fasta +
                          ": at line 2 (chr2) the sequence runs past the end of the FASTA, which is cut short or not "
                          "the file the index was built for. Rebuild the index with `samtools faidx " + fasta +
                          "` once the FASTA is complete.\n");
        }
        write_file(fasta + ".fai", "chr1\t100\t6\t60\t61\nchr2\t130\t114\t60\t61\n");
        EXPECT_NE(common::load_fasta_index(fasta), nullptr) << "bgzf " << bgzf;
    }
}

TEST(LoadFastaIndex, NamesTheIndexTheReferenceAndTheLine) {
    TempDir dir;
    const std::string fasta = dir.file("ref.fa");
    testing_support::make_indexed_fasta({{"chr1", std::string(100, 'A')}, {"chr2", std::string(70, 'C')}}, fasta);
    write_file(fasta + ".fai", "chr1\t100\t6\t60\t61\nchr2\t70\t115\t0\t61\n");
    try {
        common::load_fasta_index(fasta);
        ADD_FAILURE() << "index with 0 bases per line accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "The FASTA index " + fasta + ".fai of the reference " + fasta +
                                             " is invalid: at line 2 (chr2) the bases per line (column 4) are 0. "
                                             "Rebuild it with `samtools faidx " + fasta + "`.\n");
    }
}

}  // namespace
