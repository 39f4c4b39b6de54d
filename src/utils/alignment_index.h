#pragma once

// Whether the index found beside an alignment file is the index of that
// file. htslib trusts whatever index lies beside a BAM: the index of a
// header-only copy makes every region look empty, the index of another BAM
// sends the reading into the middle of compressed blocks, and neither says
// why. These checks compare what the index says with the file itself.

#include <string>

#include <htslib/hts.h>

// The index file htslib loads beside an alignment file, in the order it
// looks for one; empty when none of them is there.
std::string index_file_beside(const std::string& alignments_path);

// Why the index loaded for the alignment file at alignments_path cannot be
// its index; empty when nothing cheap shows that. Compared: the number of
// reference sequences with the header; the offsets it holds with the file's
// size and header; and (for BAM) whether the records of each sequence start
// and end where it says, and whether the file's first record lies on a
// sequence it lists records for. The file is read through a handle of its own. Indexes of
// other kinds than BAI and CSI (a CRAM's .crai) are not looked at.
std::string index_misfit(const std::string& alignments_path, const hts_idx_t* index);

// Whether the index file is older than the alignment file: one left from an
// earlier version of it.
bool index_older_than_file(const std::string& alignments_path, const std::string& index_path);

// The message for records that fail to read through an index older than its
// file, naming both and how to rebuild it; ends with a line break.
std::string stale_index_message(const std::string& alignments_path, const std::string& index_path);

// The message refusing an index that does not describe its file, for the
// cause index_misfit gave: the stale message when the index is also older
// than the file, with the cause after it; ends with a line break.
std::string misfit_index_message(const std::string& alignments_path, const std::string& cause);

// Throws misfit_index_message when index_misfit finds a cause.
void require_index_fits(const std::string& alignments_path, const hts_idx_t* index);
