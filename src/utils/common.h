#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

typedef uint32_t CHRPOS;

namespace common {

// A help request (-h). Carries the usage text, or nothing when the command
// printed its usage itself; the entry function prints it and exits with 0.
class cmdline_help_exception : public std::runtime_error {
  public:
    explicit cmdline_help_exception(const std::string& message) : std::runtime_error(message) {}
    virtual ~cmdline_help_exception() = default;
};

// Plain decimal for integers; six significant digits ("%g") for doubles.
template <typename T>
std::string num_to_str(T num) {
    if constexpr (std::is_integral_v<T>) {
        // Same text as the stream gives, without building a stream per number.
        return std::to_string(num);
    } else {
        std::stringstream ss;
        ss << num;
        return ss.str();
    }
}

// Appends an integer in plain decimal, the text num_to_str gives ("-" first
// when negative).
template <typename T>
void append_decimal(std::string& text, T number) {
    static_assert(std::is_integral_v<T>, "append_decimal takes integers");
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), number).ptr;
    text.append(digits, end);
}

// "chr:start-end" with the numbers as given; empty when chr is null.
std::string create_region_string(const char* chr, int start, int end);

// Reverse complement; every byte other than A, C, G, T becomes N.
std::string rev_comp(std::string s1);

// Removes one double quote from each end when the text is quoted.
void unquote(std::string& s1);

bool file_exists(const std::string& file);

uint32_t coordinate_diff(CHRPOS pos1, CHRPOS pos2);

// Makes dest write wherever source writes (a file or the standard output).
void copy_stream(const std::ostream& source, std::ostream& dest);

// An output path that stands for the standard output: "NA" (no path given)
// or "-", as the field's other tools take it.
bool is_standard_output(const std::string& path);

// Throws "Unable to write to <path>" (or "... the standard output" for a
// path that stands for it) when out has failed: a full disk or a closed pipe
// must not pass for a complete output.
void require_written(const std::ostream& out, const std::string& path);

// Low 32 bits of strtol(text, base 10): no range check, "abc" gives 0.
uint32_t parse_uint32(const char* text);
int32_t parse_int32(const char* text);

// Reads text as decimal digits only (no sign, no space, nothing after them),
// at most max; false for anything else, the empty text included.
bool parse_whole_number(std::string_view text, uint64_t max, uint64_t& value);

// The UTF-8 byte-order mark (EF BB BF) that some editors write before a text.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A line of a text table as its fields see it: without the carriage return
// of a Windows line end and, on the first line, without the UTF-8 byte-order
// mark that some editors put before the text. Either would otherwise stick
// to a field (a file name, a contig) and name nothing that exists.
std::string_view line_content(std::string_view line, bool first_line);

// The largest value of a numeric option (lengths, distances, windows, depths):
// htslib's positions stay below 2^31, so no larger value means anything, and
// a position plus such a value still fits in 32 bits.
constexpr uint32_t kMaxOptionNumber = 2147483647;

// Reads the value of numeric option -<option> of the sub-command `program`:
// decimal digits only, from 0 to kMaxOptionNumber. Anything else ("-1",
// "foo", "5k", "", a value past the limit) writes a complaint in the option
// scanner's manner to standard error and gives false: the caller then fails
// its parsing as it does for a rejected option.
bool parse_option_number(const char* program, char option, const char* text, uint32_t& value);

// The value of numeric option -<option>, read as parse_option_number reads
// it; a value it refuses calls reject, which throws the command's parse
// failure (the one it raises for a rejected option).
uint32_t option_number(const char* program, char option, const char* text, const std::function<void()>& reject);

// The guarded block every command entry function runs its work in. A help
// request prints its message and gives 0; any other exception is handed to
// report_failure (the command's message layout) and gives 1.
int run_guarded(const std::function<void()>& work,
                const std::function<void(const std::string&)>& report_failure);

}  // namespace common
