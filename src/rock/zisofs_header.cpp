#include "rock/zisofs_header.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "output/source_file.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

constexpr uint8_t ZISOFS_MAGIC[8] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};

// Field offsets in the header.
constexpr size_t MAGIC = 0;          // 8 bytes
constexpr size_t REAL_SIZE = 8;      // uncompressed size, little-endian 32
constexpr size_t HEADER_UNITS = 12;  // header size in 4-byte units
constexpr size_t BLOCK_LOG2 = 13;    // log2 of the block size

// The header must at least cover its own 16 bytes.
constexpr unsigned MIN_HEADER_UNITS = ZISOFS_HEADER_LENGTH / 4;
// Block sizes readers decompress: 32, 64 and 128 KiB.
constexpr unsigned MIN_BLOCK_LOG2 = 15;
constexpr unsigned MAX_BLOCK_LOG2 = 17;

// Reads up to `length` bytes, going on after short reads; -1 on error.
ssize_t read_fully(int fd, uint8_t* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, buffer + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

std::optional<zisofs_header> parse_zisofs_header(const uint8_t* data, size_t length) {
    if (!data || length < ZISOFS_HEADER_LENGTH) return std::nullopt;
    if (!std::equal(std::begin(ZISOFS_MAGIC), std::end(ZISOFS_MAGIC), data + MAGIC))
        return std::nullopt;
    zisofs_header h;
    h.uncompressed_size = get_le32(data + REAL_SIZE);
    h.header_units = data[HEADER_UNITS];
    h.block_log2 = data[BLOCK_LOG2];
    if (h.header_units < MIN_HEADER_UNITS) return std::nullopt;
    if (h.block_log2 < MIN_BLOCK_LOG2 || h.block_log2 > MAX_BLOCK_LOG2) return std::nullopt;
    return h;
}

std::optional<zisofs_header> read_zisofs_header(const std::string& path) {
    // A FIFO put in place of the file cannot stall us.
    int fd = open_source(path);
    if (fd < 0) return std::nullopt;
    uint8_t header[ZISOFS_HEADER_LENGTH] = {};
    ssize_t n = -1;
    if (is_regular_file(fd)) n = read_fully(fd, header, sizeof header);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof header)) return std::nullopt;
    return parse_zisofs_header(header, sizeof header);
}

}  // namespace dp
