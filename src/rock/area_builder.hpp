// Space accounting of one System Use area while it is built: the part that
// stands in the directory record (at most 254 bytes with the record's fixed
// part) and the continuation areas (at most 2040 bytes each), joined by
// "CE" entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dp {

class area_builder {
   public:
    // Limits of the record's part and of a continuation area.
    static constexpr int RECORD_LIMIT = 254;
    static constexpr int CONTINUATION_LIMIT = 2040;
    // Room kept for a "CE" in every check.
    static constexpr int CE_RESERVE = 28;

    // `record_before_area`: record length before the System Use area.
    void set_record_start(int record_before_area) { used_before_ = record_before_area; }

    // Bytes left in the current part (L - U - (P - S)); may be negative.
    int space_left() const { return limit_ - used_before_ - part_length(); }
    // True when `reserve` more bytes stay within the limit.
    bool fits(int reserve) const { return used_before_ + part_length() + reserve <= limit_; }
    // Starts a continuation unless `reserve` bytes still fit. `what` and
    // `site` name the caller in the overflow message.
    void reserve(int reserve, const char* what, int site);
    void start_continuation(const char* what, int site);

    // Appends a zeroed SUSP entry with its header; returns its offset.
    size_t add_entry(const char* signature, size_t length, unsigned version = 1);
    // Appends raw zeroed bytes; returns their offset.
    size_t add_bytes(size_t length);
    uint8_t* at(size_t offset) { return bytes_.data() + offset; }
    size_t size() const { return bytes_.size(); }

    // Closes an open continuation area; returns the bytes and sets the
    // length that stands in the record.
    std::vector<uint8_t> finish(int32_t& inline_length);

   private:
    int part_length() const { return static_cast<int>(bytes_.size() - part_start_); }

    std::vector<uint8_t> bytes_;  // P is bytes_.size()
    size_t part_start_ = 0;       // S
    int used_before_ = 0;         // U
    int limit_ = RECORD_LIMIT;    // L
    int inline_length_ = -1;
    size_t open_ce_ = SIZE_MAX;  // the "CE" pointing at the open area
};

}  // namespace dp
