// The extension mapping file and the type/creator lookup of files without
// Apple metadata of their own.
#include "apple/type_mapping.hpp"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "support/diagnostics.hpp"

namespace dp {

namespace {

constexpr size_t TYPE_MAP_GROWTH = 512;

bool blank(char c) {
    // isspace is undefined for negative values other than EOF, and plain char may be signed, so
    // bytes above 0x7f need the cast.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// What the mapping line scan needs: whitespace-separated words, single
// non-blank characters and runs of raw characters.
struct mapping_cursor {
    const std::string& s;
    size_t p = 0;
    void skip_blanks() {
        while (p < s.size() && blank(s[p])) ++p;
    }
    // With a null `out` the word is passed over without being stored.
    bool word(std::string* out) {
        skip_blanks();
        size_t start = p;
        while (p < s.size() && !blank(s[p])) ++p;
        if (p == start) return false;
        if (out) *out = s.substr(start, p - start);
        return true;
    }
    bool one_nonblank() {
        skip_blanks();
        if (p >= s.size()) return false;
        ++p;
        return true;
    }
    // Blanks count here, so a code such as "PDF " keeps its space. `out` needs room for n + 1
    // characters; the code fields have five for n = 4.
    bool raw(char* out, size_t n) {
        if (s.size() - p < n) return false;
        std::memcpy(out, s.data() + p, n);
        out[n] = '\0';
        p += n;
        return true;
    }
};

// Copies up to four characters of `value`, padded with spaces.
void set_code(char* out, const std::string& value) {
    // "PDF" becomes "PDF " and "TEXTS" becomes "TEXT"; an empty value gives four spaces.
    std::memset(out, ' ', 4);
    std::memcpy(out, value.data(), std::min<size_t>(4, value.size()));
    out[4] = '\0';
}

bool ends_with_ignoring_case(const std::string& name, const type_map_entry& e) {
    size_t n = static_cast<size_t>(e.suffix_length);
    // The length test must come first, as it keeps the start of the comparison inside `name`.
    return n <= name.size() &&
           strncasecmp(name.c_str() + name.size() - n, e.suffix.c_str(), n) == 0;
}

// A magic description of two words of up to four characters gives type
// and creator.
bool codes_from_description(const std::string& text, type_creator& out) {
    // Each word stops after four characters even without a blank, so "TEXTttxt" reads the same as
    // "TEXT ttxt", and text after the second word is ignored. `out` is written only once both
    // words are found; lookup_type_creator relies on that to keep its default.
    mapping_cursor c{text};
    std::string words[2];
    for (std::string& w : words) {
        c.skip_blanks();
        size_t start = c.p;
        while (c.p < text.size() && !blank(text[c.p]) && c.p - start < 4) ++c.p;
        if (c.p == start) return false;
        w = text.substr(start, c.p - start);
    }
    out.type = words[0];
    out.creator = words[1];
    return true;
}

bool ask_magic(const type_mapping& map, const std::string& source_path, type_creator& out) {
    if (!map.magic_loaded) return false;
    std::optional<std::string> d = magic_describe(map.magic, source_path);
    return d && codes_from_description(*d, out);
}

}  // namespace

void set_default_mapping(type_mapping& map, const std::string& type, const std::string& creator,
                         uint16_t finder_flags) {
    type_map_entry& d = map.default_mapping;
    d.suffix = "*";
    d.suffix_length = 0;
    set_code(d.map_type, type);
    set_code(d.map_creator, creator);
    d.map_finder_flags = finder_flags;
}

bool parse_mapping_line(const std::string& line, type_map_entry& out) {
    // The layout "%s%*s%*1s%c%c%c%c%*1s%*1s%c%c%c%c": suffix, ignored word,
    // delimiter, four creator characters, two delimiters, four type
    // characters.
    mapping_cursor c{line};
    std::string suffix;
    // For ".txt Ascii 'ttxt' 'TEXT'" this takes ".txt", passes over "Ascii" and eats the first
    // quote; then come creator "ttxt", two quotes and type "TEXT". Delimiters may be any non-blank
    // character, and what follows the type is not read.
    if (!c.word(&suffix) || !c.word(nullptr) || !c.one_nonblank()) return false;
    if (!c.raw(out.map_creator, 4) || !c.one_nonblank() || !c.one_nonblank()) return false;
    if (!c.raw(out.map_type, 4)) return false;
    out.suffix = suffix;
    out.suffix_length = static_cast<int32_t>(suffix.size());
    return true;
}

void read_mapping_file(type_mapping& map, const std::string& path, uint16_t finder_flags) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) fatal_sys("unable to open mapping file\n");
    map.type_map.reserve(TYPE_MAP_GROWTH);
    char buffer[MAPPING_LINE_MAX];
    while (std::fgets(buffer, sizeof buffer, f)) {
        std::string line = buffer;
        size_t first = line.find_first_not_of(" \t\r\n\f\v");
        // Leading blanks are allowed before "#".
        if (first == std::string::npos || line[first] == '#') continue;
        type_map_entry e;
        if (!parse_mapping_line(line, e)) {
            std::fprintf(message_stream, "error scanning afpfile %s - continuing", path.c_str());
            continue;
        }
        e.map_finder_flags = finder_flags;
        // The default stays out of type_map, since a suffix of length 0 would match every name in
        // the search. The last "*" line in the file wins.
        if (e.suffix == "*") {
            e.suffix_length = 0;
            map.default_mapping = e;
            continue;
        }
        if (map.type_map.size() == map.type_map.capacity())
            map.type_map.reserve(map.type_map.size() + TYPE_MAP_GROWTH);
        // Has to follow every added entry: lookups skip the search for names shorter than this, so
        // a value that is too high would hide valid suffixes.
        map.shortest_suffix = std::min(map.shortest_suffix, e.suffix_length);
        map.type_map.push_back(std::move(e));
    }
    std::fclose(f);
    map.type_map.shrink_to_fit();
}

