/*
 * Checks how file names become 16-bit characters, stored high byte first in a byte buffer of fixed
 * size. The case table sends each name through to_ucs2 into a pre-filled buffer, and characters()
 * turns the bytes back into values to compare. The remaining tests take what the table cannot
 * show: odd and empty buffers, a buffer that is source and target at once, a sparse set loaded
 * from a file, and the single decoding step next_ucs2_char.
 */
#include "charset/ucs2.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "charset/charset.hpp"

namespace dp {
namespace {

// Joins byte pairs high byte first and skips an odd last byte. Trailing zero characters count as
// padding and are dropped, while a zero between characters stays: {0, 'a', 0, 'b', 0} gives 'a',
// 'b'.
std::vector<std::uint16_t> characters(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    }
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

struct ucs2_case {
    const char* what;
    // A std::string rather than a char pointer, so that a name can hold a NUL byte with more text
    // behind it.
    std::string name;
    const char* set;
    std::vector<std::uint16_t> want;
};

class to_ucs2_test : public testing::TestWithParam<ucs2_case> {
   protected:
    // Runs once before the first case; the cases share the filled registry and only look sets up
    // in it.
    static void SetUpTestSuite() { register_builtin_charsets(registry_); }
    static charset_registry registry_;
};
charset_registry to_ucs2_test::registry_;

TEST_P(to_ucs2_test, converts_the_name) {
    const ucs2_case& c = GetParam();
    // The fill is not zero, so the zero check below passes only if to_ucs2 wrote the padding
    // itself.
    std::vector<std::uint8_t> out(64, 0xEE);
    to_ucs2(out, c.name, *find_charset(registry_, c.set));
    EXPECT_EQ(characters(out), c.want) << c.what;
    // Everything after the characters is zero.
    for (std::size_t i = 2 * c.want.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << c.what;
}

// Worked values: C3 A9 is 3 << 6 | 0x29 = 0xE9. With iso8859-1, E9 61 62 is also taken as a
// three-byte sequence although 61 and 62 are no continuation bytes: 9 << 12 | 0x21 << 6 | 0x22 =
// 0x9862. The "utf-8" set refuses the same kind of input and gives "_" for the lone byte.
INSTANTIATE_TEST_SUITE_P(
    cases, to_ucs2_test,
    testing::Values(
        ucs2_case{"ascii", "Abc.txt", "iso8859-1", {'A', 'b', 'c', '.', 't', 'x', 't'}},
        ucs2_case{"forbidden ascii", "a:b*c", "iso8859-1", {'a', '_', 'b', '_', 'c'}},
        ucs2_case{"controls", "\x01;/?\\\x7f", "iso8859-1", {'_', '_', '_', '_', '_', '_'}},
        ucs2_case{"latin-1 utf-8", "caf\xC3\xA9", "iso8859-1", {'c', 'a', 'f', 0x00E9}},
        ucs2_case{"utf-8 whatever the set", "\xC3\xA9", "koi8-r", {0x00E9}},
        ucs2_case{"cjk utf-8", "\xE4\xB8\xAD\xE6\x96\x87", "iso8859-1", {0x4E2D, 0x6587}},
        ucs2_case{"latin-1 e9 takes two more bytes", "\xE9\x61\x62", "iso8859-1", {0x9862}},
        ucs2_case{"nul ends the name", std::string("ab\0cd", 5), "iso8859-1", {'a', 'b'}},
        ucs2_case{"two-byte lead at the end", "x\xC3", "iso8859-1", {'x'}},
        ucs2_case{"three-byte lead cut short", "x\xE4\xB8", "iso8859-1", {'x'}},
        ucs2_case{"lead before nul", std::string("x\xE4\0yz", 5), "iso8859-1", {'x'}},
        ucs2_case{"lone continuation", "\xA9", "iso8859-1", {0x00A9}},
        ucs2_case{"unmapped high byte", "\x80", "iso8859-1", {'_'}},
        ucs2_case{"four-byte lead via the set", "\xF8", "iso8859-1", {0x00F8}},
        ucs2_case{"dos byte", "\x81", "cp437", {0x00FC}},
        ucs2_case{"dos byte f0", "\xF0", "cp437", {0x2261}},
        ucs2_case{"no round trip", "\xB4", "cp1251", {'_'}},
        // The UTF-8 set decodes well-formed sequences only.
        ucs2_case{
            "utf-8 set", "caf\xC3\xA9 \xE2\x82\xAC", "utf-8", {'c', 'a', 'f', 0xE9, ' ', 0x20AC}},
        ucs2_case{"utf-8 set, lone byte",
                  "\xE9"
                  "ab",
                  "utf-8",
                  {'_', 'a', 'b'}},
        ucs2_case{"utf-8 set, overlong", "\xC0\xAFx", "utf-8", {'_', '_', 'x'}},
        ucs2_case{"utf-8 set, cut short", "x\xE4\xB8", "utf-8", {'x', '_', '_'}},
        ucs2_case{"utf-8 set, past 16 bits", "\xF0\x9F\x98\x80!", "utf-8", {'_', '!'}},
        ucs2_case{"utf-8 set, forbidden ascii", "a:b", "utf-8", {'a', '_', 'b'}}),
    [](const testing::TestParamInfo<ucs2_case>& info) {
        // The index is used because test names may hold only letters, digits and underscores, and
        // the descriptions contain blanks and hyphens.
        return "case_" + std::to_string(info.index);
    });

TEST(to_ucs2_limits_test, writes_only_whole_characters_that_fit) {
    charset_registry registry;
    const charset& set = default_charset(registry);
    // Five bytes have room for two characters; the odd fifth byte must become zero, not half of
    // 'c'.
    std::vector<std::uint8_t> out(5, 0xEE);
    to_ucs2(out, "abc", set);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 'a', 0, 'b', 0}));
    to_ucs2(std::span<std::uint8_t>(), "abc", set);  // nothing to write into
}

