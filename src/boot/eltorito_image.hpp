// What El Torito reads from and writes into the boot image files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout/file_patch.hpp"

namespace dp {

// Reads the first 512 bytes (the master boot record) of a hard-disk image.
void read_boot_mbr(const std::string& path, uint8_t* mbr);

// The checksum of the boot information table: the sum of the file's 32-bit
// little-endian words, its first 64 bytes taken as zero, read in blocks of
// 2048 bytes, with the patches of `earlier` for the copy at `image_lba`
// applied as the image's copy will have them. Sets `length` to the number
// of bytes read. `fd` is at 0.
uint32_t boot_image_checksum(int fd, const std::string& path, int64_t& length,
                             const std::vector<file_patch>& earlier = {}, uint32_t image_lba = 0);

// The boot information table of the boot image whose source is `path` and
// whose copy lies at `image_lba`, as the patch of its copy (at byte 8):
// the source is only read. `byte_size` is the size the scan saw; `earlier`
// holds the patches already made for copies.
file_patch boot_info_table_patch(const std::string& path, int64_t byte_size, uint32_t pvd_sector,
                                 uint32_t image_lba, const std::vector<file_patch>& earlier = {});

}  // namespace dp
