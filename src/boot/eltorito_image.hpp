// What El Torito reads from and writes into the boot image files.
#pragma once

#include <cstdint>
#include <string>

namespace dp {

// Reads the first 512 bytes (the master boot record) of a hard-disk image.
void read_boot_mbr(const std::string& path, uint8_t* mbr);

// The checksum of the boot information table: the sum of the file's 32-bit
// little-endian words, its first 64 bytes taken as zero, read in blocks of
// 2048 bytes. Sets `length` to the number of bytes read. `fd` is at 0.
uint32_t boot_image_checksum(int fd, const std::string& path, int64_t& length);

// Writes the boot information table into the boot image file at byte 8.
// `byte_size` is the size the scan saw. Returns the file's modification
// time after the write (low 32 bits), which the copy of its data expects.
uint32_t patch_boot_info_table(const std::string& path, int64_t byte_size, uint32_t pvd_sector,
                               uint32_t image_lba);

}  // namespace dp
