#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace common {

// Ids of keys made of a 64-bit part and a 32-bit part (an interval and a
// strand, or an interval and a chromosome), by open addressing over one
// array: in a table of a dense locus nearly every key is new, and a node per
// entry would cost an allocation each.
class IdTable {
  public:
    static constexpr uint32_t kAbsent = UINT32_MAX;

    // The id stored for the key, or next_id (not kAbsent) stored for it when new.
    uint32_t find_or_add(uint64_t high, uint32_t low, uint32_t next_id);
    // kAbsent for a key never added.
    uint32_t find(uint64_t high, uint32_t low) const;
    void clear();

  private:
    struct Slot {
        uint64_t high = 0;
        uint32_t low = 0;
        uint32_t id = kAbsent;  // kAbsent: empty
    };
    size_t first_slot(uint64_t high, uint32_t low) const;
    void grow();

    std::vector<Slot> slots_;  // 2^bits_ of them
    size_t used_ = 0;
    int bits_ = 0;
};

}  // namespace common