type_creator lookup_type_creator(type_mapping& map, const std::string& name,
                                 const std::string& source_path) {
    type_creator out;
    // Magic descriptions carry no Finder flags, so an answer from the magic file keeps the
    // default's.
    out.finder_flags = map.default_mapping.map_finder_flags;
    if (map.order == lookup_order::magic_first && ask_magic(map, source_path, out)) return out;

    size_t count = map.type_map.size();
    if (count > 0 && static_cast<int64_t>(name.size()) >= map.shortest_suffix) {
        // The index survives between calls while the table may have changed, so it is checked
        // before use.
        if (map.last_match >= count) map.last_match = 0;
        // Starts at the entry that matched last, which makes runs of files with the same suffix
        // cheap, and goes round the table once. With both ".gz" and ".tar.gz" listed, "a.tar.gz"
        // gets whichever is reached first from there, so the result can depend on the file looked
        // up before.
        for (size_t tried = 0; tried < count; ++tried) {
            const type_map_entry& e = map.type_map[map.last_match];
            if (ends_with_ignoring_case(name, e)) {
                out.type = e.map_type;
                out.creator = e.map_creator;
                out.finder_flags = e.map_finder_flags;
                return out;
            }
            map.last_match = (map.last_match + 1) % count;
        }
    }
    out.type = map.default_mapping.map_type;
    out.creator = map.default_mapping.map_creator;
    // The default is already in place, and the magic file replaces its type and creator only if it
    // has an answer.
    if (map.order == lookup_order::mapping_first) ask_magic(map, source_path, out);
    return out;
}

void release_type_mapping(type_mapping& map) {
    map.type_map.clear();
    // clear() alone keeps the capacity; shrinking asks for the memory back.
    map.type_map.shrink_to_fit();
    map.magic.clear();
    map.magic.shrink_to_fit();
    map.magic_loaded = false;
    map.last_match = 0;
    // Back to the initial high value, so that a mapping read later finds its own minimum. `order`
    // is left as it was.
    map.shortest_suffix = 4096;
    map.default_mapping = type_map_entry{};
}

}  // namespace dp
