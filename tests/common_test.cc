/*
 * Pins the exact results of small helpers in namespace common, from number formatting and parsing
 * to the guard that turns exceptions into exit codes. Several tests run a table of inputs and
 * expected outputs and stream the input into the failure message, so a broken row can be told from
 * its neighbours. The tests share no state and can run in whatever order.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/common.h"

namespace {

TEST(NumToStr, IntegersAndSixSignificantDigits) {
    EXPECT_EQ(common::num_to_str<uint32_t>(0), "0");
    EXPECT_EQ(common::num_to_str<uint32_t>(4294967295u), "4294967295");
    // Six significant digits decide the form: 123456 still fits and stays plain, while 1234567
    // needs seven and becomes 1.23457e+06.
    const std::vector<std::pair<double, std::string>> doubles = {
        {0.5, "0.5"}, {1.0, "1"}, {0.1234567, "0.123457"}, {0.00001, "1e-05"},
        {1234567.0, "1.23457e+06"}, {123456.0, "123456"}};
    for (const auto& row : doubles) {
        EXPECT_EQ(common::num_to_str<double>(row.first), row.second) << row.first;
    }
}

TEST(CreateRegionString, WritesNumbersUnchanged) {
    EXPECT_EQ(common::create_region_string("chr1", 5, 5), "chr1:5-5");
    EXPECT_EQ(common::create_region_string("chr1", -1, 3), "chr1:-1-3");
    EXPECT_EQ(common::create_region_string(nullptr, 1, 2), "");
}

TEST(RevComp, ComplementsOnlyUpperCaseBases) {
    // ACGTN reads backwards as NTGCA, whose complement is NACGT. Lower case bases are not folded
    // to upper case but come out as N.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ACGTN", "NACGT"}, {"acgt", "NNNN"}, {"AG", "CT"}, {"", ""}};
    for (const auto& row : cases) {
        EXPECT_EQ(common::rev_comp(row.first), row.second) << row.first;
    }
}

TEST(Unquote, RemovesOnlyAMatchingPair) {
    // A lone quote is both first and last character, so it counts as a pair and leaves an empty
    // string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"abc\"", "abc"}, {"\"\"", ""}, {"\"abc", "\"abc"}, {"abc\"", "abc\""},
        {"\"", ""}, {"", ""}, {"abc", "abc"}};
    for (const auto& row : cases) {
        std::string text = row.first;
        common::unquote(text);
        EXPECT_EQ(text, row.second) << row.first;
    }
}

TEST(CoordinateDiff, IsSymmetric) {
    EXPECT_EQ(common::coordinate_diff(10, 3), 7u);
    EXPECT_EQ(common::coordinate_diff(3, 10), 7u);
    // The result is unsigned, so the smaller value has to be taken from the larger; 3 - 10 would
    // wrap to 4294967289.
    EXPECT_EQ(common::coordinate_diff(0, 4294967295u), 4294967295u);
}

TEST(FileExists, FilesAndDirectoriesCount) {
    EXPECT_TRUE(common::file_exists("/"));
    EXPECT_FALSE(common::file_exists("/no/such/path/at/all"));
}

TEST(ParseInteger, FollowsStrtolWithoutRangeChecks) {
    EXPECT_EQ(common::parse_uint32("-1"), 4294967295u);
    EXPECT_EQ(common::parse_uint32("abc"), 0u);
    EXPECT_EQ(common::parse_uint32("  12xyz"), 12u);
    EXPECT_EQ(common::parse_int32("-7"), -7);
}

TEST(ParseOptionNumber, WholeNumbersInRangeOnly) {
    struct Row {
        const char* text;
        bool accepted;
        uint32_t value;
    };
    const std::vector<Row> rows = {
        {"0", true, 0},          {"8", true, 8},         {"007", true, 7},
        {"2147483647", true, 2147483647u},
        {"2147483648", false, 0}, {"4294967295", false, 0}, {"99999999999999999999999", false, 0},
        {"-1", false, 0},        {"+5", false, 0},       {" 5", false, 0},
        {"5 ", false, 0},        {"5x", false, 0},       {"foo", false, 0},
        {"", false, 0},          {"1e3", false, 0},      {"2.5", false, 0},
    };
    for (const auto& row : rows) {
        // A value no row expects, so a refused text is shown to leave the caller's variable
        // untouched.
        uint32_t value = 12345;
        testing::internal::CaptureStderr();
        const bool accepted = common::parse_option_number("extract", 'a', row.text, value);
        const std::string complaint = testing::internal::GetCapturedStderr();
        EXPECT_EQ(accepted, row.accepted) << row.text;
        EXPECT_EQ(value, row.accepted ? row.value : 12345u) << row.text;
        EXPECT_EQ(complaint, row.accepted ? ""
                                          : "\nextract: option -a needs a whole number from 0 to 2147483647, not '" +
                                                std::string(row.text) + "'\n")
            << row.text;
    }
}

TEST(ParseWholeNumber, DigitsOnlyUpToTheLimit) {
    struct Row {
        std::string text;
        uint64_t max;
        bool accepted;
        uint64_t value;
    };
    // The last two rows sit on the 64-bit edge: 18446744073709551615 equals the limit and is read,
    // one more must be refused instead of wrapping to 0.
    const std::vector<Row> rows = {
        {"0", 10, true, 0},   {"10", 10, true, 10},  {"11", 10, false, 0}, {"", 10, false, 0},
        {"-1", 10, false, 0}, {"+1", 10, false, 0},  {" 1", 10, false, 0}, {"1\xa3", 10, false, 0},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, 0},
    };
    for (const auto& row : rows) {
        uint64_t value = 0;
        EXPECT_EQ(common::parse_whole_number(row.text, row.max, value), row.accepted) << row.text;
        EXPECT_EQ(value, row.value) << row.text;
    }
}

TEST(CopyStream, WritesGoWhereTheSourceWrites) {
    std::ostringstream source;
    // A stream built on a null buffer starts in a bad state and drops writes, so copy_stream has
    // to give it the source's buffer and a good state, or "b" would be lost.
    std::ostream alias(nullptr);
    common::copy_stream(source, alias);
    source << "a";
    alias << "b";
    source << "c";
    EXPECT_EQ(source.str(), "abc");
}

TEST(RunGuarded, HelpIsSuccessAndOtherFailuresAreReported) {
    std::string reported;
    auto report = [&](const std::string& message) { reported = message; };
    EXPECT_EQ(common::run_guarded([] {}, report), 0);
    EXPECT_EQ(common::run_guarded([] { throw common::cmdline_help_exception(""); }, report), 0);
    EXPECT_EQ(common::run_guarded([] { throw std::runtime_error("bad"); }, report), 1);
    EXPECT_EQ(reported, "bad");
    // std::out_of_range derives from std::logic_error, so a guard that caught only
    // std::runtime_error would let it through.
    EXPECT_EQ(common::run_guarded([] { throw std::out_of_range("range"); }, report), 1);
    EXPECT_EQ(reported, "range");
}

}  // namespace
