// Key order of the two HFS B*-trees: catalog keys by parent ID and then by
// name under the Macintosh Roman weight table (letters case-insensitive,
// accented letters next to their base letters), extents keys by file ID,
// fork type and first block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dp {

// The sorting weight of one Macintosh Roman byte.
uint8_t mac_roman_weight(uint8_t c);
// Negative, zero or positive as `a` sorts before, equal to or after `b`;
// a name that is a prefix of the other sorts first.
int compare_mac_names(std::string_view a, std::string_view b);
// Orders two raw catalog keys (key length byte first).
int compare_catalog_keys(const uint8_t* a, const uint8_t* b);
// Orders two raw extents keys (key length byte first).
int compare_extents_keys(const uint8_t* a, const uint8_t* b);

}  // namespace dp
