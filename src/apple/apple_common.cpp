// Shared pieces of the Apple format readers.
#include "apple/apple_common.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "charset/charset.hpp"
#include "charset/ucs2.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/field_layout.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// Seconds from 1904-01-01 to 1970-01-01, and from 1970 to 2000-01-01.
constexpr int64_t MAC_EPOCH_TO_UNIX = 2082844800;
// 10957 days of 86400 seconds: 30 years of 365 days and 7 leap days.
constexpr int64_t UNIX_TO_2000_EPOCH = 946684800;

// Finder information fields (Inside Macintosh: FInfo, DInfo, DXInfo).
namespace finfo {
constexpr size_t type = 0;     // 4 characters
constexpr size_t creator = 4;  // 4 characters
constexpr size_t flags = 8;    // 16 bits
constexpr size_t icon_v = 10;  // signed 16
constexpr size_t icon_h = 12;  // signed 16
constexpr size_t size = 32;    // with the extended information
// The widths add up to the full 32 bytes: 4 + 4 + 2 + 2 + 2, and 18 unused. Change an offset and
// this list together.
static_assert(
    misplaced_field({{type, 4}, {creator, 4}, {flags, 2}, {icon_v, 2}, {icon_h, 2}, unused(18)},
                    size) == FIELDS_IN_PLACE);
}  // namespace finfo
namespace dinfo {
constexpr size_t rect = 0;       // 4 x signed 16: top, left, bottom, right
constexpr size_t flags = 8;      // 16 bits
constexpr size_t icon_v = 10;    // signed 16
constexpr size_t icon_h = 12;    // signed 16
constexpr size_t view = 14;      // signed 16
constexpr size_t scroll_v = 16;  // signed 16, first field of DXInfo
constexpr size_t scroll_h = 18;  // signed 16
constexpr size_t size = 32;      // with the extended information
static_assert(misplaced_field({{rect, 8},
                               {flags, 2},
                               {icon_v, 2},
                               {icon_h, 2},
                               {view, 2},
                               {scroll_v, 2},
                               {scroll_h, 2},
                               unused(12)},
                              size) == FIELDS_IN_PLACE);
}  // namespace dinfo

// The cast keeps the bits and makes the value signed, so 0xFFFF is -1; icon and window positions
// can be negative.
int16_t get_be16s(const uint8_t* p) {
    return static_cast<int16_t>(get_be16(p));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The HFS output set's byte for a Unicode character, "_" where it has none.
char hfs_byte_for(const charset& set, uint32_t value) {
    // byte_for takes 16 bits, so a larger value must be caught first: 0x1F600 would be cut to
    // 0xF600 and looked up as another character. A 0 means that the set has no such character.
    uint8_t byte = value > 0xFFFF ? 0 : byte_for(set, static_cast<uint16_t>(value));
    return byte ? static_cast<char>(byte) : '_';
}

// One character of a Unix name in the HFS output set, and the bytes it
// took: a well-formed UTF-8 sequence is one character whatever the input
// set; any other byte is converted from the input set.
char hfs_char_at(const apple_state& state, const std::string& name, size_t pos, size_t& taken) {
    taken = 1;
    auto c = static_cast<unsigned char>(name[pos]);
    // With nothing to convert, bytes pass one at a time, so a three-byte UTF-8 character takes
    // three of the name's 31 places.
    if (!state.input_set || !state.hfs_output_set || state.input_set == state.hfs_output_set)
        return static_cast<char>(c);
    utf8_char u = well_formed_utf8_at(name, pos);
    if (u.length) {
        taken = u.length;
        return hfs_byte_for(*state.hfs_output_set, u.value);
    }
    return static_cast<char>(convert_char(c, *state.input_set, *state.hfs_output_set));
}

}  // namespace

bool icon_position_kept(const apple_state& state) {
    return state.opts.icon_position > 0 || state.opts.root_info;
}

// Loops because pread may return less than asked. An error part way ends the loop like the end of
// the file does, so a short count does not tell the two apart.
long read_file_bytes(const std::string& path, uint64_t offset, uint8_t* out, size_t count) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<long>(done);
}

