#!/usr/bin/env python3
"""Writes the built-in character-set tables of discpress.

Each set becomes src/charset/tables/<name>.cpp with its byte-to-Unicode
table and the few Unicode values whose byte differs from what that table
gives back. The reverse pages themselves are not written: charset.cpp derives
them from the table at registration, by the rule it uses for every set
(reverse_pages there), and applies these exceptions on top.
builtin_tables.hpp/.cpp declare the tables and list them in registration
order.

The mappings come from Python's codec tables (the published mappings of each
code page); the deviations below are applied on top. The build does not run
this script: its output is committed, and the charset_tables_regenerate test
checks that running it again gives the same files. Run it again after
changing it:

    python3 tools/gen_charsets.py [repository root]
"""

import codecs
import os
import sys

# (set name, Python codec) in registration order.
CHARSETS = [
    ("iso8859-1", "iso8859_1"),
    ("iso8859-2", "iso8859_2"),
    ("iso8859-3", "iso8859_3"),
    ("iso8859-4", "iso8859_4"),
    ("iso8859-5", "iso8859_5"),
    ("iso8859-6", "iso8859_6"),
    ("iso8859-7", "iso8859_7"),
    ("iso8859-8", "iso8859_8"),
    ("iso8859-9", "iso8859_9"),
    ("iso8859-14", "iso8859_14"),
    ("iso8859-15", "iso8859_15"),
    ("cp437", "cp437"),
    ("cp737", "cp737"),
    ("cp775", "cp775"),
    ("cp850", "cp850"),
    ("cp852", "cp852"),
    ("cp855", "cp855"),
    ("cp857", "cp857"),
    ("cp860", "cp860"),
    ("cp861", "cp861"),
    ("cp862", "cp862"),
    ("cp863", "cp863"),
    ("cp864", "cp864"),
    ("cp865", "cp865"),
    ("cp866", "cp866"),
    ("cp869", "cp869"),
    ("cp874", "cp874"),
    ("cp1250", "cp1250"),
    ("cp1251", "cp1251"),
    ("koi8-r", "koi8_r"),
    ("koi8-u", "koi8_u"),
    ("cp10000", "mac_roman"),
    ("cp10006", "mac_greek"),
    ("cp10007", "mac_cyrillic"),
    ("cp10029", "mac_latin2"),
    ("cp10079", "mac_iceland"),
    ("cp10081", "mac_turkish"),
]

ISO8859 = [name for name, _ in CHARSETS if name.startswith("iso8859-")]
MAC_NON_ROMAN = ["cp10006", "cp10007", "cp10029", "cp10079", "cp10081"]

# Deviations from the codec tables. The character sets of this program have
# always followed the long-standing Linux NLS tables, and names on existing
# discs (Rock Ridge names converted between sets, Joliet names checked by
# round trip) were made with them; keeping their few differences keeps new
# images consistent with those.
#
# Forward changes: byte -> Unicode value (0 = no mapping).
FORWARD_CHANGES = {
    # The C1 control range is not mapped in the ISO 8859 sets.
    **{name: {b: 0 for b in range(0x80, 0xA0)} for name in ISO8859},
    # ISO 8859-6 reads the digits as Arabic-Indic digits.
    "iso8859-6": {**{b: 0 for b in range(0x80, 0xA0)},
                  **{0x30 + d: 0x0660 + d for d in range(10)}},
    # Controls are not mapped in the Mac sets other than Roman.
    **{name: {**{b: 0 for b in range(0x01, 0x20)}, 0x7F: 0}
       for name in MAC_NON_ROMAN},
}

# Reverse changes: Unicode value -> byte (0 = no mapping), applied after the
# reverse pages are derived from the forward table. The derivation gives each
# value the last byte that maps to it; no forward table here maps two bytes to
# one value, so which byte wins never matters for these sets.
REVERSE_CHANGES = {
    # ISO 8859-14: C WITH DOT ABOVE goes to the D WITH DOT ABOVE bytes.
    "iso8859-14": {0x010A: 0xA6, 0x010B: 0xAB},
    # CP1251: the euro sign and GHE WITH UPTURN (0x88, 0xA5) are not reached
    # back, and the small ghe with upturn goes to 0xA5.
    "cp1251": {0x20AC: 0, 0x0490: 0, 0x0491: 0xA5},
}

