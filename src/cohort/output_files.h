#pragma once

// The outputs of one run, written under temporary names and moved to their
// own names only once every one of them is complete: a failed run leaves
// nothing under the final names that it did not finish.

#include <string>
#include <vector>

class OutputFiles {
  public:
    OutputFiles() = default;
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    // Removes the temporary files of a run that did not commit.
    ~OutputFiles();

    // The temporary name to write final_path under.
    std::string add(const std::string& final_path);
    // Renames every temporary file to its final name.
    void commit();

  private:
    std::vector<std::string> finals_;
    bool committed_ = false;
};
