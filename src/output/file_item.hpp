// One placed run of file data as the writer and the read-ahead see it.
#pragma once

#include <cstdint>
#include <string>

#include "tree/tree.hpp"

namespace dp {

// One run of file data written from this session, in placement order (also
// the write order). The bytes come from the entry: its source file
// (whole_path(), from data_offset on), or, for a generated entry (translation
// table, boot catalog), its table_text. An item without an entry is zeros
// (the HFS volume's minimum size).
struct file_item {
    tree_entry* entry = nullptr;
    int32_t first_sector = 0;
    int32_t pad_sectors = 0;  // zero sectors after the data (DVD-Video, HFS)
    int64_t byte_size = 0;
};

// Whether an item's bytes are held in memory rather than read from a file.
inline bool item_in_memory(const file_item& item) {
    return !item.entry || item.entry->source_inode == GENERATED_INODE;
}
// The source file an item is copied from (empty for in-memory items).
inline std::string item_source(const file_item& item) {
    return item_in_memory(item) ? std::string() : item.entry->whole_path();
}

}  // namespace dp