# Values the published tables must already have; checked, so that a codec
# change in a later Python cannot slip through unnoticed.
EXPECTED = {
    "cp864": {0x25: 0x066A},
    "cp10000": {0xDB: 0x20AC, 0xF0: 0xF8FF},
    "cp437": {0x81: 0x00FC},
}


def to_unicode_table(name, codec):
    table = []
    for b in range(256):
        try:
            text = bytes([b]).decode(codec)
        except UnicodeDecodeError:
            text = ""
        if len(text) > 1 or (text and ord(text) > 0xFFFF):
            sys.exit(f"{name}: byte {b:#04x} does not map to one UCS-2 character")
        table.append(ord(text) if text else 0)
    for b, u in EXPECTED.get(name, {}).items():
        if table[b] != u:
            sys.exit(f"{name}: byte {b:#04x} maps to {table[b]:#06x}, expected {u:#06x}")
    for b, u in FORWARD_CHANGES.get(name, {}).items():
        table[b] = u
    return table


def identifier(name):
    return name.replace("-", "_")


def rows(values, per_row, fmt, index=True):
    lines = []
    for i in range(0, len(values), per_row):
        chunk = ", ".join(fmt.format(v) for v in values[i:i + per_row])
        lines.append(f"    {chunk},  // {i:#04x}" if index else f"    {chunk},")
    return "\n".join(lines)


def charset_source(name, codec):
    ident = identifier(name)
    table = to_unicode_table(name, codec)
    changes = sorted(REVERSE_CHANGES.get(name, {}).items())
    out = [
        f"// Character set {name}: generated by tools/gen_charsets.py from the",
        f"// {codec} codec table. Do not edit.",
        '#include "charset/tables/builtin_tables.hpp"',
        "",
        "namespace dp {",
        "namespace {",
        "",
        "// Unicode value of each byte (0 for none).",
        "const std::uint16_t to_unicode[256] = {",
        rows(table, 8, "0x{:04x}"),
        "};",
        "",
    ]
    exceptions = "{}"
    if changes:
        out += [
            "// Bytes some values go back to other than the table gives (0 for none).",
            "const builtin_reverse_exception reverse_exceptions[] = {",
            *(f"    {{0x{u:04x}, 0x{b:02x}}}," for u, b in changes),
            "};",
            "",
        ]
        exceptions = "reverse_exceptions"
    out += [
        "}  // namespace",
        "",
        f"const builtin_charset_table {ident}_table = "
        f'{{"{name}", to_unicode, {exceptions}}};',
        "",
        "}  // namespace dp",
        "",
    ]
    return "\n".join(out)


def header_source():
    externs = "\n".join(
        f"extern const builtin_charset_table {identifier(n)}_table;" for n, _ in CHARSETS)
    return f"""// The built-in character-set tables: generated by tools/gen_charsets.py.
// Do not edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dp {{

// A Unicode value whose byte is not the one its set's table gives back.
struct builtin_reverse_exception {{
    std::uint16_t unicode;
    std::uint8_t byte;  // 0 for none
}};

// The constant data of one built-in set.
struct builtin_charset_table {{
    const char* name;
    const std::uint16_t* to_unicode;  // 256 values, 0 for none
    std::span<const builtin_reverse_exception> reverse_exceptions;
}};

{externs}

// Every built-in set, in registration order.
constexpr std::size_t builtin_charset_count = {len(CHARSETS)};
extern const builtin_charset_table* const builtin_charset_tables[builtin_charset_count];

}}  // namespace dp
"""


def list_source():
    entries = "\n".join(f"    &{identifier(n)}_table," for n, _ in CHARSETS)
    return f"""// Registration order of the built-in sets: generated by
// tools/gen_charsets.py. Do not edit.
#include "charset/tables/builtin_tables.hpp"

namespace dp {{

const builtin_charset_table* const builtin_charset_tables[builtin_charset_count] = {{
{entries}
}};

}}  // namespace dp
"""


def write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    folder = os.path.join(root, "src", "charset", "tables")
    os.makedirs(folder, exist_ok=True)
    for name, codec in CHARSETS:
        codecs.lookup(codec)
        write(os.path.join(folder, identifier(name) + ".cpp"), charset_source(name, codec))
    write(os.path.join(folder, "builtin_tables.hpp"), header_source())
    write(os.path.join(folder, "builtin_tables.cpp"), list_source())


if __name__ == "__main__":
    main()
