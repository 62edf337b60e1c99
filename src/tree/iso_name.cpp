// ISO9660 file identifiers: 8.3 or long names, the character repertoire of
// ECMA-119 7.5.1 (d-characters) unless relaxed, the extension dot, and the
// ";1" version suffix.
#include "tree/iso_name.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

constexpr size_t npos = std::string::npos;
// Longest version number that -use-fileversion keeps (below 32768).
constexpr size_t VERSION_DIGITS = 5;
constexpr long VERSION_LIMIT = 32768;
// Characters the name area can hold before its terminating NUL.
constexpr size_t NAME_ROOM = iso_dr::name_area - 1;

// The extension dot: the last ".", or the one before it when the last is
// the final character or is followed by "~".
size_t find_extension_dot(std::string_view name) {
    size_t last = name.rfind('.');
    if (last == npos || last == 0) return last;
    bool weak = last + 1 == name.size() || name[last + 1] == '~';
    if (!weak) return last;
    size_t earlier = name.rfind('.', last - 1);
    return earlier == npos ? last : earlier;
}

struct part_limits {
    size_t base;
    size_t ext;
};

part_limits limits_for(const settings& opts, size_t ext_length, bool is_directory) {
    if (!opts.long_iso_names) return {8, 3};
    size_t max = static_cast<size_t>(opts.max_iso_name);
    if (is_directory) return {max, max - 1};
    if (ext_length <= max / 2 + 1) return {max - ext_length, ext_length};
    return {max / 2, ext_length};
}

// A version suffix follows the ";" at `semi`: at most five digits (maybe
// none) up to the end of the name, with a value below 32768.
bool version_follows(std::string_view name, size_t semi) {
    size_t digits = name.size() - semi - 1;
    if (digits > VERSION_DIGITS) return false;
    long value = 0;
    for (size_t i = semi + 1; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value < VERSION_LIMIT;
}

bool is_iso_kept(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c >= 127;
}

char map_char(const settings& opts, unsigned char c, const iso_charset_hook* charsets) {
    if (c >= 0x80) {
        if (opts.iso_level < 4) return '_';
        if (!charsets || !charsets->convert) return static_cast<char>(c);
        uint8_t out = charsets->convert(c);
        return out ? static_cast<char>(out) : '_';
    }
    if (!opts.allow_lowercase && c >= 'a' && c <= 'z')
        c = static_cast<unsigned char>(c - 'a' + 'A');
    if (opts.relaxed_filenames) return c == '/' ? '_' : static_cast<char>(c);
    if (is_iso_kept(c)) return static_cast<char>(c);
    if ((c == '#' || c == '-' || c == '~') && !opts.iso_translate) return static_cast<char>(c);
    return '_';
}

// Rewrites the compressed-tar and compressed-PostScript tails to 8.3-friendly
// extensions: `name` then views the rewritten name, kept in `storage`.
// Returns true when the rest of the name was replaced.
bool shorten_known_tail(std::string_view& name, std::string& storage, size_t dot) {
    static const struct {
        std::string_view tail;
        std::string_view replacement;
    } tails[] = {{".tar.gz", ".tgz"}, {".ps.gz", ".psz"}};
    // No replacement ends in another's tail, so at most one applies.
    for (const auto& t : tails) {
        if (name.substr(dot) == t.tail) {
            std::string shortened(name.substr(0, dot));
            shortened += t.replacement;
            storage = std::move(shortened);
            name = storage;
            return true;
        }
    }
    return false;
}

// State of one conversion walk.
struct name_walk {
    std::string out;
    size_t base_count = 0;
    size_t ext_count = 0;
    size_t total = 0;
    bool ext_written = false;
    bool stop = false;
    int version_state = 0;  // 0 off, 1 just found, 2 copying
};

void write_identifier(tree_entry& entry, const std::string& id) {
    size_t length = id.size() < NAME_ROOM ? id.size() : NAME_ROOM;
    entry.set_iso_name(std::string_view(id).substr(0, length));
    entry.iso_record[iso_dr::name_length] = static_cast<uint8_t>(length);
    if (entry.clash_rank == 0) entry.clash_rank = 0x7fff;
}

}  // namespace

