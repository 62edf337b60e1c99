// The header that transparent-compression tools put at the start of a
// compressed file, as the "ZF" entry repeats it: magic, uncompressed size,
// header size and block size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dp {

// Bytes of the header read from the start of a file.
constexpr size_t ZISOFS_HEADER_LENGTH = 16;

struct zisofs_header {
    uint32_t uncompressed_size = 0;
    uint8_t header_units = 0;  // header size in 4-byte units
    uint8_t block_log2 = 0;    // log2 of the uncompressed block size
};

// Checks the first `length` bytes of a file: at least the whole header,
// the magic, a header size that covers the header itself and a block size
// of 2^15 to 2^17 (the sizes readers decompress). Nothing otherwise.
std::optional<zisofs_header> parse_zisofs_header(const uint8_t* data, size_t length);

// Opens `path` and checks its first bytes; nothing when it cannot be read,
// is not a regular file, or does not carry a sound header.
std::optional<zisofs_header> read_zisofs_header(const std::string& path);

}  // namespace dp