// Reads the first 14 bytes of p, so FILE_FINDER_INFO_SIZE bytes are enough although the full
// layout has 32.
void decode_file_finder_info(const apple_state& state, const uint8_t* p, mac_info& info) {
    std::memcpy(info.mac_type, p + finfo::type, 4);
    info.mac_type[4] = '\0';
    std::memcpy(info.mac_creator, p + finfo::creator, 4);
    info.mac_creator[4] = '\0';
    info.finder_flags = static_cast<uint16_t>(get_be16(p + finfo::flags));
    if (icon_position_kept(state)) {
        info.icon_v = get_be16s(p + finfo::icon_v);
        info.icon_h = get_be16s(p + finfo::icon_h);
    } else {
        info.icon_v = info.icon_h = 0;
        // With the Inited flag cleared the Finder places the icon itself; left set, the position
        // 0, 0 would count as a real one.
        info.finder_flags &= static_cast<uint16_t>(~FINDER_FLAG_INITED);
    }
}

// Reads up to byte 19 when positions are kept, which is why FOLDER_FINDER_INFO_SIZE is 20.
void decode_folder_finder_info(const apple_state& state, const uint8_t* p, mac_info& info) {
    info.finder_flags = static_cast<uint16_t>(get_be16(p + dinfo::flags));
    if (!icon_position_kept(state)) {
        info.finder_flags &= static_cast<uint16_t>(~FINDER_FLAG_INITED);
        // The window and icon fields are left as they were, which is zero in a new record.
        return;
    }
    for (size_t i = 0; i < 4; ++i) info.window_rect[i] = get_be16s(p + dinfo::rect + 2 * i);
    info.icon_v = get_be16s(p + dinfo::icon_v);
    info.icon_h = get_be16s(p + dinfo::icon_h);
    info.window_view = get_be16s(p + dinfo::view);
    info.scroll_v = get_be16s(p + dinfo::scroll_v);
    info.scroll_h = get_be16s(p + dinfo::scroll_h);
}

// The offset is worked out at the first call and kept, so one value serves all dates of the run,
// whatever season they fall in.
long local_utc_offset(apple_state& state) {
    if (!state.utc_offset_known) {
        state.utc_offset_known = true;
        time_t now = time(nullptr);
        struct tm utc;
        if (gmtime_r(&now, &utc)) {
            // Lets mktime find out for itself whether daylight saving time applies.
            utc.tm_isdst = -1;
            // mktime takes the UTC fields for local time, and the difference is the offset. One
            // hour east of UTC, a now of 7200 gives the fields 02:00, which mktime turns into
            // 3600; 7200 - 3600 = 3600.
            state.utc_offset = static_cast<long>(now - mktime(&utc));
        } else {
            state.utc_offset = 0;
        }
    }
    return state.utc_offset;
}

int32_t unix_from_mac_date(apple_state& state, uint32_t value) {
    // The 64-bit step matters, as an unsigned 32-bit value may exceed an int32_t. With an offset
    // of 3600, 2082848400 becomes 0, the start of 1970.
    return static_cast<int32_t>(static_cast<int64_t>(value) - local_utc_offset(state) -
                                MAC_EPOCH_TO_UNIX);
}

int32_t unix_from_v2_date(apple_state& state, int32_t value) {
    // The stored value is signed, and dates before 2000 are negative: with no offset, 0 becomes
    // 946684800 and -86400 becomes 946598400.
    return static_cast<int32_t>(static_cast<int64_t>(value) - local_utc_offset(state) +
                                UNIX_TO_2000_EPOCH);
}

// `out` must have room for MAC_NAME_MAX + 1 bytes. The limit counts bytes produced, not bytes
// read, and a longer name is cut without a message.
void mac_name_from_unix(const apple_state& state, const std::string& name, char* out) {
    size_t produced = 0;
    for (size_t i = 0; i < name.size() && produced < MAC_NAME_MAX;) {
        char c = name[i];
        if (c == '%' || c == ':') {
            // Both digits must lie inside the name. A value of 0 stands for a bad escape and for
            // "%00" alike, since a NUL would end the name early.
            int hi = i + 2 < name.size() ? hex_digit(name[i + 1]) : -1;
            int lo = hi >= 0 ? hex_digit(name[i + 2]) : -1;
            int value = lo >= 0 ? hi * 16 + lo : 0;
            // A ":" separates the parts of an HFS path and can be in no
            // name: an escaped one stands for a "%", as a plain one does.
            if (value != 0 && value != ':') {
                // The escaped byte is stored as it is, with no conversion, so "a%41b" gives "aAb"
                // in any character set.
                out[produced++] = static_cast<char>(value);
                i += 3;
                continue;
            }
            // Any other "%" or ":" stands for a "%".
            size_t taken = 1;
            out[produced++] = hfs_char_at(state, "%", 0, taken);
            // An escaped colon is consumed whole, so ":3a" gives a single "%". Otherwise only the
            // sign itself is consumed: "%zz" gives "%zz", its letters copied in the next rounds.
            i += value == ':' ? 3 : 1;
            continue;
        }
        size_t taken = 1;
        out[produced++] = hfs_char_at(state, name, i, taken);
        i += taken;
    }
    out[produced] = '\0';
}

