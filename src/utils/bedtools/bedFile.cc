/*
 * Reads BED, GFF or VCF records line by line from a plain file, a gzip file or the standard input.
 * Open() must come first: it chooses the stream, collects the header lines and leaves the first
 * other line waiting in _bedLine. GetNextBed() takes that waiting line before it reads further,
 * splits it into _bedFields and passes it to parseLine(), which settles the format once and then
 * uses the same parser for the following lines. Bad input is not reported to the caller: a message
 * goes to the standard error and the process exits with status 1.
 */
#include "utils/bedtools/bedFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "utils/bedtools/fileType.h"
#include "utils/bedtools/gzstream.h"
#include "utils/bedtools/lineFileUtilities.h"
#include "utils/hts_checks.h"
#include "utils/hts_handles.h"
#include "utils/process_exit.h"

namespace {

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

bool is_header_text(const std::string& text) {
    return starts_with(text, "#") || starts_with(text, "browser") || starts_with(text, "track");
}

// An empty field counts as all digits; a sign does not.
bool is_all_digits(const std::string& text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// A minus sign and digits: the shape of a coordinate, negative ones being
// refused with their own message. Anything else (a letter or another byte
// after the digits, an empty column) would read as a wrong number.
bool is_coordinate_text(const std::string& text) {
    // The size test is needed because is_all_digits() accepts an empty text: "-5" passes with one
    // digit after the sign, "-" and "" do not.
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > digits && is_all_digits(text.substr(digits));
}

void strip_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
}

// Never returns, and the callers rely on it: the code after their checks runs on the checked
// values without testing them again.
[[noreturn]] void stop() { common::exit_process(1); }

}  // namespace

BedFile::~BedFile() { Close(); }

bool BedFile::readsStandardInput() const { return bedFile == "stdin" || bedFile == "-"; }

std::string BedFile::sourceName() const { return readsStandardInput() ? "the standard input" : bedFile; }

std::string BedFile::fieldCountDetail(unsigned int required, const char* rule) const {
    return " (" + sourceName() + ": " + std::to_string(_numFields) + " fields where " + rule + " " +
           std::to_string(required) + ")";
}

std::string BedFile::unexpectedFormatDetail() const {
    std::string detail = " " + sourceName() + " is not " + expectedContent;
    // A binary file (an alignment file given for junctions, say) is named
    // by what htslib recognises it as. A pipe is not opened again.
    if (non_regular_file_kind(bedFile).empty()) {
        htsFormat format;
        HFilePtr file(hopen(bedFile.c_str(), "r"));
        // The format is filled in only when detection succeeds, so that test precedes the ones
        // that read it. Plain text and BED are left out, since naming them would not explain the
        // refusal.
        if (file && hts_detect_format(file.get(), &format) == 0 && format.category != unknown_category &&
            format.format != text_format && format.format != bed) {
            HtsCharBuffer description(hts_format_description(&format));
            if (description) {
                detail += std::string(": it is ") + description.get();
            }
        }
    }
    return detail + ".";
}

