// Catalog helpers shared by the volume, catalog and fork operations of the
// HFS library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hfs/lib/hfs_volume.hpp"

namespace dp {

// The leaf record with `key`, and the offset of its data in it.
bool find_catalog_record(hfs_volume& volume, const catalog_key& key, tree_node& leaf,
                         std::vector<uint8_t>& record);
// Replaces the data of the record with `key` (same size).
bool replace_catalog_data(hfs_volume& volume, const catalog_key& key, const uint8_t* data,
                          size_t size);
// Makes a folder with its thread in `parent`; `id` receives its node ID.
bool add_folder(hfs_volume& volume, uint32_t parent, const std::string& name, uint32_t* id);
// Writes an open file's record back into the catalog.
bool store_file_record(hfs_file& file);

}  // namespace dp

namespace dp {
bool open_catalog_file(hfs_volume& volume, const std::string& name, catalog_key& key,
                       catalog_file& file);
void fill_info_from_file(const catalog_file& file, long utc_offset, mac_info& info);
void fill_file_from_info(const mac_info& info, long utc_offset, catalog_file& file);
}  // namespace dp