// Needs no NUL in the stored bytes: it stops at `length`, at 31 characters or at a NUL, whichever
// comes first, and then ends `out` itself.
void mac_name_from_stored(const uint8_t* p, size_t length, char* out) {
    size_t n = 0;
    for (; n < length && n < static_cast<size_t>(MAC_NAME_MAX) && p[n] != 0; ++n)
        out[n] = p[n] == ':' ? '%' : static_cast<char>(p[n]);
    out[n] = '\0';
}

void mac_name_from_real_name(const uint8_t* p, size_t length, char* out) {
    // The length byte can be at most 31, so the name stays inside the 32 bytes. A first byte of 5
    // takes the next five bytes; one of 82 is the letter "R" and the whole entry is read as text.
    if (length == 32 && p[0] <= MAC_NAME_MAX)
        mac_name_from_stored(p + 1, p[0], out);
    else
        mac_name_from_stored(p, length, out);
}

// A record already on the entry is reused; apple_root_info relies on this to have the root's own
// record filled.
mac_info& entry_info(apple_state& state, tree_entry& entry) {
    if (!entry.apple_info()) entry.set_apple_info(new_mac_info(state));
    return *entry.apple_info();
}

int reader_not_applicable(apple_state& state, const std::string& name, tree_entry* entry, int kind,
                          bool file_reader) {
    // A null entry means the caller is only probing, so there is neither a message nor a record to
    // fill.
    if (!entry) return 0;
    if (state.opts.verbose > 2)
        std::fprintf(message_stream, "warning: %s doesn't appear to be a %s file\n",
                     entry->whole_path().c_str(), apple_formats()[static_cast<size_t>(kind)].label);
    if (file_reader)
        read_mapped_file(state, entry->whole_path(), name, entry, APPLE_KIND_NONE);
    else
        read_name_only(state, entry->whole_path(), name, entry, APPLE_KIND_NONE);
    return 0;
}

int reader_damaged(apple_state& state, const std::string& name, tree_entry* entry, int kind,
                   const char* what) {
    if (!entry) return 0;
    if (state.opts.verbose > 0)
        warning("%s: damaged %s data (%s); taken as a plain file\n", entry->whole_path().c_str(),
                apple_formats()[static_cast<size_t>(kind)].label, what);
    // The companion stays in the directory list with no data. The record's fork length must go to
    // 0 with it, or the two would disagree.
    if (entry->companion()) set_fork_extent(*entry->companion(), 0, 0);
    if (entry->apple_info()) entry->apple_info()->rsrc_length = 0;
    read_mapped_file(state, entry->whole_path(), name, entry, APPLE_KIND_NONE);
    return 0;
}

// The size is kept twice, in the entry and in its ISO directory record, and both must change
// together. The ISO field has 32 bits.
void set_fork_extent(tree_entry& companion, int64_t offset, int64_t length) {
    companion.byte_size = length;
    companion.set_data_offset(offset);
    set_both32(companion.iso_record + iso_dr::size, static_cast<uint32_t>(length));
}

int read_mapped_file(apple_state& state, const std::string&, const std::string& name,
                     tree_entry* entry, int kind) {
    if (!entry) return 0;
    mac_info& info = entry_info(state, *entry);
    // The lookup uses the entry's own path. The path argument is ignored, as callers may hold that
    // of a side file.
    type_creator tc = lookup_type_creator(state.mapping, name, entry->whole_path());
    // Pads with spaces or cuts to exactly four characters: "AB" becomes "AB  " and "TEXTS" becomes
    // "TEXT".
    std::snprintf(info.mac_type, sizeof info.mac_type, "%-4.4s", tc.type.c_str());
    std::snprintf(info.mac_creator, sizeof info.mac_creator, "%-4.4s", tc.creator.c_str());
    info.finder_flags = tc.finder_flags;
    mac_name_from_unix(state, name, info.mac_name);
    return kind;
}

// Sets the name alone; type, creator and flags keep what the record held.
int read_name_only(apple_state& state, const std::string&, const std::string& name,
                   tree_entry* entry, int kind) {
    if (!entry) return 0;
    mac_name_from_unix(state, name, entry_info(state, *entry).mac_name);
    return kind;
}

}  // namespace dp
