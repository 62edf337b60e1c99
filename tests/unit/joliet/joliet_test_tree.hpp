// A registry with the built-in sets and a Joliet naming of iso8859-1 for
// the Joliet tests; trees are built with the ISO9660 test helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "charset/charset.hpp"
#include "joliet/joliet_tree.hpp"
#include "settings/settings.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

namespace joliet_test {

struct naming_fixture : testing::Test {
    dp::settings opts;
    dp::charset_registry registry;
    dp::image_tree tree;
    std::unique_ptr<dp::joliet_naming> naming;

    naming_fixture() {
        opts.joliet = 1;
        dp::register_builtin_charsets(registry);
        naming = std::make_unique<dp::joliet_naming>(
            dp::joliet_naming{opts, *dp::find_charset(registry, "iso8859-1"), nullptr, {}});
    }

    // Entry names of a directory in Joliet order.
    static std::vector<std::string> joliet_names(const dp::tree_dir* dir) {
        std::vector<std::string> out;
        for (const dp::tree_entry* e = dir->joliet_entries; e; e = e->joliet_next)
            out.push_back(e->source_name);
        return out;
    }
};

// Big-endian UCS-2 bytes of an ASCII text.
inline std::vector<uint8_t> ucs2(const std::string& ascii) {
    std::vector<uint8_t> out;
    for (char c : ascii) {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

}  // namespace joliet_test
