// ISO9660 directory records (ECMA-119 9.1) as they go into directory
// sectors: lengths, extents, the "." / ".." identifiers, the inline system
// use bytes, and the root record of the volume descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "iso9660/iso9660_format.hpp"
#include "support/sectors.hpp"
#include "tree/tree.hpp"

namespace dp {

// The root record in a volume descriptor: 33 bytes and a one-byte identifier.
constexpr size_t ROOT_RECORD_LENGTH = 34;

// Identifier bytes of "." and "..".
constexpr uint8_t DOT_IDENTIFIER = 0x00;
constexpr uint8_t DOTDOT_IDENTIFIER = 0x01;

// Fields of an entry's record image.
size_t record_length(const tree_entry& entry);
size_t record_identifier_length(const tree_entry& entry);
bool is_dot_record(const tree_entry& entry);
bool is_dotdot_record(const tree_entry& entry);

// A directory's sectors filled with records in order, the layout the
// ISO9660, Joliet and stream directories share: each record follows the
// last and moves to the next sector when it would cross a sector end
// (place_record, the rule directories are sized by).
class directory_sectors {
   public:
    // Records go into the `size` zeroed bytes at `sectors`.
    directory_sectors(uint8_t* sectors, size_t size) : sectors_(sectors), size_(size) {}

    // Lays the next record, `length` bytes long: `put(out, room)` gets the
    // place it starts and the bytes left there (nullptr and 0 past the
    // sectors) and returns the bytes it took, which the next record follows.
    template <class Put>
    void add(uint64_t length, Put&& put) {
        uint64_t at = place_record(end_, length);
        size_t room = at < size_ ? size_ - static_cast<size_t>(at) : 0;
        end_ = at + put(room ? sectors_ + at : nullptr, room);
    }

    // Where the records laid so far end.
    uint64_t end() const { return end_; }

   private:
    uint8_t* sectors_;
    size_t size_;
    uint64_t end_ = 0;
};

// Sets the extent and the data length (both-endian) of a record image.
void set_record_extent(uint8_t* record, uint32_t extent, uint32_t data_length);

// Turns a copy of an entry's record image (extent: the file's first sector)
// into record `index` of the `extent_record_count(byte_size)` records of a
// file of `byte_size` bytes: its extent follows the ones before it, its
// data length is MAX_EXTENT_BYTES but for the last, which holds the rest,
// and every record but the last has the multi-extent flag.
void set_extent_piece(uint8_t* record, int64_t byte_size, size_t index);

// Fills a record image in a zeroed buffer of at least 33 + identifier bytes:
// identifier, flags, date, volume sequence number and the record length for
// `system_use_length` inline bytes. Extent and data length stay 0.
void init_record(uint8_t* record, const std::string& identifier, uint8_t flags, time_t mtime,
                 unsigned volume_seqno, size_t system_use_length);
// Same for "." (dotdot false) or ".." of a directory.
void init_dot_record(uint8_t* record, bool dotdot, time_t mtime, unsigned volume_seqno,
                     size_t system_use_length);

// The 34-byte root record of a volume descriptor.
void build_root_record(uint8_t* out, uint32_t extent, uint32_t iso_size, time_t mtime,
                       unsigned volume_seqno);

// Copies an entry's record into `out` (room bytes available): the fixed part
// and identifier, a pad byte to even, the first rr_inline_length bytes of its
// system use area, a pad byte to even. Returns the bytes the record takes,
// which is what it needs even when `room` was too small (nothing is written
// beyond `room`).
size_t put_entry_record(const tree_entry& entry, uint8_t* out, size_t room);

}  // namespace dp
