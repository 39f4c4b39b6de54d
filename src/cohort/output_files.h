#pragma once

// The outputs of one run, written under temporary names and moved to their
// own names only once every one of them is complete: a failed run leaves
// nothing under the final names that it did not finish, and no directory
// that it created for them.

#include <mutex>
#include <string>
#include <vector>

class OutputFiles {
  public:
    OutputFiles() = default;
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    // Removes the temporary files of a run that did not commit, and the
    // directory it created.
    ~OutputFiles();

    // Creates the directory the outputs go to, unless it exists. Throws
    // "Unable to create the output directory <path>: <cause>".
    void create_directory(const std::string& path);
    // The temporary name to write final_path under. Outputs finished on
    // threads of their own add their indexes at once: add and supersede may
    // be called from any thread.
    std::string add(const std::string& final_path);
    // A file that an earlier run may have left beside the outputs and that
    // they make stale (the other kind of index of a table): removed at commit.
    void supersede(const std::string& stale_path);
    // Renames every temporary file to its final name.
    void commit();

  private:
    std::vector<std::string> finals_;
    std::vector<std::string> superseded_;
    std::string created_directory_;
    bool committed_ = false;
    std::mutex lists_;
};
