#pragma once

// Shared helpers of the test suite: running the real binary, temporary
// directories and fixtures written as text and converted with htslib.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// What every run prints first on standard error.
extern const char* const kBanner;

struct CommandResult {
    int status = -1;  // exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
};

// Runs the quillmar binary with the given arguments (not including the
// program name), feeding stdin_text on its standard input. A run that takes
// longer than timeout_seconds is killed and reported with status 128 + 9.
CommandResult run_quillmar(const std::vector<std::string>& args, const std::string& stdin_text = "",
                           int timeout_seconds = 60);

// Where the standard output of a run goes instead of being captured: a full
// disk (/dev/full) or a pipe whose reading end is already closed.
enum class LostOutput { full_disk, closed_pipe };

// The same run with its standard output sent there; out stays empty.
CommandResult run_quillmar_losing_output(const std::vector<std::string>& args, LostOutput where);

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);
// Writes text gzip-compressed (plain gzip, not BGZF).
void write_gzip_file(const std::string& path, const std::string& text);

// Converts SAM text (header and records) into a coordinate-sorted BAM with
// its index beside it. Records need not be in order.
void make_indexed_bam(const std::string& sam_text, const std::string& bam_path);

// The same, with raw bytes appended to the auxiliary data of the records
// named damaged_name: two tag letters, the type letter, then the value's
// bytes unchecked (so a tag can run past the end of its record).
void make_indexed_bam_with_raw_aux(const std::string& sam_text, const std::string& damaged_name,
                                   const std::string& aux_bytes, const std::string& bam_path);

// Writes a FASTA of the given sequences (BGZF-compressed when bgzf is set)
// and builds its .fai (and .gzi).
void make_indexed_fasta(const std::vector<std::pair<std::string, std::string>>& sequences,
                        const std::string& fasta_path, bool bgzf = false);

// Keeps the first `bytes` bytes of a file, as a cut-off download would.
void truncate_file(const std::string& path, size_t bytes);

}  // namespace testing_support

namespace testing_support {

// The same conversion into CRAM against the given indexed FASTA, with the
// reference embedded in the file when embed_reference is set.
void make_indexed_cram(const std::string& sam_text, const std::string& fasta_path,
                       const std::string& cram_path, bool embed_reference);

}  // namespace testing_support

namespace testing_support {

// Standard error text without the library's own log lines ("[E::...]",
// "[W::...]"), which come on top of the program's messages.
std::string without_htslib_log(const std::string& err);

}  // namespace testing_support

namespace testing_support {

// Runs work in a forked child with its standard error captured, for code that
// ends the process itself (exit status 1 after a message). A child whose work
// returns normally reports status 0; out stays empty.
CommandResult run_in_child(const std::function<void()>& work);

}  // namespace testing_support

namespace testing_support {

// Rewrites a text VCF through htslib in another mode: "wb" for BCF, "wz"
// for BGZF-compressed VCF.
void convert_vcf(const std::string& vcf_path, const std::string& out_path, const char* mode);

}  // namespace testing_support

namespace testing_support {

// Writes text BGZF-compressed, as bgzip does: blocks of at most 64 KiB and
// the empty end-of-file block after them.
void write_bgzf_file(const std::string& path, const std::string& text);

}  // namespace testing_support
