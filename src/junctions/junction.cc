/*
 * Turns splice junctions into BED12 text and defines their sort order. Names and lines are
 * appended to a string the caller owns, so one buffer can serve many junctions, and print sends
 * its finished line to the stream in a single write. Digits are produced backwards from a buffer's
 * end, which lets a name be zero-padded in place.
 */
#include "junctions/junction.h"

#include <ostream>

#include "utils/common.h"

namespace {

// Writes the digits of number ending just before end; returns where they start.
char* decimal_before(char* end, uint64_t number) {
    do {
        *--end = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return end;
}

}  // namespace

void append_junction_name(std::string& text, uint64_t number) {
    // Twenty digits hold the largest 64-bit value, and padding stops at eight, so first stays
    // inside the buffer.
    char digits[20];
    char* const end = digits + sizeof(digits);
    char* first = decimal_before(end, number);
    while (end - first < 8) {
        *--first = '0';
    }
    text += "JUNC";
    text.append(first, static_cast<size_t>(end - first));
}

void append_bed12_line(std::string& text, const Bed12Fields& f) {
    text += f.chrom;
    text += '\t';
    common::append_decimal(text, f.thick_start);
    text += '\t';
    common::append_decimal(text, f.thick_end);
    text += '\t';
    text.append(f.name, f.name_length);
    text += '\t';
    common::append_decimal(text, f.read_count);
    text += '\t';
    text += f.strand;
    text += '\t';
    common::append_decimal(text, f.thick_start);
    text += '\t';
    common::append_decimal(text, f.thick_end);
    text += '\t';
    text += f.color;
    text += '\t';
    common::append_decimal(text, f.nblocks);
    // With thick_start 100, start 110, end 200 and thick_end 215, the last two columns read 10,15
    // and 0,100.
    text += '\t';
    // Block sizes and starts in unsigned 32-bit arithmetic, as the record's
    // invariant thick_start <= start <= end <= thick_end keeps them.
    common::append_decimal(text, static_cast<CHRPOS>(f.start - f.thick_start));
    text += ',';
    common::append_decimal(text, static_cast<CHRPOS>(f.thick_end - f.end));
    text += "\t0,";
    common::append_decimal(text, static_cast<CHRPOS>(f.end - f.thick_start));
    text += '\n';
}

void Junction::print(std::ostream& out) const {
    std::string line;
    append_bed12_line(line, {chrom, start, end, thick_start, thick_end, name.data(), name.size(), read_count,
                             strand, color, nblocks});
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Byte order puts chr10 before chr2. Junctions differing only in strand, name or intron bounds
// compare as equivalent.
bool compare_junctions(const Junction& j1, const Junction& j2) {
    const int by_chrom = j1.chrom.compare(j2.chrom);
    if (by_chrom != 0) {
        return by_chrom < 0;
    }
    if (j1.thick_start != j2.thick_start) {
        return j1.thick_start < j2.thick_start;
    }
    return j1.thick_end < j2.thick_end;
}