int make_iso_name(const settings& opts, const std::string& source, tree_entry& entry,
                  bool is_directory, const iso_charset_hook* charsets) {
    if (source == "." || source == "..") {
        write_identifier(entry, std::string(1, source == "." ? '\0' : '\1'));
        return 1;
    }

    // The source's bytes (in the output set where a whole name is
    // converted), or its copy with a known tail rewritten.
    bool whole_name = opts.iso_level >= 4 && charsets && charsets->convert_name;
    std::string converted = whole_name ? charsets->convert_name(source) : std::string();
    std::string_view name = whole_name ? converted : source;
    std::string shortened;
    size_t ext_dot = find_extension_dot(name);
    size_t ext_length = ext_dot == npos ? 0 : name.size() - ext_dot;
    part_limits limits = limits_for(opts, ext_length, is_directory);
    size_t max = static_cast<size_t>(opts.max_iso_name);
    name_walk w;

    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (opts.use_fileversion && c == ';' && w.ext_written && version_follows(name, i))
            ++w.version_state;
        if (w.stop || w.total >= max) continue;
        if (w.version_state != 0) {
            if (w.version_state == 1) {
                w.out += ';';
                w.version_state = 2;
            }
            if (c >= '0' && c <= '9') w.out += static_cast<char>(c);
            continue;
        }
        if (c != '.') {
            size_t& count = w.ext_written ? w.ext_count : w.base_count;
            size_t limit = w.ext_written ? limits.ext : limits.base;
            if (count >= limit) continue;
            ++count;
            w.out += map_char(opts, c, charsets);
            ++w.total;
            continue;
        }
        if (!opts.allow_multidot && shorten_known_tail(name, shortened, i)) ext_dot = i;
        if (w.base_count == 0 && !opts.allow_leading_dots) {
            w.out += '_';
            ++w.base_count;
            ++w.total;
        } else if (i != ext_dot) {
            if (w.base_count < limits.base) {
                w.out += opts.allow_multidot ? '.' : '_';
                ++w.base_count;
            }
            ++w.total;
        } else if (!w.ext_written) {
            w.out += '.';
            w.ext_written = true;
            ++w.total;
        } else {
            w.stop = true;
        }
    }

    if (!is_directory) {
        if (!w.ext_written && !opts.omit_period) {
            if (w.base_count + 1 >= max && !w.out.empty())
                w.out.back() = '.';
            else
                w.out += '.';
        }
        if (!opts.omit_version && w.version_state < 2) w.out += ";1";
    }
    write_identifier(entry, w.out);
    return entry.iso_record[iso_dr::name_length];
}

void check_old_name(const settings& opts, const uint8_t* record, tree_entry& entry,
                    const iso_charset_hook* charsets) {
    size_t record_length = record[iso_dr::length];
    size_t id_length = record[iso_dr::name_length];
    // Never read past the record's own length.
    size_t room = record_length > iso_dr::fixed_length ? record_length - iso_dr::fixed_length : 0;
    if (id_length > room) id_length = room;
    const char* id = reinterpret_cast<const char*>(record + iso_dr::name);
    if (id_length == 1 && static_cast<unsigned char>(id[0]) < 2) return;

    std::string old_id(id, id_length);
    std::string old_base = old_id.substr(0, old_id.find(';'));
    bool is_directory = (record[iso_dr::flags] & ISO_FLAG_DIRECTORY) != 0;
    make_iso_name(opts, old_base, entry, is_directory, charsets);

    std::string new_id = entry.iso_name();
    if (new_id.substr(0, new_id.find(';')) == old_base) return;
    warning("Old session has illegal name '%.*s' length %d\n", static_cast<int>(id_length), id,
            static_cast<int>(id_length));
    warning("New session will use    name '%s'\n", new_id.c_str());
}

}  // namespace dp
