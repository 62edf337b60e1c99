/*
 * Collects shell patterns and sort weights from the settings and from list files, then answers
 * whether a name or path matches one of them and which weight it gets. fill_pattern_lists must run
 * before the scan asks anything; from then on pattern_filters passes each question to matches_list
 * or weight_of. All state sits in the caller's pattern_lists, which the filters only refer to.
 * Running out of memory costs patterns but not the run, whereas a file that can't be opened or a
 * sort line without a separator is reported as fatal.
 */
#include "scan/pattern_lists.hpp"

#include <fnmatch.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "settings/settings.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

// Indexed by list number, so the order must follow the LIST_ constants.
const char* const KIND_NAMES[PATTERN_LIST_COUNT] = {
    "excluded",                   // LIST_EXCLUDED
    "excluded ISO-9660",          // LIST_HIDE_ISO
    "excluded Joliet",            // LIST_HIDE_JOLIET
    "hidden attribute ISO-9660",  // LIST_HIDDEN_ATTR
    "excluded HFS",               // LIST_HIDE_HFS
};

// Checked before a list number is cast to size_t, where a negative one would become a huge index.
bool valid_list(int list) {
    return list >= 0 && list < PATTERN_LIST_COUNT;
}

// With FNM_PATHNAME a wildcard does not cross a slash: "*.o" matches "a.o" but not "src/a.o". An
// fnmatch error is nonzero too, so it counts as no match.
bool pattern_matches(const std::string& pattern, const std::string& text) {
    return fnmatch(pattern.c_str(), text.c_str(), FNM_PATHNAME) == 0;
}

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// One read of at most LIST_LINE_LIMIT - 1 bytes, up to and including a
// newline, which is removed. False at the end of the file.
bool read_list_line(FILE* f, std::string& line) {
    char buffer[LIST_LINE_LIMIT];
    if (!fgets(buffer, sizeof buffer, f)) return false;
    line = buffer;
    // The string ends at the first zero byte read, so it can be empty here, and back() needs at
    // least one character.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
}

