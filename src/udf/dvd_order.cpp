#include "udf/dvd_order.hpp"

#include "tree/tree.hpp"

namespace dp {

namespace {

struct name_form {
    const char* prefix;
    bool title_set;      // VTS_nn_p / ATS_nn_p: set number and part follow
    int32_t base;        // the audio forms sort below the video ones
    const char* stream;  // extension of the stream files
};

const name_form NAME_FORMS[] = {
    {"VIDEO_TS", false, 0, ".VOB"},
    {"VTS_", true, 0, ".VOB"},
    {"AUDIO_TS", false, 10000, ".AOB"},
    {"ATS_", true, 10000, ".AOB"},
};

constexpr size_t SUFFIX_AT = 8;  // the extension starts at the ninth character

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}
bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Title set number and part of "XTS_nn_p...": characters 5-6 and 8.
bool set_and_part(const std::string& name, int& set, int& part) {
    if (name.size() < SUFFIX_AT || !is_digit(name[4]) || !is_digit(name[5]) || name[6] != '_' ||
        !is_digit(name[7]))
        return false;
    set = (name[4] - '0') * 10 + (name[5] - '0');
    part = name[7] - '0';
    return true;
}

}  // namespace

int32_t dvd_file_weight(const std::string& name, const tree_dir* dir, const tree_dir* root,
                        int32_t current) {
    const name_form* form = nullptr;
    for (const name_form& f : NAME_FORMS)
        if (starts_with(name, f.prefix)) form = &f;
    if (!form || !dir || dir == root || dir->parent != root || dir->dir_name != "VIDEO_TS")
        return current;
    int set = 0;
    int part = 0;
    if (form->title_set && !set_and_part(name, set, part)) return current;
    if (name.size() < SUFFIX_AT) return current;
    std::string suffix = name.substr(SUFFIX_AT);
    if (suffix == form->stream) return form->base + 11198 - 12 * set - part;
    if (suffix == ".IFO") return form->base + 11199 - 12 * set;
    if (suffix == ".BUP") return form->base + 11188 - 12 * set;
    return current;
}

int dvd_file_pad(const dvd_layout& layout, const std::string& name) {
    if (layout.sets.empty()) return 0;
    if (starts_with(name, "VIDEO_TS")) {
        const title_set_layout& vmg = layout.sets[0];
        if (contains(name, ".IFO")) return vmg.ifo_pad;
        if (contains(name, ".VOB")) return vmg.menu_vob_pad;
        if (contains(name, ".BUP")) return vmg.bup_pad;
        return 0;
    }
    int set = 0;
    int part = 0;
    // VTS_00 is no title set, and a set the manager does not count has no record.
    if (!starts_with(name, "VTS_") || !set_and_part(name, set, part) || set == 0 ||
        set > layout.title_set_count || static_cast<size_t>(set) >= layout.sets.size())
        return 0;
    const title_set_layout& ts = layout.sets[static_cast<size_t>(set)];
    if (contains(name, ".IFO")) return ts.ifo_pad;
    if (contains(name, ".BUP")) return ts.bup_pad;
    if (part == 0) return ts.menu_vob_pad;
    if (part == ts.title_vob_count) return ts.title_vob_pad;
    return 0;
}

}  // namespace dp
