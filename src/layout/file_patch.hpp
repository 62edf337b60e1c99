// Bytes that the image's copy of a file holds in place of its source's: the
// boot information table of an El Torito boot image, written into the copy
// as the file data goes out, so that the source itself is never written to
// (it may be a read-only disc being remastered).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dp {

struct file_patch {
    uint32_t extent = 0;  // first sector of the file's copy in the image
    uint64_t offset = 0;  // where the bytes go, counted from the file's start
    std::vector<uint8_t> bytes;
};

// Whether any of `patches` is for the copy at `extent`.
bool has_file_patches(const std::vector<file_patch>& patches, uint32_t extent);

// Applies the patches for `extent`, in their order, to `data`: `size`
// bytes of the file from byte `data_start` on. Bytes outside that range
// are left out.
void apply_file_patches(const std::vector<file_patch>& patches, uint32_t extent,
                        uint64_t data_start, uint8_t* data, size_t size);

}  // namespace dp
