// Shared helpers of the Rock Ridge tests: settings, snapshots, entries, a
// structural parser of built areas and a capture of the message stream.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rock/rock_ridge.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "susp/susp_format.hpp"
#include "susp/susp_reader.hpp"
#include "test_support/captured_messages.hpp"
#include "tree/tree.hpp"

namespace rr_test {

using bytes = std::vector<uint8_t>;

inline dp::settings rock_settings() {
    dp::settings s;
    s.rock_ridge = 1;
    s.system_use_areas = true;
    return s;
}

inline dp::file_attributes attrs(mode_t mode, nlink_t links = 1) {
    dp::file_attributes a;
    a.mode = mode;
    a.links = links;
    a.uid = 1000;
    a.gid = 100;
    a.atime = 1600000000;
    a.mtime = 1500000000;
    a.ctime = 1700000000;
    return a;
}

inline void set_iso_name(dp::tree_entry& e, const char* name) {
    e.set_iso_name(name);
}

// One SUSP entry of a parsed area, with the part it stands in (0: the
// directory record, 1..: continuation areas in order).
struct parsed_entry {
    std::string sig;
    bytes data;
    int part;
};

// Splits an area into its parts by the "CE" lengths and parses each part
// on its own, checking that its entries exactly fill it and that a "CE"
// only comes last.
inline std::vector<parsed_entry> parse_area(const dp::tree_entry& e) {
    std::vector<parsed_entry> out;
    const uint8_t* area = e.rr_area.data();
    size_t total = static_cast<size_t>(e.rr_total_length);
    EXPECT_EQ(total, e.rr_area.size());
    size_t begin = dp::susp_start(area, total);
    size_t end = static_cast<size_t>(e.rr_inline_length);
    for (int part = 0; begin < total || part == 0; ++part) {
        EXPECT_LE(end, total);
        if (end > total) break;
        size_t next_length = 0;
        size_t covered = begin;
        bool ce_seen = false;
        bool whole =
            dp::walk_susp_entries(area + begin, end - begin, [&](const dp::susp_entry_view& v) {
                EXPECT_FALSE(ce_seen) << "entry after CE in part " << part;
                std::string sig(reinterpret_cast<const char*>(v.data), 2);
                out.push_back({sig, bytes(v.data, v.data + v.length), part});
                covered += v.length;
                if (sig == "CE") {
                    ce_seen = true;
                    next_length = dp::get_both32(v.data + dp::susp::ce::length);
                }
                return true;
            });
        EXPECT_TRUE(whole);
        EXPECT_EQ(covered, end) << "part " << part << " not filled by entries";
        if (!ce_seen || end == total) break;
        begin = end;
        end = begin + next_length;
    }
    return out;
}

inline std::vector<std::string> signatures(const std::vector<parsed_entry>& entries) {
    std::vector<std::string> s;
    for (const parsed_entry& p : entries) s.push_back(p.sig);
    return s;
}

// Byte sequence builder for expected areas.
struct byte_writer {
    bytes out;
    byte_writer& raw(std::initializer_list<uint8_t> b) {
        out.insert(out.end(), b);
        return *this;
    }
    byte_writer& text(const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }
    byte_writer& both32(uint32_t v) {
        uint8_t b[8];
        dp::set_both32(b, v);
        out.insert(out.end(), b, b + 8);
        return *this;
    }
    byte_writer& date(time_t t) {
        uint8_t b[7];
        dp::iso_date7(b, t);
        out.insert(out.end(), b, b + 7);
        return *this;
    }
    byte_writer& header(const char* sig, uint8_t length, uint8_t version = 1) {
        return raw({static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1]), length, version});
    }
    byte_writer& px(const dp::file_attributes& a) {
        header("PX", 36);
        return both32(a.mode).both32(a.links).both32(a.uid).both32(a.gid);
    }
    byte_writer& tf(const dp::file_attributes& a) {
        header("TF", 26).raw({0x0E});
        return date(a.mtime).date(a.atime).date(a.ctime);
    }
    byte_writer& ce(uint32_t block, uint32_t offset, uint32_t length) {
        header("CE", 28);
        return both32(block).both32(offset).both32(length);
    }
};

struct captured_messages : dp::test::captured_messages {
    captured_messages() : dp::test::captured_messages("discpress") {}
};

}  // namespace rr_test
