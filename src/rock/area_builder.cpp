/*
 * Grows one byte buffer in which the record's part and its continuation areas lie back to back.
 * Callers reserve room before they append an entry; when it is lacking, a "CE" closes the current
 * part and counting starts over under the continuation limit. finish completes the last "CE" and
 * gives the buffer away.
 */
#include "rock/area_builder.hpp"

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "susp/susp_format.hpp"

namespace dp {

void area_builder::reserve(int reserve, const char* what, int site) {
    if (!fits(reserve)) start_continuation(what, site);
}

void area_builder::start_continuation(const char* what, int site) {
    if (!fits(CE_RESERVE)) {
        int missing = used_before_ + part_length() + CE_RESERVE - limit_;
        plain_message("Panic: no space, cannot add RR CE entry (%d bytes mising) for %s line %d.\n",
                      missing, what, site);
        plain_message("currlen: %d ipnt: %d, recstart: %d\n", used_before_,
                      static_cast<int>(bytes_.size()), static_cast<int>(part_start_));
        plain_message("Send  bug report to the maintainer.\n");
        fatal("Aborting.\n");
    }
    // The new "CE" is the closing area's last entry, so it counts in that area's length: 100 bytes
    // so far give 128.
    if (open_ce_ != SIZE_MAX)
        set_both32(at(open_ce_ + susp::ce::length),
                   static_cast<uint32_t>(part_length() + CE_RESERVE));
    open_ce_ = add_entry("CE", susp::CE_LENGTH);
    part_start_ = bytes_.size();
    used_before_ = 0;
    // Only the first split sets this; its "CE" stands in the record too.
    if (inline_length_ < 0) inline_length_ = static_cast<int>(bytes_.size());
    limit_ = CONTINUATION_LIMIT;
}

// The resize may move the buffer, so pointers from at() die here while offsets stay valid.
size_t area_builder::add_bytes(size_t length) {
    size_t offset = bytes_.size();
    bytes_.resize(offset + length, 0);
    return offset;
}

size_t area_builder::add_entry(const char* signature, size_t length, unsigned version) {
    size_t offset = add_bytes(length);
    uint8_t* p = at(offset);
    p[susp::sig] = static_cast<uint8_t>(signature[0]);
    p[susp::sig + 1] = static_cast<uint8_t>(signature[1]);
    set_u8(p + susp::length, static_cast<unsigned>(length));
    set_u8(p + susp::version, version);
    return offset;
}

std::vector<uint8_t> area_builder::finish(int32_t& inline_length) {
    if (open_ce_ != SIZE_MAX)
        set_both32(at(open_ce_ + susp::ce::length), static_cast<uint32_t>(part_length()));
    inline_length = inline_length_ < 0 ? static_cast<int32_t>(bytes_.size()) : inline_length_;
    return std::move(bytes_);
}

}  // namespace dp