// A decimal number as the weight field gives it: an optional sign, digits
// up to the first other character; no number gives 0. Values beyond 32 bits
// are held at the nearest end.
int32_t weight_number(const char* text) {
    // strtol stops at the ends of long when the number overflows, so the two tests below hold for
    // any length of digits: "3000000000" gives 2147483647.
    long value = strtol(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

const char* pattern_kind_name(int list) {
    return valid_list(list) ? KIND_NAMES[list] : "";
}

int add_pattern(pattern_lists& lists, const std::string& pattern, int list) {
    if (!valid_list(list)) return 0;
    try {
        // If push_back throws, the list is left as it was, so the patterns added earlier stay
        // usable.
        lists.patterns[static_cast<size_t>(list)].push_back(pattern);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        warn_sys("Can't allocate memory for %s filename\n", KIND_NAMES[list]);
        return 0;
    }
    return 1;
}

void read_pattern_file(pattern_lists& lists, const std::string& path, int list) {
    file_ptr f(fopen(path.c_str(), "r"));
    if (!f) fatal_sys("Can't open %s file list %s\n", pattern_kind_name(list), path.c_str());
    std::string line;
    while (read_list_line(f.get(), line))
        if (!add_pattern(lists, line, list)) break;
}

bool matches_list(const pattern_lists& lists, const std::string& text, int list) {
    if (!valid_list(list)) return false;
    const std::vector<std::string>& patterns = lists.patterns[static_cast<size_t>(list)];
    // The order can't change this yes or no; it only decides which pattern is tried first.
    for (auto it = patterns.rbegin(); it != patterns.rend(); ++it)
        if (pattern_matches(*it, text)) return true;
    return false;
}

bool list_in_use(const pattern_lists& lists, int list) {
    return valid_list(list) && !lists.patterns[static_cast<size_t>(list)].empty();
}

void release_list(pattern_lists& lists, int list) {
    // Swapping with an empty temporary gives the memory back, which clear() would not do.
    if (valid_list(list))
        std::vector<std::string>().swap(lists.patterns[static_cast<size_t>(list)]);
}

int add_weight(pattern_lists& lists, const std::string& pattern, int32_t weight) {
    // Keeps the marker value out of the records: -2147483648 is stored as -2147483647.
    if (weight == WEIGHT_HANDED_ON) weight = WEIGHT_HANDED_ON + 1;
    try {
        lists.weights.push_back({pattern, weight});
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        warn_sys("Can't allocate memory for sort filename\n");
        return 0;
    }
    return 1;
}

bool split_sort_line(const std::string& line, std::string& pattern, int32_t& weight) {
    size_t space = line.rfind(' ');
    size_t tab = line.rfind('\t');
    size_t separator = space;
    // npos is the largest size_t, so a missing tab would compare as lying after any space; hence
    // the separate tests. "my file 5" splits at the second space into "my file" and 5.
    if (space == std::string::npos || (tab != std::string::npos && tab > space)) separator = tab;
    if (separator == std::string::npos) return false;
    pattern = line.substr(0, separator);
    // With the separator as the last character this points at the terminating zero, and the weight
    // becomes 0.
    weight = weight_number(line.c_str() + separator + 1);
    return true;
}

void read_sort_file(pattern_lists& lists, const std::string& path) {
    file_ptr f(fopen(path.c_str(), "r"));
    if (!f) fatal_sys("Can't open sort file list %s\n", path.c_str());
    std::string line;
    std::string pattern;
    int32_t weight = 0;
    while (read_list_line(f.get(), line)) {
        // A blank line has no separator either, so it ends up here as well.
        if (!split_sort_line(line, pattern, weight))
            fatal("Incorrect sort file format\n\t%s\n", line.c_str());
        if (!add_weight(lists, pattern, weight)) break;
    }
}

int32_t weight_of(const pattern_lists& lists, const std::string& path, int32_t weight) {
    // Here the order matters: after "*.c 5" and then "main.c 9", main.c gets 9 and other.c gets 5.
    for (auto it = lists.weights.rbegin(); it != lists.weights.rend(); ++it)
        if (pattern_matches(it->pattern, path)) return it->weight;
    return weight;
}

void release_weights(pattern_lists& lists) {
    std::vector<weighted_pattern>().swap(lists.weights);
}

void fill_pattern_lists(pattern_lists& lists, const settings& opts) {
    // Holds references into the settings, so no pattern vector is copied to build the table.
    struct source {
        int list;
        const std::vector<std::string>& patterns;
        const std::vector<std::string>& files;
    };
    const source sources[] = {
        {LIST_EXCLUDED, opts.exclude_patterns, opts.exclude_lists},
        {LIST_HIDE_ISO, opts.hide_patterns, opts.hide_lists},
        {LIST_HIDE_JOLIET, opts.hide_joliet_patterns, opts.hide_joliet_lists},
        {LIST_HIDDEN_ATTR, opts.hidden_patterns, opts.hidden_lists},
        {LIST_HIDE_HFS, opts.hide_hfs_patterns, opts.hide_hfs_lists},
    };
    for (const source& s : sources) {
        for (const std::string& p : s.patterns) add_pattern(lists, p, s.list);
        for (const std::string& file : s.files) read_pattern_file(lists, file, s.list);
    }
    // A later file's lines are pushed last, so they are tried first.
    for (const std::string& path : opts.sort_files) read_sort_file(lists, path);
}

bool pattern_filters::excluded(const std::string& name_or_path) const {
    return matches_list(lists_, name_or_path, LIST_EXCLUDED);
}

bool pattern_filters::hidden_iso(const std::string& name_or_path) const {
    return matches_list(lists_, name_or_path, LIST_HIDE_ISO);
}

bool pattern_filters::hidden_attr(const std::string& name_or_path) const {
    return matches_list(lists_, name_or_path, LIST_HIDDEN_ATTR);
}

bool pattern_filters::hidden_joliet(const std::string& name_or_path) const {
    return matches_list(lists_, name_or_path, LIST_HIDE_JOLIET);
}

bool pattern_filters::hidden_hfs(const std::string& name_or_path) const {
    return matches_list(lists_, name_or_path, LIST_HIDE_HFS);
}

int32_t pattern_filters::sort_weight(const std::string& path, int32_t weight) const {
    return weight_of(lists_, path, weight);
}

// The lists stay valid but empty: lookups then match nothing and weight_of returns the weight it
// was given.
void release_pattern_lists(pattern_lists& lists) {
    for (int list = 0; list < PATTERN_LIST_COUNT; ++list) release_list(lists, list);
    release_weights(lists);
}

}  // namespace dp
