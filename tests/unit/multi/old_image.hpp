// Hand-made previous sessions for the multisession tests: directory records
// built through the field encoders, laid into sectors of an in-memory image,
// and the program's messages caught in a string.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "test_support/captured_messages.hpp"
#include "tree/tree.hpp"

namespace dp::test {

using bytes = std::vector<uint8_t>;

// One SUSP entry: signature, length, version 1, data.
inline bytes susp_entry(const char* sig, const bytes& data, uint8_t version = 1) {
    // Sized at once: GCC 12 warns falsely (-Warray-bounds) about an insert
    // after a four-byte start.
    bytes e(4 + data.size());
    e[0] = static_cast<uint8_t>(sig[0]);
    e[1] = static_cast<uint8_t>(sig[1]);
    e[2] = static_cast<uint8_t>(4 + data.size());
    e[3] = version;
    std::copy(data.begin(), data.end(), e.begin() + 4);
    return e;
}

inline bytes nm_entry(const std::string& name) {
    bytes data = {0};
    data.insert(data.end(), name.begin(), name.end());
    return susp_entry("NM", data);
}

// A directory record (ECMA-119 9.1) with an optional system-use area.
inline bytes record(const std::string& id, uint32_t extent, uint32_t size, uint8_t flags,
                    const bytes& su = {}) {
    size_t n = id.size();
    size_t su_start = iso_dr::fixed_length + n + ((iso_dr::fixed_length + n) & 1);
    bytes r(su_start + su.size(), 0);
    r[iso_dr::length] = static_cast<uint8_t>(r.size());
    set_both32(r.data() + iso_dr::extent, extent);
    set_both32(r.data() + iso_dr::size, size);
    r[iso_dr::flags] = flags;
    set_both16(r.data() + iso_dr::volume_seqno, 1);
    r[iso_dr::name_length] = static_cast<uint8_t>(n);
    std::copy(id.begin(), id.end(), r.begin() + iso_dr::name);
    std::copy(su.begin(), su.end(), r.begin() + su_start);
    return r;
}

// An image of `sectors` zero sectors with bytes placed at absolute offsets.
struct old_image {
    bytes data;
    explicit old_image(size_t sectors) : data(sectors * SECTOR_SIZE, 0) {}
    // Lays records one after another from the start of `sector`.
    void put_directory(uint32_t sector, const std::vector<bytes>& records) {
        size_t at = size_t{sector} * SECTOR_SIZE;
        for (const bytes& r : records) {
            std::copy(r.begin(), r.end(), data.begin() + at);
            at += r.size();
        }
    }
};

}  // namespace dp::test
