#pragma once

// Loading the reference of the commands that read bases from an indexed
// FASTA. htslib trusts the .fai it reads: a line width of 0 makes every fetch
// divide by zero, and other impossible layouts send it to the wrong bytes, so
// the index is checked once here before any fetch.

#include <string>

#include "utils/hts_handles.h"

namespace common {

// What is wrong with one line of a FASTA index (the text of a .fai), or an
// empty text when the line describes a layout a FASTA can have.
std::string fasta_index_line_fault(const std::string& line);

// fai_load on fasta_path (which builds a missing index, as htslib does), then
// the check of every line of the index it read. Null when htslib cannot load
// the reference; throws std::runtime_error naming the index and the reference
// when the index describes a layout no FASTA can have.
FaidxPtr load_fasta_index(const std::string& fasta_path);

}  // namespace common
