/*
 * Tracks outputs that are written under a ".part" name: add() records the final name and returns
 * the temporary one, commit() renames them in the order added, and destruction without a completed
 * commit deletes the temporaries that are left.
 */
#include "cohort/output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

std::string temporary_name(const std::string& final_path) { return final_path + ".part"; }

}  // namespace

OutputFiles::~OutputFiles() {
    if (!committed_) {
        for (const auto& path : finals_) {
            std::remove(temporary_name(path).c_str());
        }
    }
}

std::string OutputFiles::add(const std::string& final_path) {
    finals_.push_back(final_path);
    return temporary_name(final_path);
}

void OutputFiles::commit() {
    for (const auto& path : finals_) {
        if (std::rename(temporary_name(path).c_str(), path.c_str()) != 0) {
            throw std::runtime_error("Unable to rename " + temporary_name(path) + " to " + path + ": " +
                                     std::strerror(errno));
        }
    }
    // Set only after the last rename. If one throws, the destructor still removes the remaining
    // temporaries, while files already renamed keep their final names.
    committed_ = true;
}
