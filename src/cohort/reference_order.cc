/*
 * Turns the first column of a FASTA index into ranks: load() numbers the names in file order,
 * find() maps a name to its rank and name() maps it back.
 */
#include "cohort/reference_order.h"

#include <fstream>
#include <stdexcept>

ReferenceOrder ReferenceOrder::load(const std::string& fai_path) {
    std::ifstream in(fai_path);
    if (!in) {
        throw std::runtime_error("Unable to open the reference index " + fai_path);
    }
    ReferenceOrder order;
    order.path_ = fai_path;
    std::string line;
    while (std::getline(in, line)) {
        const std::string name = line.substr(0, line.find('\t'));
        // The rank is the number of names so far, so names_[rank] is the name itself. A repeated
        // name fails to insert and leaves no gap: chr1, chr2, chr1, chr3 get the ranks 0, 1 and 2.
        if (!name.empty() && order.ranks_.emplace(name, static_cast<uint32_t>(order.names_.size())).second) {
            order.names_.push_back(name);
        }
    }
    // The loop ends alike at the end of the file and on a read error; bad() tells the error apart,
    // so a partly read index is not used.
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
