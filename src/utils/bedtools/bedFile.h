#pragma once

// Reads BED, GFF or VCF text one record at a time into BED records, from a
// plain file, a gzip-compressed one (decided from its first byte) or the
// standard input ("stdin" or "-"). Every input error writes its message to the
// standard error stream and ends the process with status 1.

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "utils/bedtools/bed_record.h"

class igzstream;

enum BedLineStatus { BED_INVALID = -1, BED_HEADER = 0, BED_BLANK = 1, BED_VALID = 2 };

enum FileType { BED_FILETYPE = 0, GFF_FILETYPE = 1, VCF_FILETYPE = 2 };

class BedFile {
  public:
    BedFile() = default;
    ~BedFile();
    BedFile(const BedFile&) = delete;
    BedFile& operator=(const BedFile&) = delete;

    // Opens bedFile and reads the header lines at its top; the first data
    // line is held for the first GetNextBed.
    void Open();
    // Reads and parses the next line and sets _status. False only for
    // BED_INVALID (input ended); only BED_VALID means bed holds a new record.
    bool GetNextBed(BED& bed);
    // Frees the stream Open() made; the standard input is left open.
    void Close();
    // The input as messages name it: the path, or "the standard input".
    std::string sourceName() const;

    std::string bedFile;
    // What the reader expects, as the message for a file of another format
    // names it ("<file> is not <expectedContent>").
    std::string expectedContent = "tab-delimited BED, GFF or VCF text";
    unsigned int bedType = 0;  // columns of the first data line
    bool isZeroBased = false;
    BedLineStatus _status = BED_INVALID;
    int _lineNum = 0;  // lines read so far, header lines included

  private:
    bool readsStandardInput() const;
    // What the messages append to their fixed texts: the file, and the field
    // counts of a line that differs from the first, or what the file is.
    std::string fieldCountDetail(unsigned int required, const char* rule) const;
    std::string unexpectedFormatDetail() const;
    BedLineStatus parseLine(BED& bed);
    void parseBedLine(BED& bed);
    // Column 2 or 3 (0-based column 1 or 2) of a BED line, checked.
    CHRPOS readCoordinate(int column) const;
    void parseVcfLine(BED& bed);
    void parseGffLine(BED& bed);
    bool readLine();
    void splitLine();
    void checkReadError() const;

    bool _isGff = false;
    bool _isVcf = false;
    bool _typeIsKnown = false;
    FileType _fileType = BED_FILETYPE;
    std::istream* _bedStream = nullptr;
    std::unique_ptr<std::istream> _ownedStream;
    igzstream* _gzStream = nullptr;  // _ownedStream when it decompresses
    std::string _bedLine;
    BED _nullBed;
    std::string _header;
    bool _firstLine = false;
    std::vector<std::string> _bedFields;
    unsigned int _numFields = 0;
};
