#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <htslib/faidx.h>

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

// The .fai htslib builds for the sequences written at the given line width.
std::string index_text_at_width(const TempDir& dir, const std::vector<std::pair<std::string, size_t>>& sequences,
                                size_t width) {
    const std::string path = dir.file("width" + std::to_string(width) + ".fa");
    std::string text;
    for (const auto& sequence : sequences) {
        text += ">" + sequence.first + "\n";
        for (size_t i = 0; i < sequence.second; i += width) {
            text += std::string(std::min(width, sequence.second - i), 'A') + "\n";
        }
    }
    write_file(path, text);
    if (fai_build(path.c_str()) != 0) {
        throw std::runtime_error("cannot index " + path);
    }
    return testing_support::read_file(path + ".fai");
}

// An index left from another line width of the same sequences: every
// sequence lies within the data, only the line ends are elsewhere. Each
// sequence's layout is checked (the first's and a later one's), plain and
// BGZF, for a narrower and a wider width; the index of the file passes.
TEST(LoadFastaIndex, RefusesAnIndexBuiltForAnotherLineWidth) {
    TempDir dir;
    const std::vector<std::pair<std::string, size_t>> sequences = {{"chr1", 1000}, {"chr2", 130}};
    for (const bool bgzf : {false, true}) {
        const std::string fasta = dir.file(bgzf ? "ref.fa.gz" : "ref.fa");
        testing_support::make_indexed_fasta({{"chr1", std::string(1000, 'A')}, {"chr2", std::string(130, 'A')}},
                                            fasta, bgzf);
        const std::string fresh = testing_support::read_file(fasta + ".fai");
        std::string second_narrower = fresh;
        second_narrower.replace(second_narrower.rfind("\t60\t61"), 6, "\t50\t51");
        const std::vector<std::pair<std::string, std::string>> rows = {
            {index_text_at_width(dir, sequences, 50), "line 1 (chr1)"},
            {index_text_at_width(dir, sequences, 70), "line 1 (chr1)"},
            {second_narrower, "line 2 (chr2)"},
            {fresh, ""},
        };
        for (const auto& row : rows) {
            write_file(fasta + ".fai", row.first);
            try {
                common::load_fasta_index(fasta);
                EXPECT_EQ(row.second, "") << row.first << " bgzf " << bgzf;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()),
                          "The FASTA index " + fasta + ".fai does not fit the reference " + fasta + ": at " +
                              row.second + " the FASTA has no line end where the index puts one; the index was built "
                              "for another line width or another file. Rebuild the index with `samtools faidx " +
                              fasta + "`.\n")
                    << row.first << " bgzf " << bgzf;
            }
        }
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
