/*
 * Exercises the character set registry through its public functions: registration and lookup, the
 * built-in tables, conversion of single bytes and whole names, mapping files, and the choice of
 * sets from settings. Each test builds its own charset_registry, so sets registered or loaded in
 * one test do not reach another. Tests that look sets up directly call register_builtin_charsets
 * first, while those that go through select_charsets start from an empty registry. Expected
 * listings come from builtin_names, whose order therefore has to match the order of registration.
 */
#include "charset/charset.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "test_support/captured_messages.hpp"

namespace dp {
namespace {

// Built-in names in registration order.
const std::vector<std::string> builtin_names = {
    "iso8859-1", "iso8859-2", "iso8859-3",  "iso8859-4",  "iso8859-5", "iso8859-6", "iso8859-7",
    "iso8859-8", "iso8859-9", "iso8859-14", "iso8859-15", "cp437",     "cp737",     "cp775",
    "cp850",     "cp852",     "cp855",      "cp857",      "cp860",     "cp861",     "cp862",
    "cp863",     "cp864",     "cp865",      "cp866",      "cp869",     "cp874",     "cp1250",
    "cp1251",    "koi8-r",    "koi8-u",     "cp10000",    "cp10006",   "cp10007",   "cp10029",
    "cp10079",   "cp10081"};

using dp::test::captured_messages;

// The capture has to exist before list_charsets runs, and its text is copied out before it is
// destroyed on return.
std::string listing(const charset_registry& registry) {
    captured_messages capture;
    list_charsets(registry);
    return capture.text();
}

// The UTF-8 set is registered after the tables: it is listed first.
std::string builtin_listing() {
    // Walks builtin_names backwards because a newly registered set goes to the front of the
    // registry. The result begins utf-8, cp10081, cp10079 and ends with iso8859-1.
    std::string text = "utf-8\n";
    for (auto it = builtin_names.rbegin(); it != builtin_names.rend(); ++it) text += *it + "\n";
    return text;
}

// Returns the path because a loaded mapping file is registered under its path, so callers use the
// same string to load the set and to find it. Giving the same name twice overwrites the earlier
// file.
std::string write_temp_file(const std::string& name, const std::string& contents) {
    std::string path = testing::TempDir() + "charset_test_" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller can open the path. Binary mode keeps NUL bytes and newlines exactly as given.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

// Reads the reverse table directly, without going through byte_for. The high byte of the value
// picks a page and the low byte an entry in it: U+20AC is entry 0xAC of page 0x20, which holds
// 0xA4 in iso8859-15. A null page means that none of its 256 values is mapped, and 0 stands for no
// byte.
unsigned byte_of(const charset& set, std::uint16_t u) {
    const std::uint8_t* page = set.from_unicode_pages[u >> 8];
    return page ? page[u & 0xFF] : 0;
}

// Compares the whole listing, so a missing, extra or reordered set fails here even when each
// lookup below succeeds.
TEST(charset_registry_test, builtin_sets_are_listed_most_recent_first) {
    charset_registry registry;
    register_builtin_charsets(registry);
    EXPECT_EQ(listing(registry), builtin_listing());
    for (const std::string& name : builtin_names) {
        // Has to be the fatal form, since the next line dereferences the result.
        ASSERT_NE(find_charset(registry, name), nullptr) << name;
        EXPECT_EQ(find_charset(registry, name)->charset_name, name);
    }
    // The default set is reached through default_charset and not by name in the registry. Lookup
    // is also case-sensitive, so the upper-case spelling of a known name finds nothing.
    EXPECT_EQ(find_charset(registry, "default"), nullptr);
    EXPECT_EQ(find_charset(registry, "ISO8859-1"), nullptr);
    const charset* utf8 = find_charset(registry, "utf-8");
    ASSERT_NE(utf8, nullptr);
    EXPECT_TRUE(is_utf8(*utf8));
    // These spellings must give the very same record, hence the comparison of pointers and not of
    // names. They are fixed aliases, not case folding: the mixed-case form tried after the loop is
    // not found.
    for (const char* other : {"utf8", "UTF-8", "UTF8"}) {
        EXPECT_EQ(find_charset(registry, other), utf8) << other;
    }
    EXPECT_EQ(find_charset(registry, "Utf-8"), nullptr);
    // Its tables hold ASCII alone.
    EXPECT_EQ(utf8->to_unicode['A'], 'A');
    EXPECT_EQ(utf8->to_unicode[0xC3], 0);
    EXPECT_EQ(byte_of(*utf8, 0x00E9), 0u);
}

// One conversion: name is in the bytes of the set called from, want in those of the set called to.
struct name_case {
    const char* from;
    const char* to;
    std::string name;
    std::string want;
};

// Names between the UTF-8 set and the 8-bit sets, character by character;
// between two 8-bit sets as convert_char makes them.
TEST(convert_name_test, converts_whole_characters) {
    // An underscore replaces each character that cannot be carried over, not each byte: the three
    // bytes of U+20AC give one underscore, and so do the four bytes of a character past 16 bits. A
    // malformed byte costs one underscore and reading goes on after it, so the b in the third
    // malformed-looking row survives. That literal is split because a hex escape takes in every
    // hex digit that follows, and b is one.
    const name_case cases[] = {
        {"utf-8", "iso8859-1", "caf\xC3\xA9", "caf\xE9"},
        {"utf-8", "koi8-r", "\xD0\x96\xD0\x92", "\xF6\xF7"},
        {"utf-8", "iso8859-1", "\xE2\x82\xAC", "_"},  // not in the set
        {"utf-8", "iso8859-15", "\xE2\x82\xAC", "\xA4"},
        {"utf-8", "iso8859-1", "\xF0\x9F\x98\x80x", "_x"},  // past 16 bits
        {"utf-8", "iso8859-1",
         "a\xE9"
         "b",
         "a_b"},                                // not UTF-8
        {"utf-8", "iso8859-1", "a\xC3", "a_"},  // cut short
        {"iso8859-1", "utf-8", "caf\xE9", "caf\xC3\xA9"},
        {"iso8859-15", "utf-8", "\xA4", "\xE2\x82\xAC"},
        {"koi8-r", "utf-8", "\xF6", "\xD0\x96"},
        {"iso8859-1", "utf-8", "\x80", "_"},         // unmapped byte
        {"utf-8", "utf-8", "\xFF\xC3", "\xFF\xC3"},  // one set: unchanged
        {"cp437", "iso8859-1", "\x81\xB0", "\xFC_"},
        {"koi8-r", "iso8859-1", "\xF6\xF7", "__"},
    };
    charset_registry registry;
    register_builtin_charsets(registry);
    // Both lookups are dereferenced unchecked, so a row may only name sets that
    // register_builtin_charsets provides.
    for (const name_case& c : cases) {
        EXPECT_EQ(
            convert_name(c.name, *find_charset(registry, c.from), *find_charset(registry, c.to)),
            c.want)
            << c.from << " -> " << c.to << ": " << c.name;
    }
}

// Follows two records that share one name through the registry. A duplicate name is allowed;
// registering the same record while it is still linked is not.
TEST(charset_registry_test, register_and_unregister_report_misuse) {
    charset_registry registry;
    charset a, b;
    a.charset_name = b.charset_name = "same";
    EXPECT_EQ(register_charset(registry, nullptr), CHARSET_INVALID);
    EXPECT_EQ(register_charset(registry, &a), 0);
    EXPECT_EQ(register_charset(registry, &a), CHARSET_BUSY);  // the only entry: no link yet
    EXPECT_EQ(register_charset(registry, &b), 0);
    EXPECT_EQ(register_charset(registry, &a), CHARSET_BUSY);  // linked behind b
    // The newer record hides the older one of the same name, because lookup meets the most recent
    // registration first. Once b is unlinked, the same lookup finds a again.
    EXPECT_EQ(find_charset(registry, "same"), &b);
    EXPECT_EQ(unregister_charset(registry, &b), 0);
    // A record that is no longer linked is reported as invalid, and the failed call leaves a in
    // place.
    EXPECT_EQ(unregister_charset(registry, &b), CHARSET_INVALID);
    EXPECT_EQ(find_charset(registry, "same"), &a);
    EXPECT_EQ(register_charset(registry, &b), 0);  // unlinked records can come back
}

// The hooks leave their mark in the set's own name, so the final string shows both how often and
// in which order they ran.
TEST(charset_registry_test, load_calls_the_acquire_hook) {
    charset_registry registry;
    charset set;
    set.charset_name = "hooked";
    set.acquire = [](charset& s) { s.charset_name += "+"; };
    set.release = [](charset& s) { s.charset_name += "-"; };
    register_charset(registry, &set);
    EXPECT_EQ(load_charset(registry, "hooked"), &set);
    // Takes the record and not a name. After the acquire hook the set is called "hooked+", so
    // looking up "hooked" again would not find it.
    unload_charset(&set);
    EXPECT_EQ(set.charset_name, "hooked+-");
    EXPECT_EQ(load_charset(registry, "missing"), nullptr);
}

// Unlike iso8859-1, where byte 0x80 is unmapped, the default set maps 0x80 and 0x9F to the values
// of the same number.
TEST(charset_tables_test, default_set_is_the_identity) {
    charset_registry registry;
    const charset& set = default_charset(registry);
    EXPECT_EQ(set.charset_name, "default");
    for (unsigned b : {0x00u, 0x41u, 0x80u, 0x9Fu, 0xFFu}) {
        EXPECT_EQ(set.to_unicode[b], b);
        EXPECT_EQ(byte_of(set, static_cast<std::uint16_t>(b)), b);
    }
    // The identity covers U+0000 to U+00FF, which is page 0 alone, so the page for U+0100 onwards
    // is absent.
    EXPECT_EQ(set.from_unicode_pages[1], nullptr);
}

// The places where the built-in tables differ from the plain code-page
// mappings, plus a few anchors of the published mappings.
TEST(charset_tables_test, builtin_tables_carry_their_known_values) {
    // A unicode value of 0 says that the byte is unmapped in that set.
    struct forward_case {
        const char* set;
        unsigned byte;
        std::uint16_t unicode;
    };
    // In iso8859-6 the digit bytes stand for Arabic-Indic digits, so 0x30 gives U+0660 and 0x39
    // gives U+0669. The Mac sets differ in their control bytes: 0x01 is mapped in cp10000 but not
    // in cp10006.
    const forward_case forward[] = {
        {"iso8859-1", 0xE9, 0x00E9},  {"iso8859-1", 0x80, 0},      {"iso8859-15", 0x9F, 0},
        {"iso8859-15", 0xA4, 0x20AC}, {"iso8859-6", 0x30, 0x0660}, {"iso8859-6", 0x39, 0x0669},
        {"cp437", 0x81, 0x00FC},      {"cp864", 0x25, 0x066A},     {"cp1251", 0xA5, 0x0490},
        {"koi8-r", 0xC1, 0x0430},     {"cp10000", 0xDB, 0x20AC},   {"cp10000", 0xF0, 0xF8FF},
        {"cp10000", 0x01, 0x0001},    {"cp10006", 0x01, 0},        {"cp10081", 0x7F, 0},
        {"cp10029", 0x41, 0x0041},
    };
    // A byte of 0 says that the set has no byte for the value.
    struct reverse_case {
        const char* set;
        std::uint16_t unicode;
        unsigned byte;
    };
    // The reverse pages are not always the inverse of the forward table. In cp1251 byte 0xA5 reads
    // as U+0490, yet U+0490 has no byte and U+0491 gives 0xA5. In iso8859-14 two values, U+010A
    // and U+1E0A, share byte 0xA6.
    const reverse_case reverse[] = {
        {"iso8859-6", 0x0030, 0},     {"iso8859-6", 0x0661, 0x31},  {"iso8859-14", 0x010A, 0xA6},
        {"iso8859-14", 0x010B, 0xAB}, {"iso8859-14", 0x1E0A, 0xA6}, {"cp1251", 0x0491, 0xA5},
        {"cp1251", 0x0490, 0},        {"cp1251", 0x20AC, 0},        {"cp437", 0x00FC, 0x81},
    };
    charset_registry registry;
    register_builtin_charsets(registry);
    for (const auto& c : forward) {
        EXPECT_EQ(find_charset(registry, c.set)->to_unicode[c.byte], c.unicode)
            << c.set << " byte " << c.byte;
    }
    for (const auto& c : reverse) {
        EXPECT_EQ(byte_of(*find_charset(registry, c.set), c.unicode), c.byte)
            << c.set << " U+" << std::hex << c.unicode;
    }
}

// The bytes every built-in set gives back for all 65,536 UCS-2 values, one
// FNV-1a digest a set over byte_for(u) for u = 0 to 0xFFFF. These are the
// reverse tables the built-in sets have always had (names converted between
// sets and Joliet names checked by round trip depend on them); a change to
// how the reverse pages are derived or to a set's exceptions shows here.
TEST(charset_tables_test, builtin_reverse_mappings_are_unchanged) {
    // The digest covers only the reverse direction; the forward table does not enter into it.
    struct digest_case {
        const char* set;
        std::uint64_t digest;
    };
    const digest_case cases[] = {
        {"iso8859-1", 0x6ace8611d7f45e05u},  {"iso8859-2", 0x2100e149039ba9fbu},
        {"iso8859-3", 0x5808a982e7bd113cu},  {"iso8859-4", 0x4d9f0f0e64519c9du},
        {"iso8859-5", 0x543e01360524838du},  {"iso8859-6", 0xc1fa18cfae98ec3eu},
        {"iso8859-7", 0xef700de78e95b4f6u},  {"iso8859-8", 0x3d2fedecc3dcc434u},
        {"iso8859-9", 0x4271d6f15a1e92dbu},  {"iso8859-14", 0x538acbe1b80410f9u},
        {"iso8859-15", 0x7c006d04b6e2645du}, {"cp437", 0x2f616cccf073ae89u},
        {"cp737", 0x8d9309934fd5aa9bu},      {"cp775", 0x66e3eac41d96eefdu},
        {"cp850", 0x74bbb2fbd80e31bfu},      {"cp852", 0x153d770d53e08ca9u},
        {"cp855", 0xf8c680358be7376du},      {"cp857", 0x8a5dbb80b374e27fu},
        {"cp860", 0x00f70680e009c2a5u},      {"cp861", 0x214aca585aa29e7du},
        {"cp862", 0x8027e05aee80a2fdu},      {"cp863", 0x25f8e55f3910c43du},
        {"cp864", 0x01b64757f9b2e1f5u},      {"cp865", 0xbdac4a6b41cc0279u},
        {"cp866", 0x5b119fd139dfc4cdu},      {"cp869", 0xf0389f5043d38572u},
        {"cp874", 0x14b856071b5843fcu},      {"cp1250", 0xfdff12e4e5bf0c3bu},
        {"cp1251", 0xfa127307f5b2a281u},     {"koi8-r", 0x259842a1e73a91b3u},
        {"koi8-u", 0xd7af35b177a265c5u},     {"cp10000", 0xee0cc5f4a7c54eddu},
        {"cp10006", 0x5b05cb72c452a51au},    {"cp10007", 0xb3eb4003d100ae14u},
        {"cp10029", 0xbbed766755b98050u},    {"cp10079", 0x09f2589c9374ffacu},
        {"cp10081", 0xab82dbe79ae044b4u},
    };
    charset_registry registry;
    register_builtin_charsets(registry);
    // Makes a name added to builtin_names without a digest fail here instead of going unchecked.
    ASSERT_EQ(std::size(cases), builtin_names.size());
    for (const digest_case& c : cases) {
        const charset* set = find_charset(registry, c.set);
        ASSERT_NE(set, nullptr) << c.set;
        // Starts from the 64-bit FNV offset basis. Each step mixes in the byte before multiplying
        // by the FNV prime, and the product wraps modulo 2^64, which unsigned arithmetic
        // guarantees.
        std::uint64_t digest = 0xcbf29ce484222325u;
        // The counter must be wider than 16 bits: a uint16_t would wrap from 0xFFFF to 0 and the
        // loop would never end. Values are taken in ascending order because the digest depends on
        // the order.
        for (unsigned u = 0; u <= 0xFFFF; ++u) {
            digest = (digest ^ byte_for(*set, static_cast<std::uint16_t>(u))) * 0x100000001b3u;
        }
        // On a mismatch the message gives the computed digest in hexadecimal, in the form the
        // table uses.
        EXPECT_EQ(digest, c.digest) << c.set << ": 0x" << std::hex << digest;
    }
}

// A built-in set and a mapping file holding the same table get the same
// reverse pages: one rule derives both. Only the built-in exceptions differ.
TEST(charset_tables_test, builtin_sets_derive_their_reverse_pages_as_files_do) {
    // The values for which a built-in set's reverse byte differs from the one derived from its own
    // forward table.
    struct exception_case {
        const char* set;
        std::vector<std::uint16_t> values;
    };
    // Values must be in ascending order, since they are compared as a vector with differences
    // gathered from U+0000 upwards. A set not listed here must show no difference at all.
    const exception_case exceptions[] = {
        {"iso8859-14", {0x010A, 0x010B}},
        {"cp1251", {0x0490, 0x0491, 0x20AC}},
    };
    charset_registry registry;
    register_builtin_charsets(registry);
    // Counts the sets that really got compared, so that the skip below cannot quietly empty the
    // test.
    std::size_t compared = 0;
    for (const std::string& name : builtin_names) {
        const charset& builtin = *find_charset(registry, name);
        // A mapping file always maps the control bytes to themselves.
        bool controls_as_files_have_them = builtin.to_unicode[0x7F] == 0x7F;
        // Byte 0 passes when its entry is 0, which is also what a loaded file leaves there.
        for (unsigned b = 0; b < 0x20; ++b)
            controls_as_files_have_them &= builtin.to_unicode[b] == b;
        // A loaded file could not reproduce this forward table, as the loader would fill in the
        // control bytes that the built-in set leaves unmapped.
        if (!controls_as_files_have_them) continue;
        std::string text;
        for (unsigned b = 0; b < 256; ++b) {
            // Unmapped bytes are left out of the file, so they stay 0 in the loaded table as well.
            if (builtin.to_unicode[b] == 0) continue;
            char line[32];
            // The longest line, such as "0xA4 0x20AC" with its newline, takes 12 characters and
            // the terminating NUL, well within the buffer.
            std::snprintf(line, sizeof line, "0x%02X 0x%04X\n", b, builtin.to_unicode[b]);
            text += line;
        }
        // The set's name goes into the file name so that each loaded set gets a path, and thereby
        // a registry name, of its own.
        const std::string path = write_temp_file("same_as_" + name + ".map", text);
        ASSERT_EQ(load_charset_file(registry, path), 0) << name;
        const charset& loaded = *find_charset(registry, path);
        // The reverse pages can be compared only when both sets start from the same forward table,
        // so a difference here ends the test.
        ASSERT_EQ(loaded.to_unicode, builtin.to_unicode) << name;
        std::vector<std::uint16_t> differing;
        // Goes through the full 16-bit range, so a reverse byte that appears in only one of the
        // two sets is caught too.
        for (unsigned u = 0; u <= 0xFFFF; ++u) {
            auto value = static_cast<std::uint16_t>(u);
            if (byte_for(loaded, value) != byte_for(builtin, value)) differing.push_back(value);
        }
        std::vector<std::uint16_t> want;
        for (const exception_case& e : exceptions)
            if (name == e.set) want = e.values;
        EXPECT_EQ(differing, want) << name;
        ++compared;
    }
    // With 37 names, at least 32 must have been compared.
    EXPECT_GE(compared, builtin_names.size() - 5);  // all but the Mac sets without controls
}

// The byte goes to a 16-bit value through the source set's forward table, then to a byte through
// the target's reverse pages: 0x81 in cp437 is U+00FC, which is 0xFC in iso8859-1. A miss at
// either step gives an underscore.
TEST(convert_char_test, converts_through_unicode) {
    charset_registry registry;
    register_builtin_charsets(registry);
    const charset& cp437 = *find_charset(registry, "cp437");
    const charset& latin1 = *find_charset(registry, "iso8859-1");
    EXPECT_EQ(convert_char(0x81, cp437, latin1), 0xFC);
    EXPECT_EQ(convert_char(0xFC, latin1, cp437), 0x81);
    EXPECT_EQ(convert_char(0x81, cp437, cp437), 0x81);                      // same set: as is
    EXPECT_EQ(convert_char(0xB0, cp437, latin1), '_');                      // U+2591 not there
    // The default set does have a byte for 0x80, so the underscore comes from the first step:
    // iso8859-1 gives that byte no value.
    EXPECT_EQ(convert_char(0x80, latin1, default_charset(registry)), '_');  // unmapped byte
    EXPECT_EQ(convert_char(0xE9, latin1, default_charset(registry)), 0xE9);
    EXPECT_EQ(convert_char('a', latin1, cp437), 'a');
}

// The first four fields go into the settings as they stand, an empty one meaning that no set was
// named. The want fields hold the name the chosen record carries, which can differ from the
// spelling given: "utf8" selects "utf-8" and "mac-roman" selects "cp10000".
struct selection_case {
    const char* input;
    const char* output;
    const char* hfs_input;
    const char* hfs_output;
    const char* want_input;
    const char* want_output;
    const char* want_hfs_input;
    const char* want_hfs_output;
};

class select_charsets_test : public testing::TestWithParam<selection_case> {};

TEST_P(select_charsets_test, picks_the_four_sets) {
    const selection_case& c = GetParam();
    settings options;
    options.input_charset = c.input;
    options.output_charset = c.output;
    options.input_hfs_charset = c.hfs_input;
    options.output_hfs_charset = c.hfs_output;
    // Left empty on purpose: select_charsets has to register the built-in sets itself before it
    // can resolve a name.
    charset_registry registry;
    charset_choice choice = select_charsets(registry, options);
    EXPECT_EQ(choice.input->charset_name, c.want_input);
    EXPECT_EQ(choice.output->charset_name, c.want_output);
    EXPECT_EQ(choice.hfs_input->charset_name, c.want_hfs_input);
    EXPECT_EQ(choice.hfs_output->charset_name, c.want_hfs_output);
    // An output set that was not given is the input set itself.
    if (!*c.output) {
        // Compares pointers, because a second record with an equal name would satisfy the checks
        // above.
        EXPECT_EQ(choice.output, choice.input);
    }
    // The names have to be compared first, since an HFS output set that was not given does not
    // always follow the input: with UTF-8 as HFS input it becomes cp10000.
    if (!*c.hfs_output && std::string(c.want_hfs_output) == c.want_hfs_input) {
        EXPECT_EQ(choice.hfs_output, choice.hfs_input);
    }
    // Macintosh names are read in the HFS input set unless that is UTF-8.
    EXPECT_EQ(choice.mac_names->charset_name,
              std::string(c.want_hfs_input) == "utf-8" ? c.want_hfs_output : c.want_hfs_input);
    // The default set cannot be found by name, so its identity is checked against default_charset
    // for the same registry.
    if (std::string(c.want_input) == "default") {
        EXPECT_EQ(choice.input, &default_charset(registry));
    }
}

// With nothing named, the choice is iso8859-1 for ordinary names and cp10000 for HFS names. Naming
// only an output set leaves its input at that default, while naming only an input set carries it
// over to the output, apart from the UTF-8 case for HFS.
INSTANTIATE_TEST_SUITE_P(
    cases, select_charsets_test,
    testing::Values(
        selection_case{"", "", "", "", "iso8859-1", "iso8859-1", "cp10000", "cp10000"},
        selection_case{"cp437", "iso8859-1", "", "", "cp437", "iso8859-1", "cp10000", "cp10000"},
        selection_case{"koi8-r", "", "", "", "koi8-r", "koi8-r", "cp10000", "cp10000"},
        selection_case{"default", "", "", "", "default", "default", "cp10000", "cp10000"},
        selection_case{"", "default", "", "", "iso8859-1", "default", "cp10000", "cp10000"},
        selection_case{"", "", "mac-roman", "", "iso8859-1", "iso8859-1", "cp10000", "cp10000"},
        selection_case{"", "", "cp10006", "mac-roman", "iso8859-1", "iso8859-1", "cp10006",
                       "cp10000"},
        selection_case{"", "", "default", "", "iso8859-1", "iso8859-1", "default", "default"},
        selection_case{"", "", "", "cp10029", "iso8859-1", "iso8859-1", "cp10000", "cp10029"},
        selection_case{"", "", "", "default", "iso8859-1", "iso8859-1", "cp10000", "default"},
        selection_case{"utf-8", "", "", "", "utf-8", "utf-8", "cp10000", "cp10000"},
        selection_case{"utf8", "iso8859-1", "", "", "utf-8", "iso8859-1", "cp10000", "cp10000"},
        selection_case{"UTF-8", "UTF8", "", "", "utf-8", "utf-8", "cp10000", "cp10000"},
        selection_case{"", "utf-8", "", "", "iso8859-1", "utf-8", "cp10000", "cp10000"},
        // HFS names take one byte a character: Mac OS Roman unless named.
        selection_case{"", "", "utf-8", "", "iso8859-1", "iso8859-1", "utf-8", "cp10000"},
        selection_case{"", "", "utf8", "cp10029", "iso8859-1", "iso8859-1", "utf-8", "cp10029"}));

// The four settings as in selection_case, with the first line expected in the messages.
struct unknown_case {
    const char* input;
    const char* output;
    const char* hfs_input;
    const char* hfs_output;
    const char* heading;
};

class unknown_charset_test : public testing::TestWithParam<unknown_case> {};

// Checks the complete text as well as the exit status, so a second heading or a repeated list
// would also fail.
TEST_P(unknown_charset_test, lists_the_known_sets_and_exits_with_status_1) {
    const unknown_case& c = GetParam();
    settings options;
    options.input_charset = c.input;
    options.output_charset = c.output;
    options.input_hfs_charset = c.hfs_input;
    options.output_hfs_charset = c.hfs_output;
    charset_registry registry;
    // Constructed before the try block so that it outlives the exception and the text can still be
    // read afterwards.
    captured_messages capture;
    try {
        select_charsets(registry, options);
        // Reached only if select_charsets returns normally. FAIL leaves the test function at once,
        // so the text is not compared in that case.
        FAIL() << "no exit";
    } catch (const program_exit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(capture.text(),
              std::string(c.heading) + "\nKnown charsets are:\n" + builtin_listing());
}

// "mac-roman" is understood only for the HFS sets, so it is unknown as an ordinary input set. With
// both an ordinary and an HFS name unknown, only the ordinary heading appears, because the first
// failure ends the selection. UTF-8 is a registered set but is refused as HFS output, even when
// the HFS input is UTF-8 too.
INSTANTIATE_TEST_SUITE_P(
    cases, unknown_charset_test,
    testing::Values(unknown_case{"nosuchset", "", "", "", "Unknown charset"},
                    unknown_case{"", "nosuchset", "", "", "Unknown charset"},
                    unknown_case{"mac-roman", "", "", "", "Unknown charset"},
                    unknown_case{"nosuchset", "", "nosuchset", "", "Unknown charset"},
                    unknown_case{"", "", "nosuchset", "", "Unknown HFS charset"},
                    unknown_case{"", "", "", "nosuchset", "Unknown HFS charset"},
                    unknown_case{"", "", "/nonexistent/map", "", "Unknown HFS charset"},
                    unknown_case{"", "", "", "utf-8", "Unknown HFS charset"},
                    unknown_case{"", "", "utf-8", "utf-8", "Unknown HFS charset"}));

// One file mixes usable and unusable lines, to show that a bad line is skipped without spoiling
// the lines around it.
TEST(charset_file_test, reads_good_lines_and_skips_bad_ones) {
    // Both numbers are read as hexadecimal with or without a 0x prefix, so "42" is byte 0x42. The
    // long lines check that length alone neither breaks a line into pieces nor hides the one after
    // it: byte 0x49 must still be mapped.
    const std::string text =
        "# byte  unicode\n"
        "0x41 0x263A   # a comment after the values\n"
        "42\t263b\n"
        "0XA0 0X00E9\n"
        "0xA1 0xE9\n"  // a second byte for U+00E9: the later byte wins backwards
        "not a mapping\n"
        "0x43\n"          // one number only
        "#0x44 0x0044\n"  // all comment
        "0x100 0x0041\n"  // byte out of range
        "0x45 0x10000\n"  // value out of range
        "0x46 0xFFFFFFFFFFFFFFFFFFFFFFFF\n"
        "-1 0x0041\n"
        "0x47 -5\n"
        "0x48 0xFFFF\n" +
        std::string(2000, ' ') +
        "\n"  // a long line of blanks
        "0x49 0x0049" +
        std::string(1500, ' ') + "\n";  // a long line that starts well
    const std::string path = write_temp_file("good.map", text);
    charset_registry registry;
    register_builtin_charsets(registry);
    ASSERT_EQ(load_charset_file(registry, path), 0);

    const charset* set = find_charset(registry, path);
    ASSERT_NE(set, nullptr);
    // The loaded set appears once, at the front, under its path.
    EXPECT_EQ(listing(registry), path + "\n" + builtin_listing());
    // An expected 0 means unmapped, either because the line was rejected or, as for 0x61, because
    // the file never mentions the byte. Bytes 0x0A, 0x1F and 0x7F are not in the file either, but
    // the loader maps control bytes to themselves. 0xFFFF is the highest value accepted, as the
    // rejected 0x10000 shows.
    const std::pair<unsigned, std::uint16_t> forward[] = {
        {0x41, 0x263A}, {0x42, 0x263B}, {0xA0, 0x00E9}, {0xA1, 0x00E9},
        {0x48, 0xFFFF}, {0x49, 0x0049}, {0x43, 0},      {0x44, 0},
        {0x45, 0},      {0x46, 0},      {0x47, 0},      {0x61, 0},
        {0x0A, 0x000A}, {0x1F, 0x001F}, {0x7F, 0x007F}, {0x00, 0},
    };
    for (const auto& [byte, unicode] : forward) {
        EXPECT_EQ(set->to_unicode[byte], unicode) << "byte " << byte;
    }
    EXPECT_EQ(byte_of(*set, 0x263A), 0x41u);
    // Two bytes read as U+00E9 but the reverse page has room for one. Byte 0xA0 converted to
    // iso8859-1 and back therefore returns as 0xA1, as the conversions below show.
    EXPECT_EQ(byte_of(*set, 0x00E9), 0xA1u);
    EXPECT_EQ(byte_of(*set, 0x000A), 0x0Au);
    // Unmapped bytes are not what U+0000 maps back to.
    EXPECT_EQ(byte_of(*set, 0x0000), 0u);

    const charset& latin1 = *find_charset(registry, "iso8859-1");
    EXPECT_EQ(convert_char(0xE9, latin1, *set), 0xA1);
    EXPECT_EQ(convert_char(0x80, latin1, *set), '_');  // unmapped in the source set
    EXPECT_EQ(convert_char('a', latin1, *set), '_');   // not in the file
    EXPECT_EQ(convert_char(0xA0, *set, latin1), 0xE9);
}

// Each load must return -1 and register nothing, which the unchanged listing at the end confirms.
TEST(charset_file_test, ignores_files_without_a_valid_line) {
    charset_registry registry;
    register_builtin_charsets(registry);
    const std::string empty = write_temp_file("empty.map", "");
    // The last line has two well-formed numbers but its byte is above 0xFF, so the file still has
    // no usable line.
    const std::string junk = write_temp_file("junk.map", "# only\nbad lines\n0x300 0x41\n");
    EXPECT_EQ(load_charset_file(registry, empty), -1);
    EXPECT_EQ(load_charset_file(registry, junk), -1);
    // Kept as an array so that sizeof counts past the embedded NUL. A string built from the bare
    // literal would end at that NUL; the 1 taken off below drops only the terminator.
    const char binary_bytes[] = "0x41\0 0x42\n\xff\xfe 0x\n\x80#\n0x";  // NUL, high bytes, EOF
    const std::string binary =
        write_temp_file("binary.map", std::string(binary_bytes, sizeof binary_bytes - 1));
    EXPECT_EQ(load_charset_file(registry, binary), -1);
    EXPECT_EQ(load_charset_file(registry, "/nonexistent/charset.map"), -1);
    EXPECT_EQ(load_charset_file(registry, "cp437"), -1);  // already known: left alone
    EXPECT_EQ(listing(registry), builtin_listing());
}

// A name that is not a known set is tried as the path of a mapping file, so select_charsets both
// loads and registers it.
TEST(charset_file_test, a_mapping_file_can_be_the_input_set) {
    const std::string path = write_temp_file("input.map", "0x80 0x00C0\n");
    settings options;
    options.input_charset = path;
    options.output_charset = "iso8859-1";
    charset_registry registry;
    charset_choice choice = select_charsets(registry, options);
    EXPECT_EQ(choice.input->charset_name, path);
    // Byte 0x80 reads as U+00C0 through the file, and iso8859-1 holds that value at 0xC0.
    EXPECT_EQ(convert_char(0x80, *choice.input, *choice.output), 0xC0);
    // The file's set is at the head of the list, so it was registered after the built-in ones.
    EXPECT_EQ(registry.first_charset, choice.input);

    // Offered again (a second selection in the same registry), it stays one set.
    EXPECT_EQ(load_charset_file(registry, path), -1);
}

// The file exists and can be opened, yet the outcome is the same as for a name that matches
// nothing: the heading, the list of built-in sets and the exit.
TEST(charset_file_test, a_file_without_valid_lines_counts_as_unknown) {
    settings options;
    options.input_charset = write_temp_file("invalid.map", "zz zz\n");
    charset_registry registry;
    captured_messages capture;
    // The capture is already in place here, since the messages are written before the exception
    // leaves select_charsets.
    EXPECT_THROW(select_charsets(registry, options), program_exit);
    EXPECT_EQ(capture.text(), "Unknown charset\nKnown charsets are:\n" + builtin_listing());
}

}  // namespace
}  // namespace dp