void BedFile::Open() {
    _bedFields.reserve(12);
    if (readsStandardInput()) {
        _bedStream = &std::cin;
    } else {
        struct stat info;
        int open_errno = 0;
        if (stat(bedFile.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            // A directory opens as a stream that reads as empty.
            open_errno = EISDIR;
        } else {
            errno = 0;
            std::unique_ptr<std::istream> plain(new std::ifstream(bedFile.c_str(), std::ios::in));
            open_errno = errno;
            if (!plain->fail() && isGzipFile(plain.get())) {
                // Closes the plain handle before the file is opened anew, from its start, through
                // the decompressing stream.
                plain.reset();
                errno = 0;
                std::unique_ptr<igzstream> compressed(new igzstream(bedFile.c_str(), std::ios::in));
                open_errno = errno;
                // A second, non-owning pointer of the derived type, through which checkReadError()
                // reaches the gzip buffer's own error state. Ownership goes through plain to
                // _ownedStream.
                _gzStream = compressed.get();
                plain = std::move(compressed);
            }
            // errno alone does not decide, as a call that succeeds may leave it set. A working
            // stream resets the cause to 0 and a failed one without a cause gets EIO, so 0 below
            // means that the file is open.
            if (!plain->fail()) {
                open_errno = 0;
            } else if (open_errno == 0) {
                open_errno = EIO;
            }
            _ownedStream = std::move(plain);
            _bedStream = _ownedStream.get();
        }
        if (open_errno != 0) {
            std::cerr << "Error: The requested file (" << bedFile << ") "
                      << "could not be opened. "
                      << "Error message: (" << strerror(open_errno) << "). Exiting!" << std::endl;
            stop();
        }
        if (_gzStream != nullptr && bgzf_file_lacks_end_marker(bedFile)) {
            std::cerr << "Error: The requested file (" << bedFile << ") "
                      << "could not be read to its end. "
                      << "Error message: (" << kBgzfEndBlockMissing << "). Exiting!" << std::endl;
            stop();
        }
    }

    while (readLine()) {
        ++_lineNum;
        // The first line that is no header cannot be put back, so it stays in _bedLine and
        // _firstLine tells GetNextBed() to use it. An empty line ends the header as well.
        if (!is_header_text(_bedLine)) {
            _firstLine = true;
            return;
        }
        _header += _bedLine;
        _header += '\n';
        // Settles the type ahead of the guess in parseLine(), which could go wrong: a record with
        // position 100 and the all-digit ID 200 has the look of BED.
        if (starts_with(_bedLine, "##fileformat=VCF")) {
            _typeIsKnown = true;
            _fileType = VCF_FILETYPE;
            _isVcf = true;
            _isGff = false;
        }
    }
}

void BedFile::Close() {
    // Points into the stream that the next statement destroys. The standard input is not owned, so
    // it is only let go.
    _gzStream = nullptr;
    _ownedStream.reset();
    _bedStream = nullptr;
}

// False means the end of the input and nothing else, since a read error does not come back from
// checkReadError().
bool BedFile::readLine() {
    if (!std::getline(*_bedStream, _bedLine)) {
        checkReadError();
        return false;
    }
    // A cut-off gzip file hands out its last piece as a line without a line
    // end; check before that piece is taken for a record.
    if (_bedStream->eof()) {
        checkReadError();
    }
    return true;
}

void BedFile::checkReadError() const {
    // The gzip buffer is asked first because it has a text of its own for the failure; the bad bit
    // below covers plain files and the standard input. Reaching the end of the input sets neither.
    if (_gzStream != nullptr && _gzStream->rdbuf()->read_failed()) {
        std::cerr << "Error: The requested file (" << bedFile << ") "
                  << "could not be read to its end. "
                  << "Error message: (" << _gzStream->rdbuf()->read_error() << "). Exiting!" << std::endl;
        stop();
    }
    if (_bedStream != nullptr && _bedStream->bad()) {
        std::cerr << "Error: The requested file (" << bedFile << ") "
                  << "could not be read to its end. "
                  << "Error message: (" << strerror(errno != 0 ? errno : EIO) << "). Exiting!" << std::endl;
        stop();
    }
}

void BedFile::splitLine() {
    // Done before the split, or the last column of a file with Windows line ends would keep the
    // carriage return and a BED end in column 3 would not pass as a number.
    strip_carriage_return(_bedLine);
    Tokenize(_bedLine, _bedFields, '\t');
    _numFields = static_cast<unsigned int>(_bedFields.size());
}

// Returns true for blank and header lines too, with the bed reset to empty; the caller has to look
// at _status before using it. False comes only with BED_INVALID.
bool BedFile::GetNextBed(BED& bed) {
    _bedFields.clear();
    if (_bedStream == nullptr) {
        _status = BED_INVALID;
        return false;
    }
    // This must precede the test for the end of the stream: in a file of one line without a line
    // end, Open() has already reached the end while the record still waits. Open() has counted the
    // line, so _lineNum is not raised here.
    if (_firstLine) {
        splitLine();
        _firstLine = false;
        // Needed when the header has settled the type as VCF, because parseLine() then skips the
        // guess and its own assignment of bedType.
        bedType = _numFields;
    } else {
        if (_bedStream->eof() || _bedStream->fail()) {
            _status = BED_INVALID;
            return false;
        }
        if (!readLine()) {
            // After a final line end the read fails only now. The line becomes an empty one, and
            // the call after this returns BED_INVALID.
            _bedLine.clear();
        }
        ++_lineNum;
        splitLine();
    }
    _status = parseLine(bed);
    return _status != BED_INVALID;
}

BedLineStatus BedFile::parseLine(BED& bed) {
    // Clears what the previous record left, such as a name or strand that this line may not have.
    bed = _nullBed;
    if (_bedFields.empty()) {
        return BED_BLANK;
    }
    if (is_header_text(_bedFields[0])) {
        return BED_HEADER;
    }
    if (_numFields < 3) {
        std::cerr << "It looks as though you have less than 3 columns at line: " << _lineNum
                  << ".  Are you sure your files are tab-delimited?" << std::endl;
        stop();
    }
    // The order of the tests decides. Digits in columns 2 and 3 mean BED; digits in column 2
    // alone, with 8 columns, mean VCF; text in column 2 with digits in columns 4 and 5 means GFF.
    // Empty columns pass as digits here, but parseBedLine() then refuses them.
    if (!_typeIsKnown) {
        const bool start_digits = is_all_digits(_bedFields[1]);
        if (start_digits && is_all_digits(_bedFields[2])) {
            _typeIsKnown = true;
            _fileType = BED_FILETYPE;
            isZeroBased = true;
            _isGff = false;
        } else if (start_digits && _numFields >= 8) {
            _typeIsKnown = true;
            _fileType = VCF_FILETYPE;
            _isVcf = true;
            isZeroBased = false;
        } else if (!start_digits && _numFields >= 8 && is_all_digits(_bedFields[3]) &&
                   is_all_digits(_bedFields[4])) {
            _typeIsKnown = true;
            _fileType = GFF_FILETYPE;
            _isGff = true;
            isZeroBased = false;
        } else {
            std::cerr << "Unexpected file format.  "
                      << "Please use tab-delimited BED, GFF, or VCF. "
                      << "Perhaps you have non-integer starts or ends "
                      << "at line " << _lineNum << "?" << unexpectedFormatDetail() << std::endl;
            stop();
        }
        bedType = _numFields;
    }
    switch (_fileType) {
        case BED_FILETYPE: parseBedLine(bed); break;
        case VCF_FILETYPE: parseVcfLine(bed); break;
        case GFF_FILETYPE: parseGffLine(bed); break;
    }
    return BED_VALID;
}

void BedFile::parseBedLine(BED& bed) {
    if (_numFields != bedType) {
        std::cerr << "Differing number of BED fields encountered at line: " << _lineNum << ".  Exiting..."
                  << fieldCountDetail(bedType, "the first data line has") << std::endl;
        stop();
    }
    bed.fields = _bedFields;
    bed.chrom = _bedFields[0];
    for (const int column : {1, 2}) {
        // Checked before the conversion because strtol stops at the first byte that is no digit
        // and would read "12a" as 12.
        if (!is_coordinate_text(_bedFields[column])) {
            std::cerr << "Error: malformed BED entry at line " << _lineNum << " of " << sourceName() << ". The " << (column == 1 ? "start" : "end") << " (column " << column + 1
                      << ") is not a whole number. Exiting." << std::endl;
            stop();
        }
    }
    bed.start = readCoordinate(1);
    bed.end = readCoordinate(2);
    // A feature at 50-50 comes out as 49-51, and zeroLength records that it was widened.
    if (bed.start == bed.end) {
        // A zero-length feature (an insertion point) covers one position on
        // each side; at 0 the start wraps and is rejected below.
        --bed.start;
        ++bed.end;
        bed.zeroLength = true;
    }
    if (_numFields >= 4) {
        bed.name = _bedFields[3];
    }
    if (_numFields >= 5) {
        bed.score = _bedFields[4];
    }
    if (_numFields >= 6) {
        bed.strand = _bedFields[5];
    }
    // Indexes into bed.fields, 0-based, of the columns without a member of their own: 6 to 11 for
    // a line of 12 columns.
    for (unsigned int i = 6; i < _numFields; ++i) {
        bed.other_idxs.push_back(static_cast<uint16_t>(i));
    }
    if (bed.start > bed.end) {
        std::cerr << "Error: malformed BED entry at line " << _lineNum
                  << ". Start was greater than end. Exiting." << std::endl;
        stop();
    }
}

// Expects text that is_coordinate_text() has accepted. The column is a 0-based index, hence the +
// 1 in the message.
CHRPOS BedFile::readCoordinate(int column) const {
    const long value = strtol(_bedFields[column].c_str(), nullptr, 10);
    // A negative number too long for a long gives LONG_MIN, so it ends here as well.
    if (value < 0) {
        std::cerr << "Error: malformed BED entry at line " << _lineNum << ". "
                  << (column == 1 ? "Start" : "End") << " Coordinate detected that is < 0. Exiting." << std::endl;
        stop();
    }
    // Coordinates are signed 32-bit numbers; strtol gives LONG_MAX for any
    // longer run of digits.
    if (value > INT_MAX) {
        std::cerr << "Error: malformed BED entry at line " << _lineNum << " of " << sourceName() << ". The "
                  << (column == 1 ? "start" : "end") << " (column " << column + 1 << ") " << _bedFields[column]
                  << " is out of range (0 to " << INT_MAX << "). Exiting." << std::endl;
        stop();
    }
    return static_cast<CHRPOS>(value);
}

void BedFile::parseVcfLine(BED& bed) {
    // A VCF type set by the header alone may meet a short line; REF and ALT
    // (column 5) must exist before they are read.
    if (_numFields < bedType || _numFields < 5) {
        std::cerr << "Differing number of VCF fields encountered at line: " << _lineNum << ".  Exiting..."
                  << fieldCountDetail(std::max(bedType, 5u), "a record needs at least") << std::endl;
        stop();
    }
    bed.fields = _bedFields;
    bed.chrom = _bedFields[0];
    const CHRPOS pos = static_cast<CHRPOS>(strtol(_bedFields[1].c_str(), nullptr, 10));
    bed.start = pos - 1;
    // The end is exclusive: position 100 with REF "AC" gives 99-101. Position 0 with REF "A" gives
    // a start that wraps and an end of 0, which the check below rejects.
    bed.end = pos - 1 + static_cast<CHRPOS>(_bedFields[3].size());
    bed.name = _bedFields[3] + "/" + _bedFields[4];
    // "." is VCF's mark for a missing ID. With REF A, ALT G and ID rs5 the name is "A/G_rs5",
    // without an ID it is "A/G".
    if (_bedFields[2] != ".") {
        bed.name += "_" + _bedFields[2];
    }
    bed.strand = "+";
    for (unsigned int i = 2; i < _numFields; ++i) {
        bed.other_idxs.push_back(static_cast<uint16_t>(i));
    }
    if (bed.start > bed.end) {
        std::cerr << "Error: malformed VCF entry at line " << _lineNum
                  << ". Start was greater than end. Exiting." << std::endl;
        stop();
    }
}

void BedFile::parseGffLine(BED& bed) {
    // parseLine() takes a line for GFF only from 8 columns on, so requiring the same count keeps
    // the reads up to index 7 within the fields.
    if (_numFields != bedType) {
        std::cerr << "Differing number of GFF fields encountered at line: " << _lineNum << ".  Exiting..."
                  << fieldCountDetail(bedType, "the first data line has") << std::endl;
        stop();
    }
    bed.fields = _bedFields;
    bed.chrom = _bedFields[0];
    bed.name = _bedFields[2];
    if (is_all_digits(_bedFields[3])) {
        bed.start = static_cast<CHRPOS>(strtol(_bedFields[3].c_str(), nullptr, 10));
    }
    if (is_all_digits(_bedFields[4])) {
        bed.end = static_cast<CHRPOS>(strtol(_bedFields[4].c_str(), nullptr, 10));
    }
    bed.score = _bedFields[5];
    bed.strand = _bedFields[6];
    bed.other_idxs.push_back(1);
    bed.other_idxs.push_back(7);
    // The attributes column is optional, so its index is added only when the line has it.
    if (_numFields == 9) {
        bed.other_idxs.push_back(8);
    }
    // GFF is 1-based; a start of 0 wraps and is rejected.
    --bed.start;
    // The end stays as it is, because a 1-based inclusive end equals a 0-based exclusive one:
    // 11-20 becomes 10-20, still ten bases.
    if (bed.start > bed.end) {
        std::cerr << "Error: malformed GFF entry at line " << _lineNum
                  << ". Start was greater than end. Exiting." << std::endl;
        stop();
    }
}
