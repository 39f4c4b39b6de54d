#pragma once

#include <string>

#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/sam.h>

// What path names when it is not a regular file: "a named pipe (FIFO)",
// "a character device", "a block device", "a socket", "a directory" or, for
// "-", "the standard input" (links followed). Empty for a regular file, and
// for a path that cannot be looked at: its opener names that cause. Looking
// does not open the path, so a FIFO without a writer does not block.
std::string non_regular_file_kind(const std::string& path);

// Throws when path names anything but a regular file, before anything opens
// it: an input read through an index (or read twice) cannot be a pipe or a
// device, which give their bytes once and from the start, and opening a FIFO
// waits for a writer that may never come. "-" is refused alike: a caller that
// can read a stream whole checks only named paths. The message names the
// path, what it is and that it must be `needed`, and ends with a line break.
void require_regular_file(const std::string& path, const std::string& needed = "an indexed regular file");
// The message require_regular_file throws; empty for a regular file.
std::string not_regular_file_message(const std::string& path, const std::string& needed = "an indexed regular file");

// True when the regular file at path is BGZF-compressed (bgzip, as
// annotations and interval files are often distributed) and lacks the
// end-of-file block: cut at a block boundary, it decompresses without any
// error and only this shows the loss. Plain gzip, which has no such block
// (one member or several), uncompressed text, pipes and files that cannot be
// opened are never reported; the reader reports those itself.
bool bgzf_file_lacks_end_marker(const std::string& path);
// The cause that messages give for such a file.
inline constexpr const char* kBgzfEndBlockMissing = "the BGZF end-of-file block is missing: the file is truncated";

// True when a BGZF-compressed input (BAM, BCF, bgzipped VCF) lacks the
// end-of-file block that every complete file ends with: a file cut exactly
// at a block boundary reads without any error, and only this shows the loss.
// Plain, CRAM and unseekable inputs (pipes) are never reported.
bool bgzf_end_marker_missing(htsFile* file);

// The same for an input read to its end: true when its last block was not
// the end-of-file block. A pipe can only be judged this way, once it is read.
bool bgzf_read_ended_without_marker(htsFile* file);

// The same for an alignment file, BAM or CRAM: true when it lacks its
// end-of-file marker (the BGZF block, or the CRAM end-of-file container). A
// CRAM cut at a container boundary decodes without any error, as a BAM cut at
// a block boundary does. Plain SAM and unseekable inputs are never reported.
bool alignments_end_marker_missing(htsFile* file);

// The same for an alignment input read to its end (a pipe can be judged only
// then): true when the data ended without the end-of-file marker.
bool alignments_read_ended_without_marker(htsFile* file);

// The cause messages give for an alignment file without its end-of-file
// marker, in the words of its format.
std::string missing_end_marker_cause(const htsFile* file);

// True when htslib recognised an opened file as another kind of data than
// alignments (variants, an index, regions). What it could not place at all is
// left to the header reader to refuse.
bool recognised_as_other_than_alignments(const htsFile* file);

// "<path> is not an alignment file (BAM, SAM or CRAM).\n"
std::string not_alignment_file_message(const std::string& path);

// Silences htslib's own log while it lives, for reads that only probe a
// file: their failures are the caller's to word, not the library's to print.
class HtslibLogSilenced {
  public:
    HtslibLogSilenced() : level_(hts_get_log_level()) { hts_set_log_level(HTS_LOG_OFF); }
    ~HtslibLogSilenced() { hts_set_log_level(level_); }
    HtslibLogSilenced(const HtslibLogSilenced&) = delete;
    HtslibLogSilenced& operator=(const HtslibLogSilenced&) = delete;

  private:
    htsLogLevel level_;
};

// Whether the auxiliary fields of a record follow one another exactly to the
// record's end. htslib's tag lookup stops quietly at a field that runs past
// the end (a string without its closing NUL), so "not found" alone cannot
// tell an absent tag from a damaged record.
bool aux_data_parses_to_end(const bam1_t* record);
