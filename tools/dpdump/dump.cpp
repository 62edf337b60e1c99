/*
 * Runs the chosen parts of the dump one after another over a shared dump_writer and turns raw
 * bytes into printable text for them. The writer has two exclusive outputs: indented dump lines,
 * dropped with --list, and listing lines, dropped without it, so a part can call both kinds
 * without asking for the mode. Problems go to the message stream and are counted in either mode.
 * Damage is a problem followed by an exception that dump_image catches, which ends that part and
 * lets the next begin.
 */
#include "dpdump/dump.hpp"

#include <cstdarg>
#include <cstdio>

#include "support/diagnostics.hpp"

namespace dpdump {

namespace {

std::string vformat(const char* format, va_list args) {
    return dp::format_string_v(format, args);
}

void put_char(std::string& out, unsigned c) {
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
        out += static_cast<char>(c);
    } else {
        char buffer[12];
        snprintf(buffer, sizeof buffer, c < 0x100 ? "\\x%02x" : "\\u{%04x}", c);
        out += buffer;
    }
}

}  // namespace

void dump_writer::add(int indent, const std::string& body) {
    if (options.list) return;
    text.append(static_cast<size_t>(indent) * 2, ' ');
    text += body;
    text += '\n';
}

void dump_writer::line(int indent, const char* format, ...) {
    va_list args;
    va_start(args, format);
    add(indent, vformat(format, args));
    va_end(args);
}

void dump_writer::entry(const char* tree, char type, uint32_t extent, uint64_t size,
                        const std::string& path, const std::string& extents) {
    entry(tree, type, std::to_string(extent), size, path, extents);
}

void dump_writer::entry(const char* tree, char type, const std::string& sector, uint64_t size,
                        const std::string& path, const std::string& extents) {
    if (!options.list) return;
    text += dp::format_string("%s\t%c\t%s\t%llu\t%s", tree, type, sector.c_str(),
                              static_cast<unsigned long long>(size), path.c_str());
    if (!extents.empty()) text += "\t" + extents;
    text += '\n';
}

// The message is formatted once and used twice. With --list the text gets nothing, but the warning
// and the count remain, so the exit status still reports the problem.
void dump_writer::problem(int indent, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string body = vformat(format, args);
    va_end(args);
    add(indent, "!! " + body);
    dp::warning("%s\n", body.c_str());
    ++problems;
}

void dump_writer::damage(int indent, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string body = vformat(format, args);
    va_end(args);
    // The finished message goes through "%s" because it may contain a percent sign from the image,
    // which must not be read as a format again.
    problem(indent, "%s", body.c_str());
    throw damaged{};
}

void dump_image(dump_writer& out) {
    struct part {
        unsigned bit;
        void (*dump)(dump_writer&);
    };
    // The order of this table is the order of the dump, whatever the order of the options.
    static constexpr part parts[] = {
        {PART_ISO, dump_iso}, {PART_JOLIET, dump_joliet}, {PART_BOOT, dump_boot},
        {PART_UDF, dump_udf}, {PART_HFS, dump_hfs},
    };
    for (const part& p : parts) {
        if (!(out.options.parts & p.bit)) continue;
        try {
            p.dump(out);
        } catch (const damaged&) {
            // The message is in the dump; the other parts are read on.
        }
    }
}

std::string quoted(const std::string& bytes, bool strip_nul) {
    // Trimming works from the end and stops at the first byte that must stay, so without strip_nul
    // a final NUL also protects the blanks before it.
    size_t n = bytes.size();
    while (n > 0 && (bytes[n - 1] == ' ' || (strip_nul && bytes[n - 1] == '\0'))) --n;
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) put_char(out, static_cast<uint8_t>(bytes[i]));
    return out + "\"";
}

std::string quoted_ucs2(const std::string& bytes) {
    // The one-byte identifiers of the root, "." and ".." are not UCS-2.
    if (bytes.size() == 1) return quoted(bytes);
    // A last byte without a partner is left out of the n units and shown as a marker instead,
    // unless it is a NUL or a blank, which passes as padding.
    bool odd = bytes.size() % 2 && bytes.back() != '\0' && bytes.back() != ' ';
    size_t n = bytes.size() / 2;
    auto unit = [&](size_t i) {
        return static_cast<unsigned>(static_cast<uint8_t>(bytes[2 * i]) << 8 |
                                     static_cast<uint8_t>(bytes[2 * i + 1]));
    };
    while (n > 0 && (unit(n - 1) == ' ' || unit(n - 1) == 0)) --n;
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        unsigned c = unit(i);
        if (c >= 0x80 && c < 0x100) {
            char buffer[12];
            snprintf(buffer, sizeof buffer, "\\u{%04x}", c);
            out += buffer;
        } else {
            put_char(out, c);
        }
    }
    if (odd) out += "\\x(odd)";
    return out + "\"";
}

// Reads 7 bytes, which the caller must have checked. The year counts from 1900 (125 is 2025) and
// the last byte is signed, so 0xfc prints as -4, one hour behind.
std::string date7(const uint8_t* p) {
    char buffer[48];
    snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u %+d", 1900u + p[0], p[1], p[2],
             p[3], p[4], p[5], static_cast<int>(static_cast<int8_t>(p[6])));
    return buffer;
}

// The 16 digits are not checked: a byte that is no printable character appears escaped, which
// makes an unset or damaged date visible.
std::string date17(const uint8_t* p) {
    std::string digits;
    for (size_t i = 0; i < 16; ++i) put_char(digits, p[i]);
    return digits + " " + std::to_string(static_cast<int>(static_cast<int8_t>(p[16])));
}

std::string hex(const uint8_t* p, size_t n) {
    std::string out;
    char buffer[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buffer, sizeof buffer, "%02x", p[i]);
        out += buffer;
    }
    return out;
}

}  // namespace dpdump
