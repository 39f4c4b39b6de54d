#pragma once

// The order of the reference's sequences, as its FASTA index lists them: the
// order in which every cohort table sorts its introns.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ReferenceOrder {
  public:
    // Reads the first column of every line of a .fai; a name listed twice
    // keeps its first place. Throws when the file cannot be read and when a
    // line is not one of a FASTA index (a FASTA given in its place).
    static ReferenceOrder load(const std::string& fai_path);

    // False when the reference has no sequence of that name.
    bool find(std::string_view name, uint32_t& rank) const;
    const std::string& name(uint32_t rank) const { return names_[rank]; }
    const std::string& path() const { return path_; }
    // The length of the longest sequence: whether a table's positions may
    // need a CSI index rather than a .tbi.
    uint64_t longest_sequence() const { return longest_sequence_; }

  private:
    std::string path_;
    std::vector<std::string> names_;
    uint64_t longest_sequence_ = 0;
    std::unordered_map<std::string, uint32_t> ranks_;
};
