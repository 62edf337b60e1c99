// Continuation areas of an entry's System Use area: the bytes after each
// "CE". The finisher sizes them (continuation_bytes of the owning
// directory); the directory writer places them after the directory.
#pragma once

#include <cstdint>
#include <vector>

#include "tree/tree.hpp"

namespace dp {

void add_continuation_bytes(const tree_entry& entry, uint32_t& continuation_bytes);
// Copies the entry's continuation pieces into `buffer` from `position`
// (advanced), writing into each "CE" the sector (counted from
// `first_sector`, the sector of buffer[0]) and offset of its piece.
void place_continuation_areas(tree_entry& entry, std::vector<uint8_t>& buffer, uint32_t& position,
                              uint32_t first_sector);

}  // namespace dp
