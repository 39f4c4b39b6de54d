#include "utils/fasta_index.h"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "utils/common.h"
#include "utils/hts_checks.h"

namespace {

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

namespace {

struct IndexEntry {
    std::string name;
    uint64_t length = 0, offset = 0, bases_per_line = 0, bytes_per_line = 0;
};

std::string read_entry(const std::string& line, IndexEntry& entry) {
    const std::vector<std::string> fields = split_at_space(line);
    if (!fields.empty()) {
        entry.name = fields[0];
    }
    if (fields.size() < 5) {
        return "it has fewer than 5 columns";
    }
    // Columns 2 to 5: sequence length, offset of its first base, bases per
    // line and bytes per line (the bases and the line end).
    uint64_t* const numbers[4] = {&entry.length, &entry.offset, &entry.bases_per_line, &entry.bytes_per_line};
    static const uint64_t limits[4] = {INT64_MAX, INT64_MAX, INT_MAX, INT_MAX};
    for (int i = 0; i < 4; ++i) {
        // A sign is refused: htslib would wrap a negative offset into a huge one.
        if (!common::parse_whole_number(fields[i + 1], limits[i], *numbers[i])) {
            return "column " + std::to_string(i + 2) + " is not a whole number";
        }
    }
    if (entry.bases_per_line == 0) {
        return "the bases per line (column 4) are 0";
    }
    if (entry.bytes_per_line == 0) {
        return "the bytes per line (column 5) are 0";
    }
    if (entry.bytes_per_line < entry.bases_per_line) {
        return "the bytes per line (column 5) are fewer than the bases per line (column 4)";
    }
    // One line may end the file without a line end; a sequence of several
    // lines needs at least one byte between them.
    if (entry.bytes_per_line == entry.bases_per_line && entry.length > entry.bases_per_line) {
        return "the bytes per line (column 5) leave no room for the line end of a sequence longer than one line";
    }
    return "";
}

bool read_uint64_le(hFILE* file, uint64_t& value) {
    unsigned char bytes[8];
    if (hread(file, bytes, 8) != 8) {
        return false;
    }
    value = 0;
    for (int i = 7; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return true;
}

// The bytes a FASTA holds once decompressed, or -1 when that cannot be told
// (a remote file, a read failure). For BGZF the .gzi gives the start of the
// last block, and only that block is read.
int64_t fasta_data_size(const std::string& fasta) {
    BgzfPtr data(bgzf_open(fasta.c_str(), "r"));
    if (!data) {
        return -1;
    }
    const int compression = bgzf_compression(data.get());
    if (compression == no_compression) {
        struct stat info;
        return stat(fasta.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
    }
    if (compression != bgzf) {
        return -1;
    }
    HFilePtr gzi(hopen((fasta + ".gzi").c_str(), "r"));
    uint64_t blocks = 0, compressed = 0, uncompressed = 0;
    if (!gzi || !read_uint64_le(gzi.get(), blocks)) {
        return -1;
    }
    if (blocks > 0 && (hseek(gzi.get(), static_cast<off_t>(8 + (blocks - 1) * 16), SEEK_SET) < 0 ||
                       !read_uint64_le(gzi.get(), compressed) || !read_uint64_le(gzi.get(), uncompressed))) {
        return -1;
    }
    if (compressed >= (uint64_t(1) << 47) || bgzf_seek(data.get(), static_cast<int64_t>(compressed << 16), SEEK_SET) < 0) {
        return -1;
    }
    std::vector<char> buffer(1 << 16);
    int64_t size = static_cast<int64_t>(uncompressed);
    ssize_t got;
    while ((got = bgzf_read(data.get(), buffer.data(), buffer.size())) > 0) {
        size += got;
    }
    return got < 0 ? -1 : size;
}

// True when the last base of the entry's sequence lies at or after size.
bool runs_past(const IndexEntry& entry, uint64_t size) {
    if (entry.length == 0) {
        return false;
    }
    const uint64_t lines = (entry.length - 1) / entry.bases_per_line;
    const uint64_t in_last_line = (entry.length - 1) % entry.bases_per_line;
    if (entry.offset >= size) {
        return true;
    }
    const uint64_t room = size - entry.offset;
    return lines > room / entry.bytes_per_line || lines * entry.bytes_per_line + in_last_line >= room;
}

// Bytes of a FASTA's data (decompressed, for BGZF through its .gzi) read at
// given offsets, a few at a time. The sequences come in the order of their
// offsets: one read of a window serves the checks of every sequence within it
// (a seek of a buffered reader would read its buffer again for each).
class FastaBytes {
  public:
    explicit FastaBytes(const std::string& fasta) {
        data_.reset(bgzf_open(fasta.c_str(), "r"));
        if (!data_) {
            return;
        }
        if (bgzf_compression(data_.get()) == no_compression) {
            data_.reset();
            plain_ = open(fasta.c_str(), O_RDONLY);
            return;
        }
        // Without the .gzi there is no cheap way to a given offset; the bytes
        // are then not checked.
        if (bgzf_compression(data_.get()) != bgzf || bgzf_index_load(data_.get(), fasta.c_str(), ".gzi") != 0) {
            data_.reset();
        }
    }
    ~FastaBytes() {
        if (plain_ >= 0) {
            close(plain_);
        }
    }
    FastaBytes(const FastaBytes&) = delete;
    FastaBytes& operator=(const FastaBytes&) = delete;

    bool usable() const { return plain_ >= 0 || data_ != nullptr; }

    // The count bytes at offset, fewer at the end of the data; false when
    // they cannot be read.
    bool read(uint64_t offset, size_t count, std::string& bytes) {
        const bool in_window = !window_.empty() && offset >= window_start_ &&
                               offset - window_start_ + count <= window_.size();
        if (!in_window && !fill_window(offset, std::max(count, kWindowBytes))) {
            return false;
        }
        const size_t from = static_cast<size_t>(offset - window_start_);
        bytes.assign(window_, std::min(from, window_.size()), count);
        return true;
    }

  private:
    bool fill_window(uint64_t offset, size_t size) {
        window_.assign(size, '\0');
        ssize_t got = -1;
        if (plain_ >= 0) {
            got = pread(plain_, &window_[0], size, static_cast<off_t>(offset));
        } else if (bgzf_useek(data_.get(), static_cast<off_t>(offset), SEEK_SET) == 0) {
            got = bgzf_read(data_.get(), &window_[0], size);
        }
        if (got < 0) {
            window_.clear();
            return false;
        }
        window_.resize(static_cast<size_t>(got));
        window_start_ = offset;
        return true;
    }

    static constexpr size_t kWindowBytes = 1 << 16;
    BgzfPtr data_;
    int plain_ = -1;
    std::string window_;
    uint64_t window_start_ = 0;
};

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Whether the first line of the entry's sequence holds a byte that is
// neither a base (htslib counts printable bytes only) nor a line end.
bool first_line_holds_non_bases(const IndexEntry& entry, FastaBytes& data) {
    std::string bytes;
    const size_t line_bytes = static_cast<size_t>(std::min<uint64_t>(entry.bytes_per_line, 1 << 16));
    if (entry.length == 0 || !data.read(entry.offset, line_bytes, bytes)) {
        return false;
    }
    for (const char c : bytes) {
        if (is_line_end(c)) {
            break;
        }
        if (!std::isgraph(static_cast<unsigned char>(c))) {
            return true;
        }
    }
    return false;
}

// Whether the FASTA has line ends where the index puts them: after the first
// line of a sequence of several lines, and right after its last base. An
// index built for another line width of the same sequences passes every
// other check and sends each fetch to the wrong bytes.
bool line_ends_fit(const IndexEntry& entry, FastaBytes& data) {
    if (entry.length == 0) {
        return true;
    }
    std::string bytes;
    if (entry.length > entry.bases_per_line) {
        // The first line's last base, then its line end (of an index's
        // implausibly long line end, only the start).
        const uint64_t ending = entry.bytes_per_line - entry.bases_per_line;
        const size_t checked = static_cast<size_t>(std::min<uint64_t>(ending, 16));
        if (!data.read(entry.offset + entry.bases_per_line - 1, checked + 1, bytes)) {
            return true;
        }
        if (bytes.size() != checked + 1 || is_line_end(bytes[0]) || bytes[0] == '>' ||
            (checked == ending && bytes.back() != '\n')) {
            return false;
        }
        for (size_t i = 1; i <= checked; ++i) {
            if (!is_line_end(bytes[i])) {
                return false;
            }
        }
    }
    const uint64_t last_base = entry.offset + (entry.length - 1) / entry.bases_per_line * entry.bytes_per_line +
                               (entry.length - 1) % entry.bases_per_line;
    if (!data.read(last_base, 2, bytes)) {
        return true;
    }
    // The last line may end the file without a line end.
    return !bytes.empty() && !is_line_end(bytes[0]) && bytes[0] != '>' && (bytes.size() == 1 || is_line_end(bytes[1]));
}

}  // namespace

namespace common {

std::string fasta_index_line_fault(const std::string& line) {
    IndexEntry entry;
    return read_entry(line, entry);
}

FaidxPtr load_fasta_index(const std::string& fasta, UnreadableSequences* unreadable) {
    // fai_load reads (or builds) the index beside the FASTA.
    const std::string index_path = fasta + ".fai";
    for (const std::string& path : {fasta, index_path, fasta + ".gzi"}) {
        require_regular_file(path);
    }
    FaidxPtr index(fai_load(fasta.c_str()));
    if (!index) {
        return index;
    }
    HFilePtr file(hopen(index_path.c_str(), "r"));
    if (!file) {
        // htslib read it a moment ago; without the text there is nothing to check.
        return index;
    }
    const int64_t data_size = fasta_data_size(fasta);
    FastaBytes data(fasta);
    std::string line;
    for (long number = 1; read_line(file.get(), line); ++number) {
        if (number == 1 && line.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
            throw std::runtime_error("The FASTA index " + index_path + " of the reference " + fasta +
                                     " begins with a byte-order mark (bytes EF BB BF), which htslib reads as part "
                                     "of the first sequence name. Rebuild it with `samtools faidx " + fasta +
                                     "`.\n");
        }
        IndexEntry entry;
        const std::string fault = read_entry(line, entry);
        const std::string where =
            " at line " + std::to_string(number) + (entry.name.empty() ? "" : " (" + entry.name + ")");
        if (!fault.empty()) {
            throw std::runtime_error("The FASTA index " + index_path + " of the reference " + fasta + " is invalid:" +
                                     where + " " + fault + ". Rebuild it with `samtools faidx " + fasta + "`.\n");
        }
        // htslib would seek past the data (and abort inside the BGZF reader).
        if (data_size >= 0 && runs_past(entry, static_cast<uint64_t>(data_size))) {
            throw std::runtime_error("The FASTA index " + index_path + " does not fit the reference " + fasta + ":" +
                                     where + " the sequence runs past the end of the FASTA, which is cut short or "
                                     "not the file the index was built for. Rebuild the index with `samtools faidx " +
                                     fasta + "` once the FASTA is complete.\n");
        }
        if (data.usable() && !line_ends_fit(entry, data)) {
            if (!first_line_holds_non_bases(entry, data)) {
                throw std::runtime_error(
                    "The FASTA index " + index_path + " does not fit the reference " + fasta + ":" + where +
                    " the FASTA has no line end where the index puts one; the index was built for another line "
                    "width or another file. Rebuild the index with `samtools faidx " + fasta + "`.\n");
            }
            const std::string refusal =
                "The FASTA " + fasta + " cannot be read by position: the lines of its sequence " + entry.name +
                " hold blanks or other bytes that are not bases. htslib counts only the bases of a line but finds "
                "a base by its place in the line, so the bases it read would be shifted. Remove those bytes from "
                "the FASTA and rebuild its index with `samtools faidx " + fasta + "`.\n";
            if (unreadable == nullptr) {
                throw std::runtime_error(refusal);
            }
            unreadable->emplace(entry.name, refusal);
        }
    }
    return index;
}

}  // namespace common