TEST(to_ucs2_limits_test, converts_a_buffer_in_place) {
    charset_registry registry;
    register_builtin_charsets(registry);
    // Writing 'a' as two bytes covers the place where 'b' stood, so the expected result needs each
    // source byte to be read before output replaces it. The three z no longer fit.
    std::vector<std::uint8_t> field = {'a', 'b', ':', 0xC3, 0xA9, 'z', 'z', 'z'};
    to_ucs2_in_place(field, *find_charset(registry, "iso8859-1"));
    // Four bytes of output hold the first two characters only.
    EXPECT_EQ(field, (std::vector<std::uint8_t>{0, 'a', 0, 'b', 0, '_', 0, 0xE9}));
}

TEST(to_ucs2_limits_test, loaded_set_never_yields_nul_for_an_unmapped_byte) {
    // Only 0x80 is mapped; 0xFF, the last unmapped byte, must not come back
    // from U+0000, and the file's set has no "_" of its own.
    const std::string path = testing::TempDir() + "ucs2_test_sparse.map";
    std::ofstream(path) << "0x80 0x0100\n";
    charset_registry registry;
    ASSERT_EQ(load_charset_file(registry, path), 0);
    std::vector<std::uint8_t> out(6, 0xEE);
    to_ucs2(out, "\x80\xFF", *find_charset(registry, path));
    // A zero for 0xFF would be dropped by characters() as padding, and the shorter list would fail
    // here.
    EXPECT_EQ(characters(out), (std::vector<std::uint16_t>{0x0100, '_'}));
    EXPECT_EQ(out[5], 0);
}

TEST(next_ucs2_char_test, reports_value_and_length) {
    charset_registry registry;
    const charset& set = default_charset(registry);
    const std::string name = "a\xC3\xA9\xE4\xB8\xAD";
    struct step {
        std::size_t pos;
        std::uint16_t value;
        std::size_t length;
    };
    // Each position is the one before plus its length: 0 + 1, 1 + 2, 3 + 3. At position 6, the end
    // of the name, value and length are both 0.
    for (const step& s : {step{0, 'a', 1}, step{1, 0x00E9, 2}, step{3, 0x4E2D, 3}, step{6, 0, 0}}) {
        ucs2_char ch = next_ucs2_char(name, s.pos, set);
        EXPECT_EQ(ch.value, s.value) << s.pos;
        EXPECT_EQ(ch.length, s.length) << s.pos;
    }
}

}  // namespace
}  // namespace dp
