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

// htslib indexes a FASTA whose lines hold blanks (counting only the bases)
// but reads a stretch by its place in the lines, shifted by each blank. Such
// a sequence is named for what is wrong with the FASTA, not for a line width;
// a caller that lists them is refused only for the sequences it reads.
TEST(LoadFastaIndex, SequencesWhoseLinesHoldBlanks) {
    struct Row {
        std::string name;
        std::string fasta;
        std::vector<std::string> unreadable;  // listed where the caller asks for the list
    };
    const std::vector<Row> rows = {
        {"blanks inside the lines", ">chr1\nACGT ACGT\nACGT ACGT\nAC\n>chr2\nACGTACGT\nACGT\n", {"chr1"}},
        {"a blank ending each line", ">chr1\nACGTACGT\n>chr2\nACGTACGT \nACGTACGT \nAC\n", {"chr2"}},
        {"a tab in a single line", ">chr1\nACGT\tACGT\n>chr2\nAC\tGT\tAC\n", {"chr1", "chr2"}},
        {"no blank", ">chr1\nACGTACGT\nACGT\n>chr2\nAC\n", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string fasta = dir.file("ref.fa");
        write_file(fasta, row.fasta);
        common::UnreadableSequences unreadable;
        EXPECT_NE(common::load_fasta_index(fasta, &unreadable), nullptr);
        std::vector<std::string> names;
        for (const auto& entry : unreadable) {
            names.push_back(entry.first);
            EXPECT_EQ(entry.second, "The FASTA " + fasta + " cannot be read by position: the lines of its sequence " +
                                        entry.first + " hold blanks or other bytes that are not bases. htslib counts "
                                        "only the bases of a line but finds a base by its place in the line, so the "
                                        "bases it read would be shifted. Remove those bytes from the FASTA and rebuild "
                                        "its index with `samtools faidx " + fasta + "`.\n");
        }
        EXPECT_EQ(names, row.unreadable);
        if (row.unreadable.empty()) {
            EXPECT_NE(common::load_fasta_index(fasta), nullptr);
        } else {
            EXPECT_THROW(common::load_fasta_index(fasta), std::runtime_error);
        }
    }
}

TEST(LoadFastaIndex, NamesAByteOrderMarkAtTheStartOfTheIndex) {
    TempDir dir;
    const std::string fasta = dir.file("ref.fa");
    testing_support::make_indexed_fasta({{"chr1", std::string(100, 'A')}}, fasta);
    write_file(fasta + ".fai", "\xEF\xBB\xBF" + testing_support::read_file(fasta + ".fai"));
    try {
        common::load_fasta_index(fasta);
        ADD_FAILURE() << "index with a byte-order mark accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "The FASTA index " + fasta + ".fai of the reference " + fasta +
                                             " begins with a byte-order mark (bytes EF BB BF), which htslib reads as "
                                             "part of the first sequence name. Rebuild it with `samtools faidx " +
                                             fasta + "`.\n");
    }
}

}  // namespace
