/*
 * Gives each output a temporary name until the run is complete. Paths registered through add are
 * renamed in that order by commit, which then deletes the superseded files; without a commit, the
 * destructor deletes the temporaries.
 */
#include "cohort/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// A suffix keeps the temporary in the final path's directory, so the rename stays within one file
// system: "a.tsv" is written as "a.tsv.part".
std::string temporary_name(const std::string& final_path) { return final_path + ".part"; }

}  // namespace

OutputFiles::~OutputFiles() {
    if (committed_) {
        return;
    }
    for (const auto& path : finals_) {
        // The result is ignored: a registered output may never have been opened.
        std::remove(temporary_name(path).c_str());
    }
    if (!created_directory_.empty()) {
        // Empty now, unless something else wrote into it meanwhile; then it stays.
        ::rmdir(created_directory_.c_str());
    }
}

void OutputFiles::create_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) {
        // Set only when mkdir made the directory, so the destructor leaves one that already
        // existed.
        created_directory_ = path;
    } else if (errno != EEXIST) {
        throw std::runtime_error("Unable to create the output directory " + path + ": " + std::strerror(errno));
    }
}

std::string OutputFiles::add(const std::string& final_path) {
    const std::lock_guard<std::mutex> lock(lists_);
    finals_.push_back(final_path);
    return temporary_name(final_path);
}

void OutputFiles::supersede(const std::string& stale_path) {
    const std::lock_guard<std::mutex> lock(lists_);
    superseded_.push_back(stale_path);
}

void OutputFiles::commit() {
    for (const auto& path : finals_) {
        if (std::rename(temporary_name(path).c_str(), path.c_str()) != 0) {
            throw std::runtime_error("Unable to rename " + temporary_name(path) + " to " + path + ": " +
                                     std::strerror(errno));
        }
    }
    // Set before the removals: if one throws, the destructor still treats the outputs as
    // committed.
    committed_ = true;
    for (const auto& path : superseded_) {
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
            throw std::runtime_error("Unable to remove " + path + ", which the new outputs make stale: " +
                                     std::strerror(errno));
        }
    }
}
