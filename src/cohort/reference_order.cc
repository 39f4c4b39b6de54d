#include "cohort/reference_order.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "utils/common.h"
#include "utils/fasta_index.h"

namespace {

// What a line of the index says is wrong with it as a FASTA index: a FASTA
// itself, given in the index's place, has no line such an index holds.
std::string not_an_index_message(const std::string& fai_path, uint64_t number, std::string_view line,
                                 const std::string& fault) {
    if (number == 1 && !line.empty() && line[0] == '>') {
        return "The reference index " + fai_path + " is a FASTA file, not its index (.fai): give " + fai_path +
               ".fai, which `samtools faidx " + fai_path + "` writes";
    }
    return "The reference index " + fai_path + " is not a FASTA index (.fai): line " + std::to_string(number) +
           " " + fault;
}

// The second column of a line that fasta_index_line_fault accepted.
uint64_t sequence_length(const std::string& line) {
    const size_t tab = line.find('\t');
    return tab == std::string::npos ? 0 : std::strtoull(line.c_str() + tab + 1, nullptr, 10);
}

}  // namespace

ReferenceOrder ReferenceOrder::load(const std::string& fai_path) {
    std::ifstream in(fai_path);
    if (!in) {
        throw std::runtime_error("Unable to open the reference index " + fai_path);
    }
    ReferenceOrder order;
    order.path_ = fai_path;
    std::string text;
    for (uint64_t number = 1; std::getline(in, text); ++number) {
        const std::string line(common::line_content(text, number == 1));
        if (line.empty()) {
            continue;
        }
        const std::string fault = common::fasta_index_line_fault(line);
        if (!fault.empty()) {
            throw std::runtime_error(not_an_index_message(fai_path, number, line, fault));
        }
        // The name ends at the first blank, as htslib reads it.
        const std::string name = line.substr(0, line.find_first_of(" \t"));
        order.longest_sequence_ = std::max(order.longest_sequence_, sequence_length(line));
        if (order.ranks_.emplace(name, static_cast<uint32_t>(order.names_.size())).second) {
            order.names_.push_back(name);
        }
    }
    if (in.bad()) {
        throw std::runtime_error("Unable to read the reference index " + fai_path);
    }
    if (order.names_.empty()) {
        throw std::runtime_error("The reference index " + fai_path + " names no sequence");
    }
    return order;
}

bool ReferenceOrder::find(std::string_view name, uint32_t& rank) const {
    // The lookup key must be a std::string: heterogeneous lookup in
    // unordered_map needs C++20.
    const auto found = ranks_.find(std::string(name));
    if (found == ranks_.end()) {
        return false;
    }
    rank = found->second;
    return true;
}
