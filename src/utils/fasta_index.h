#pragma once

// Loading the reference of the commands that read bases from an indexed
// FASTA. htslib trusts the .fai it reads: a line width of 0 makes every fetch
// divide by zero, and other impossible layouts send it to the wrong bytes, so
// the index is checked once here before any fetch.

#include <map>
#include <string>

#include "utils/hts_handles.h"

namespace common {

// Sequences whose lines hold blanks (or other bytes that are not bases), by
// name, each with the message that refuses it. htslib indexes such a FASTA,
// but it reads a stretch of bases by its place in the lines, so a stretch
// after a blank comes out shifted.
using UnreadableSequences = std::map<std::string, std::string>;

// What is wrong with one line of a FASTA index (the text of a .fai), or an
// empty text when the line describes a layout a FASTA can have.
std::string fasta_index_line_fault(const std::string& line);

// fai_load on fasta_path (which builds a missing index, as htslib does), then
// the check of every line of the index it read. Null when htslib cannot load
// the reference; throws std::runtime_error naming the index and the reference
// when the index describes a layout no FASTA can have, and before opening
// anything when the FASTA or its index is not a regular file (a pipe would be
// read from its start once, and opening a FIFO waits for a writer). A
// sequence whose lines hold blanks goes into unreadable where the caller
// gives it (and is refused only once a fetch needs it); without it, the
// first such sequence is refused here.
FaidxPtr load_fasta_index(const std::string& fasta_path, UnreadableSequences* unreadable = nullptr);

}  // namespace common
