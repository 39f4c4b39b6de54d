/*
 * Gathers the small helpers that the program's commands share: sequence and region text, number
 * parsing, output streams and failure handling. Numbers are read either leniently through strtol
 * or strictly through parse_whole_number, on which the option readers build. Failures travel as
 * exceptions: those raised inside the work given to run_guarded, for instance by require_written,
 * end there as an exit status.
 */
#include "utils/common.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace common {

std::string create_region_string(const char* chr, int start, int end) {
    if (chr == nullptr) {
        return "";
    }
    return std::string(chr) + ":" + std::to_string(start) + "-" + std::to_string(end);
}

std::string rev_comp(std::string s1) {
    std::string result;
    result.reserve(s1.size());
    // Walking backwards while complementing gives both steps in one pass: "AACG" becomes "CGTT".
    // Lower-case bases fall to the default and become N.
    for (auto it = s1.rbegin(); it != s1.rend(); ++it) {
        switch (*it) {
            case 'A': result += 'T'; break;
            case 'T': result += 'A'; break;
            case 'C': result += 'G'; break;
            case 'G': result += 'C'; break;
            default: result += 'N'; break;
        }
    }
    return result;
}

void unquote(std::string& s1) {
    // A lone quote both begins and ends the text; it is removed once, leaving "".
    if (!s1.empty() && s1.front() == '"' && s1.back() == '"') {
        s1.erase(0, 1);
        if (!s1.empty()) {
            s1.erase(s1.size() - 1);
        }
    }
}

bool file_exists(const std::string& file) {
    struct stat info;
    return stat(file.c_str(), &info) == 0;
}

uint32_t coordinate_diff(CHRPOS pos1, CHRPOS pos2) {
    // The smaller value is subtracted from the larger because the type is unsigned: 5 - 8 would
    // wrap to 4294967293.
    return pos1 > pos2 ? pos1 - pos2 : pos2 - pos1;
}

void copy_stream(const std::ostream& source, std::ostream& dest) {
    dest.copyfmt(source);
    dest.basic_ios<char>::rdbuf(source.rdbuf());
    // Setting the buffer resets the error state, so source's state has to be copied last. The
    // buffer is shared, not owned, and must outlive dest's use of it.
    dest.clear(source.rdstate());
}

bool is_standard_output(const std::string& path) { return path == "NA" || path == "-"; }

void require_written(const std::ostream& out, const std::string& path) {
    // The state shows only failures already met, so buffered text must be flushed before this call
    // to be covered.
    if (!out) {
        throw std::runtime_error("Unable to write to " +
                                 (is_standard_output(path) ? std::string("the standard output") : path) + "\n");
    }
}

uint32_t parse_uint32(const char* text) {
    return static_cast<uint32_t>(strtol(text, nullptr, 10));
}

int32_t parse_int32(const char* text) {
    return static_cast<int32_t>(strtol(text, nullptr, 10));
}

bool parse_whole_number(std::string_view text, uint64_t max, uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests number * 10 + digit > max without overflowing. With max 2147483647 and number
        // 214748364, digit 7 gives the limit 214748364 and passes; digit 8 gives 214748363 and is
        // refused.
        if (number > (max - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
    }
    // Written only on success, so a refused text leaves the caller's value untouched.
    value = number;
    return true;
}

std::string_view line_content(std::string_view line, bool first_line) {
    if (first_line && line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        line.remove_prefix(kByteOrderMark.size());
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool parse_option_number(const char* program, char option, const char* text, uint32_t& value) {
    uint64_t number = 0;
    if (!parse_whole_number(text, kMaxOptionNumber, number)) {
        std::cerr << "\n" << program << ": option -" << option << " needs a whole number from 0 to " << kMaxOptionNumber
                  << ", not '" << text << "'\n";
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

uint32_t option_number(const char* program, char option, const char* text, const std::function<void()>& reject) {
    uint32_t value = 0;
    if (!parse_option_number(program, option, text, value)) {
        reject();
        // Reached only if reject returns; throwing keeps the 0 from being used as the option's
        // value.
        throw std::logic_error("a rejected option value did not end the option parsing");
    }
    return value;
}

int run_guarded(const std::function<void()>& work,
                const std::function<void(const std::string&)>& report_failure) {
    try {
        work();
        return 0;
    } catch (const cmdline_help_exception& help) {
        std::cerr << help.what();
        return 0;
    } catch (const std::exception& failure) {
        report_failure(failure.what());
        return 1;
    } catch (...) {
        report_failure("Unexpected error.");
        return 1;
    }
}

}  // namespace common
