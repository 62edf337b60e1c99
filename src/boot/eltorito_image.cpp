/*
 * Reads boot image files by path and derives what the catalog and the images' copies need, without
 * writing to the source. For a boot information table, boot_info_table_patch opens the file, lets
 * boot_image_checksum run through it, checks the length that came back and returns the table as a
 * patch. Errors end in fatal or fatal_sys, so callers get no failure value to test.
 */
#include "boot/eltorito_image.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "boot/eltorito_records.hpp"
#include "support/diagnostics.hpp"
#include "support/sectors.hpp"

namespace dp {

void read_boot_mbr(const std::string& path, uint8_t* mbr) {
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) fatal_sys("Error opening boot image '%s' for read.\n", path.c_str());
    // Cleared so that zero after a short fread means a short file; the value is saved before
    // fclose, which may change it.
    errno = 0;
    size_t got = fread(mbr, 1, MBR_SIZE, in);
    int saved = errno;
    fclose(in);
    if (got != MBR_SIZE) {
        // A file shorter than a sector has no system error to show.
        if (saved == 0) fatal("Error reading MBR from boot image '%s'.\n", path.c_str());
        errno = saved;
        fatal_sys("Error reading MBR from boot image '%s'.\n", path.c_str());
    }
}

uint32_t boot_image_checksum(int fd, const std::string& path, int64_t& length,
                             const std::vector<file_patch>& earlier, uint32_t image_lba) {
    uint8_t block[SECTOR_SIZE];
    uint32_t sum = 0;
    length = 0;
    for (;;) {
        ssize_t got = read(fd, block, SECTOR_SIZE);
        // A read error ends the loop just as the end of the file does, leaving length at the bytes
        // read so far for the caller to compare.
        if (got <= 0) break;
        // Only the last block may end off a multiple of 4, or later words would be summed out of
        // step: 2048 + 2 bytes pass, 2 bytes followed by more do not.
        if (length % 4 != 0)
            fatal("Odd alignment at non-end-of-file in boot image '%s'.\n", path.c_str());
        apply_file_patches(earlier, image_lba, static_cast<uint64_t>(length), block,
                           static_cast<size_t>(got));
        // The table itself lies below byte 64; those bytes count as zero.
        if (length < static_cast<int64_t>(BOOT_INFO_CHECKSUM_START)) {
            // If the first read gave only 40 bytes, all 40 are cleared and the next read clears
            // its first 24.
            size_t masked = BOOT_INFO_CHECKSUM_START - static_cast<size_t>(length);
            std::memset(block, 0, std::min(masked, static_cast<size_t>(got)));
        }
        // Pads a short block to whole words and wipes what the previous read left behind it.
        std::memset(block + got, 0, SECTOR_SIZE - static_cast<size_t>(got));
        sum = add_le32_words(sum, block, SECTOR_SIZE);
        length += got;
    }
    return sum;
}

file_patch boot_info_table_patch(const std::string& path, int64_t byte_size, uint32_t pvd_sector,
                                 uint32_t image_lba, const std::vector<file_patch>& earlier) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) fatal_sys("Error opening boot image file '%s' for read.\n", path.c_str());
    int64_t length = 0;
    uint32_t checksum = boot_image_checksum(fd, path, length, earlier, image_lba);
    close(fd);
    if (length != byte_size) fatal("Boot image file '%s' changed underneath us!\n", path.c_str());
    // The table ends at byte 64: a shorter image would grow, and its copy in
    // the image would no longer match the size in its directory record.
    if (length < static_cast<int64_t>(BOOT_INFO_CHECKSUM_START))
        fatal("Boot image file '%s' is too small for a boot information table.\n", path.c_str());
    file_patch patch;
    patch.extent = image_lba;
    patch.offset = BOOT_INFO_TABLE_OFFSET;
    patch.bytes.resize(BOOT_INFO_TABLE_SIZE);
    build_boot_info_table(patch.bytes.data(), pvd_sector, image_lba,
                          static_cast<uint32_t>(byte_size), checksum);
    return patch;
}

}  // namespace dp
