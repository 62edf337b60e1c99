#include "rock/symlink_entries.hpp"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "susp/susp_format.hpp"

namespace dp {

namespace {

constexpr size_t MAX_TARGET = 4096;
constexpr int SL_RESERVE = 48;         // an "SL" header and a small component, plus "CE"
constexpr int COMPONENT_RESERVE = 30;  // a component record header, plus "CE"
constexpr int NEW_COMPONENT_RESERVE = 34;
constexpr size_t MAX_PIECE = 248;

// Call-site numbers of the overflow message.
constexpr int SITE_SL_FIELDS = 20;
constexpr int SITE_SL = 21;
constexpr int SITE_SL_COMPONENT = 22;
constexpr int SITE_SL_PATH_SPLIT = 23;

// Position in the target between "SL" entries.
struct link_walk {
    const std::string& target;
    size_t pos = 0;              // start of the part not yet written
    bool mid_component = false;  // that part starts inside a named component
    bool done() const { return pos >= target.size(); }
};

// How one "SL" entry ended.
struct sl_end {
    bool more = false;                  // target remains for another "SL"
    const char* continue_as = nullptr;  // start a continuation first, named so
    int site = 0;
};

constexpr sl_end next_sl() {
    return {true, nullptr, 0};
}
constexpr sl_end next_area(const char* what, int site) {
    return {true, what, site};
}

uint8_t special_component(std::string_view component, size_t pos) {
    if (component.empty()) return pos == 0 ? susp::COMPONENT_ROOT : 0;
    if (component == ".") return susp::COMPONENT_CURRENT;
    if (component == "..") return susp::COMPONENT_PARENT;
    return 0;
}

void add_component(area_builder& area, uint8_t flags, std::string_view bytes) {
    size_t at = area.add_bytes(susp::COMPONENT_HEADER + bytes.size());
    uint8_t* p = area.at(at);
    set_u8(p, flags);
    set_u8(p + 1, static_cast<unsigned>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), p + susp::COMPONENT_HEADER);
}

// Writes the component records of one "SL" entry starting at `sl`.
sl_end write_components(const settings& opts, area_builder& area, link_walk& walk, size_t sl) {
    const std::string& target = walk.target;
    while (!walk.done()) {
        size_t slash = target.find('/', walk.pos);
        size_t end = slash == std::string::npos ? target.size() : slash;
        std::string_view component(target.data() + walk.pos, end - walk.pos);
        int in_sl = static_cast<int>(area.size() - sl);

        if (!walk.mid_component) {
            // Two "/" in a row name nothing: skip the empty component.
            if (component.empty() && walk.pos != 0) {
                walk.pos = end + 1;
                continue;
            }
            if (uint8_t flags = special_component(component, walk.pos)) {
                if (!area.fits(COMPONENT_RESERVE)) return next_area("SL", SITE_SL_COMPONENT);
                if (in_sl + static_cast<int>(susp::COMPONENT_HEADER) >
                    static_cast<int>(susp::MAX_ENTRY_LENGTH))
                    return next_sl();
                add_component(area, flags, {});
                walk.pos = slash == std::string::npos ? end : end + 1;
                continue;
            }
            int len = static_cast<int>(component.size());
            // A component that fits a fresh continuation area is kept whole
            // with -no-split-symlink-components; a longer one must be split.
            bool keep_whole = !opts.split_symlink_components &&
                              len + NEW_COMPONENT_RESERVE + static_cast<int>(susp::SL_HEADER) <=
                                  area_builder::CONTINUATION_LIMIT;
            if (keep_whole) {
                if (!area.fits(33 + len + 1)) return next_area("SL", SITE_SL_COMPONENT);
                if (in_sl > static_cast<int>(susp::SL_HEADER) &&
                    in_sl + static_cast<int>(susp::COMPONENT_HEADER) + len >
                        static_cast<int>(susp::MAX_ENTRY_LENGTH))
                    return next_sl();
            } else if (!area.fits(NEW_COMPONENT_RESERVE)) {
                return next_area("SL", SITE_SL_COMPONENT);
            }
        }

        // The named component, in pieces of at most 248 bytes, cut to the
        // space of the area and to what one "SL" entry can hold.
        while (walk.pos < end) {
            int rest = static_cast<int>(end - walk.pos);
            int space = area.space_left() - COMPONENT_RESERVE;
            int sl_room = static_cast<int>(susp::MAX_ENTRY_LENGTH) -
                          static_cast<int>(area.size() - sl) -
                          static_cast<int>(susp::COMPONENT_HEADER);
            if (space <= 0) return next_area("SL-path-split", SITE_SL_PATH_SPLIT);
            if (sl_room <= 0) return next_sl();
            int piece = std::min({rest, static_cast<int>(MAX_PIECE), space, sl_room});
            bool cut = piece < rest;
            add_component(area, cut ? susp::COMPONENT_CONTINUE : 0,
                          std::string_view(target.data() + walk.pos, piece));
            walk.pos += piece;
            walk.mid_component = cut;
            if (cut && piece == space) return next_area("SL-path-split", SITE_SL_PATH_SPLIT);
            if (cut && piece == sl_room) return next_sl();
        }
        walk.mid_component = false;
        walk.pos = slash == std::string::npos ? end : end + 1;
    }
    return {};
}

// Room needed by the whole target in one "SL": 4 bytes per "/", 1 per byte.
int field_estimate(const std::string& target) {
    int n = 0;
    for (char c : target) n += c == '/' ? 4 : 1;
    return n;
}

}  // namespace

std::string read_link_target(const std::string& path) {
    char buffer[MAX_TARGET];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void add_symlink_entries(const settings& opts, area_builder& area, const std::string& target) {
    if (!opts.split_symlink_fields) {
        int estimate = field_estimate(target);
        if (estimate > 250)
            plain_message("symbolic link ``%s'' to long for one SL System Use Field, splitting\n",
                          target.c_str());
        if (!area.fits(estimate + SL_RESERVE)) area.start_continuation("SL", SITE_SL_FIELDS);
    }
    link_walk walk{target};
    for (;;) {
        area.reserve(SL_RESERVE, "SL", SITE_SL);
        size_t sl = area.add_entry("SL", susp::SL_HEADER);
        sl_end how = write_components(opts, area, walk, sl);
        uint8_t* p = area.at(sl);
        set_u8(p + susp::length, static_cast<unsigned>(area.size() - sl));
        if (!how.more) break;
        set_u8(p + susp::SL_FLAGS, susp::SL_CONTINUE);
        if (how.continue_as) area.start_continuation(how.continue_as, how.site);
    }
}

}  // namespace dp
