/*
 * Compares the paths a run will write with those it will read, and with one another, by the file
 * they lead to on disk. The inputs and their existing index files are first resolved to
 * identities; each output is then checked against that list and against the outputs accepted
 * before it. The first clash ends the check with a std::runtime_error naming both paths.
 */
#include "utils/output_guard.h"

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <utility>

#include "utils/alignment_index.h"
#include "utils/common.h"

namespace common {

namespace {

struct FileIdentity {
    // Inode numbers are unique only within one device, so neither field identifies a file alone.
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link yields its target's identity. A path that cannot be
    // examined yields none, just as a missing one does.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

// The files a run reads for an input: the input itself and whichever of its
// usual index files exist beside it, including the one htslib loads for an
// alignment file under its stem (sample.bai for sample.bam).
std::vector<std::pair<std::string, FileIdentity>> files_read_for(const std::vector<std::string>& inputs) {
    static const char* const kIndexSuffixes[] = {".bai", ".crai", ".csi", ".tbi", ".fai", ".gzi"};
    std::vector<std::pair<std::string, FileIdentity>> files;
    for (const std::string& input : inputs) {
        if (input.empty() || input == "NA" || input == "-") {
            continue;
        }
        std::vector<std::string> candidates{input};
        for (const char* suffix : kIndexSuffixes) {
            candidates.push_back(input + suffix);
        }
        candidates.push_back(index_file_beside(input));
        for (const std::string& path : candidates) {
            // Index names that do not exist drop out here; the path stays with its identity so
            // that the error can name the index rather than the input.
            if (const auto identity = regular_file_identity(path)) {
                files.emplace_back(path, *identity);
            }
        }
    }
    return files;
}

[[noreturn]] void refuse_two_outputs(const std::string& first, const std::string& second) {
    throw std::runtime_error("The outputs " + first + " and " + second +
                             " are the same file. Choose another output path.\n");
}

}  // namespace

void refuse_outputs_over_inputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
    const auto read = files_read_for(inputs);
    std::vector<std::pair<std::string, std::optional<FileIdentity>>> written;
    for (const std::string& output : outputs) {
        if (is_standard_output(output)) {
            continue;
        }
        const auto identity = regular_file_identity(output);
        for (const auto& [input, input_identity] : read) {
            if (identity == input_identity) {
                throw std::runtime_error("The output " + output + " is the input " + input +
                                         " (the same file); writing it would destroy the input. "
                                         "Choose another output path.\n");
            }
        }
        // Two outputs under one name collide whether or not the file exists yet.
        for (const auto& [other, other_identity] : written) {
            // Two empty optionals compare equal, so without the test of identity two new outputs,
            // say a.vcf and b.vcf, would be refused as one file.
            if (other == output || (identity && identity == other_identity)) {
                refuse_two_outputs(other, output);
            }
        }
        // Added only after the loop above, so an output is never compared with itself.
        written.emplace_back(output, identity);
    }
}

}  // namespace common
