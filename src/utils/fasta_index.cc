#include "utils/fasta_index.h"

#include <htslib/hfile.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "utils/common.h"

namespace {

struct HFileCloser {
    void operator()(hFILE* f) const {
        if (f) hclose_abruptly(f);
    }
};
using HFilePtr = std::unique_ptr<hFILE, HFileCloser>;

// htslib takes the name up to the first white space and the numbers after it
// separated by any white space; the fields are split the same way here.
std::vector<std::string> split_at_space(const std::string& line) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const size_t begin = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > begin) fields.emplace_back(line, begin, i - begin);
    }
    return fields;
}

// Where fai_load reads the index of fasta_path: "<path>.fai", or the part
// after "##idx##" when the caller names the index that way.
std::string index_path_of(const std::string& fasta_path) {
    const std::string delimiter = HTS_IDX_DELIM;
    const size_t at = fasta_path.find(delimiter);
    return at == std::string::npos ? fasta_path + ".fai" : fasta_path.substr(at + delimiter.size());
}

std::string fasta_path_of(const std::string& fasta_path) {
    return fasta_path.substr(0, fasta_path.find(HTS_IDX_DELIM));
}

bool read_line(hFILE* file, std::string& line) {
    line.clear();
    char buffer[4096];
    ssize_t got;
    while ((got = hgetln(buffer, sizeof buffer, file)) > 0) {
        line.append(buffer, static_cast<size_t>(got));
        if (line.back() == '\n') break;
    }
    return got >= 0 && !line.empty();
}

}  // namespace

namespace common {

std::string fasta_index_line_fault(const std::string& line) {
    const std::vector<std::string> fields = split_at_space(line);
    if (fields.size() < 5) {
        return "it has fewer than 5 columns";
    }
    // Columns 2 to 5: sequence length, offset of its first base, bases per
    // line and bytes per line (the bases and the line end).
    uint64_t numbers[4];
    static const uint64_t limits[4] = {INT64_MAX, INT64_MAX, INT_MAX, INT_MAX};
    for (int i = 0; i < 4; ++i) {
        // A sign is refused: htslib would wrap a negative offset into a huge one.
        if (!parse_whole_number(fields[i + 1], limits[i], numbers[i])) {
            return "column " + std::to_string(i + 2) + " is not a whole number";
        }
    }
    const uint64_t length = numbers[0], bases_per_line = numbers[2], bytes_per_line = numbers[3];
    if (bases_per_line == 0) {
        return "the bases per line (column 4) are 0";
    }
    if (bytes_per_line == 0) {
        return "the bytes per line (column 5) are 0";
    }
    if (bytes_per_line < bases_per_line) {
        return "the bytes per line (column 5) are fewer than the bases per line (column 4)";
    }
    // One line may end the file without a line end; a sequence of several
    // lines needs at least one byte between them.
    if (bytes_per_line == bases_per_line && length > bases_per_line) {
        return "the bytes per line (column 5) leave no room for the line end of a sequence longer than one line";
    }
    return "";
}

FaidxPtr load_fasta_index(const std::string& fasta_path) {
    FaidxPtr index(fai_load(fasta_path.c_str()));
    if (!index) {
        return index;
    }
    const std::string index_path = index_path_of(fasta_path);
    HFilePtr file(hopen(index_path.c_str(), "r"));
    if (!file) {
        // htslib read it a moment ago; without the text there is nothing to check.
        return index;
    }
    std::string line;
    for (long number = 1; read_line(file.get(), line); ++number) {
        const std::string fault = fasta_index_line_fault(line);
        if (!fault.empty()) {
            const std::string fasta = fasta_path_of(fasta_path);
            const std::vector<std::string> fields = split_at_space(line);
            throw std::runtime_error("The FASTA index " + index_path + " of the reference " + fasta +
                                     " is invalid: at line " + std::to_string(number) +
                                     (fields.empty() ? "" : " (" + fields[0] + ")") + " " + fault +
                                     ". Rebuild it with `samtools faidx " + fasta + "`.");
        }
    }
    return index;
}

}  // namespace common
