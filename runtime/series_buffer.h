// Growing a series buffer at its tail: the few routines every datatype builds on.
// Each may move the buffer (see the rooting rule in memory.h); results are fresh addresses.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace kov::series {

// Reserves n bytes at the tail and gives their address; the tail advances by n. A buffer too
// short grows to 2n bytes when its size is below n, else to twice its size.
uint8_t* reserve(memory::Node node, uint64_t n);
// The size a buffer holding `used` bytes grows to when an insertion needs `needed`: twice that
// for a few copies; else (many copies, a block of pairs) what is needed, yet at least twice the
// buffer, since growing to the exact size each time made a loop of insertions copy the whole
// series at each one.
inline uint64_t grown_size(uint64_t used, uint64_t needed, bool few_copies) {
    if (few_copies) return needed * 2;
    return needed > used * 2 ? needed : used * 2;
}
// Appends one unset! cell to a cell series, doubling the buffer when full; gives the cell.
Cell* append_cell(memory::Node node);
// A new series of the same unit holding count units from the unit index of the source
// (flags copied, except ownership).
memory::Node copy_part(memory::Node source, uint32_t unit_index, uint32_t unit_count);

}  // namespace kov::series
