/*
 * Hashes each two-part key to a slot of a power-of-two array and probes linearly from there.
 * Entries are never removed singly, so the first empty slot on that path proves a key absent.
 */
#include "utils/id_table.h"

namespace common {

size_t IdTable::first_slot(uint64_t high, uint32_t low) const {
    const uint64_t mixed = (high ^ (static_cast<uint64_t>(low) * 0xc2b2ae3d27d4eb4fULL)) * 0x9e3779b97f4a7c15ULL;
    // The top bits_ bits give the index; bits_ must not be 0, as shifting by 64 is undefined.
    return static_cast<size_t>(mixed >> (64 - bits_));
}

uint32_t IdTable::find_or_add(uint64_t high, uint32_t low, uint32_t next_id) {
    // Stays at most half full, so probes end: 1024 slots hold 512 keys, and the next call doubles
    // them.
    if ((used_ + 1) * 2 > slots_.size()) {
        grow();
    }
    const size_t mask = slots_.size() - 1;
    size_t i = first_slot(high, low);
    while (slots_[i].id != kAbsent) {
        if (slots_[i].high == high && slots_[i].low == low) {
            return slots_[i].id;
        }
        i = (i + 1) & mask;
    }
    slots_[i] = Slot{high, low, next_id};
    ++used_;
    return next_id;
}

uint32_t IdTable::find(uint64_t high, uint32_t low) const {
    if (slots_.empty()) {
        return kAbsent;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = first_slot(high, low); slots_[i].id != kAbsent; i = (i + 1) & mask) {
        if (slots_[i].high == high && slots_[i].low == low) {
            return slots_[i].id;
        }
    }
    return kAbsent;
}

void IdTable::grow() {
    std::vector<Slot> old = std::move(slots_);
    bits_ = old.empty() ? 10 : bits_ + 1;
    slots_.assign(size_t(1) << bits_, Slot{});
    used_ = 0;
    for (const Slot& slot : old) {
        if (slot.id != kAbsent) {
            // Slots depend on bits_, so entries are placed anew, keeping their ids.
            find_or_add(slot.high, slot.low, slot.id);
        }
    }
}

void IdTable::clear() {
    slots_.clear();
    used_ = 0;
    bits_ = 0;
}

}  // namespace common
