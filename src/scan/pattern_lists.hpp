// Shell-pattern lists that decide which source objects are left out, hidden
// from one of the trees, marked hidden, or placed early on the medium.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/scan.hpp"

namespace dp {

struct settings;

// The five pattern lists, by number.
constexpr int LIST_EXCLUDED = 0;     // -m, -x, -exclude-list
constexpr int LIST_HIDE_ISO = 1;     // -hide, -hide-list
constexpr int LIST_HIDE_JOLIET = 2;  // -hide-joliet, -hide-joliet-list
constexpr int LIST_HIDDEN_ATTR = 3;  // -hidden, -hidden-list
constexpr int LIST_HIDE_HFS = 4;     // -hide-hfs, -hide-hfs-list
constexpr int PATTERN_LIST_COUNT = 5;

// Longest piece of a list-file line taken in one read, newline included.
constexpr size_t LIST_LINE_LIMIT = 4096;

// The weight that marks a hard link whose weight went to its first link;
// a sort line asking for it gets one more.
constexpr int32_t WEIGHT_HANDED_ON = INT32_MIN;

struct weighted_pattern {
    std::string pattern;
    int32_t weight = 0;
};

// Each list keeps its patterns oldest first; lookups go newest first.
struct pattern_lists {
    std::array<std::vector<std::string>, PATTERN_LIST_COUNT> patterns;
    std::vector<weighted_pattern> weights;
};

// Name of a list in messages ("excluded", "excluded ISO-9660", ...); an
// empty text for a number outside 0..4.
const char* pattern_kind_name(int list);

// Adds a copy of the pattern to list 0..4. Returns 1, or 0 for another list
// number or (with a warning) when memory runs out.
int add_pattern(pattern_lists& lists, const std::string& pattern, int list);

// Adds every line of the file (newline removed) to the list; a file that
// cannot be opened stops the program.
void read_pattern_file(pattern_lists& lists, const std::string& path, int list);

// Whether a pattern of the list matches the text (fnmatch, FNM_PATHNAME).
bool matches_list(const pattern_lists& lists, const std::string& text, int list);
bool list_in_use(const pattern_lists& lists, int list);
void release_list(pattern_lists& lists, int list);

// Adds a sort record; returns 1, or 0 (with a warning) when memory runs out.
int add_weight(pattern_lists& lists, const std::string& pattern, int32_t weight);

// Reads "PATTERN WEIGHT" lines: the separator is the last blank (the last
// tab when a tab follows the last space).
void read_sort_file(pattern_lists& lists, const std::string& path);

// Splits one sort line (newline removed) into its pattern and weight;
// false when it has neither a space nor a tab.
bool split_sort_line(const std::string& line, std::string& pattern, int32_t& weight);

// Weight of the newest record whose pattern matches the path, else `weight`.
int32_t weight_of(const pattern_lists& lists, const std::string& path, int32_t weight);
void release_weights(pattern_lists& lists);

// Fills the lists from the settings: each list's patterns, then its list
// files, then the sort file.
void fill_pattern_lists(pattern_lists& lists, const settings& opts);

// The scanner's filters over the lists (which must outlive the scan): a
// list not in use matches nothing, and without sort records every path
// keeps the weight it is given.
class pattern_filters final : public source_filters {
   public:
    explicit pattern_filters(const pattern_lists& lists) : lists_(lists) {}
    bool excluded(const std::string& name_or_path) const override;
    bool hidden_iso(const std::string& name_or_path) const override;
    bool hidden_attr(const std::string& name_or_path) const override;
    bool hidden_joliet(const std::string& name_or_path) const override;
    bool hidden_hfs(const std::string& name_or_path) const override;
    int32_t sort_weight(const std::string& path, int32_t weight) const override;

   private:
    const pattern_lists& lists_;
};

// Releases the five lists and the sort list (after the scan and merge).
void release_pattern_lists(pattern_lists& lists);

}  // namespace dp
