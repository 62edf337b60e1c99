// Unique Rock Ridge names within a directory. Converted to the output
// character set, two source names can become one name (two bytes that the
// set lacks both become "_"); one of the two entries is renamed to the
// first free base + "000".."ZZZ" + extension, as ISO9660 names are.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "susp/susp_format.hpp"
#include "susp/susp_reader.hpp"
#include "tree/finish_common.hpp"

namespace dp {

namespace {

// The longest name a POSIX reader takes.
constexpr size_t MAX_RR_NAME = 255;

// The name the entry's "NM" entries hold; false when the area has none.
bool rr_name_of(const tree_entry& e, std::string& name) {
    size_t length = std::min(e.rr_area.size(), static_cast<size_t>(std::max(0, e.rr_total_length)));
    const uint8_t* area = e.rr_area.data();
    size_t start = susp_start(area, length);
    bool found = false;
    name.clear();
    walk_susp_entries(area + start, length - start, [&](const susp_entry_view& entry) {
        if (!entry.is("NM") || entry.length < susp::NM_HEADER) return true;
        found = true;
        name.append(reinterpret_cast<const char*>(entry.data) + susp::NM_HEADER,
                    entry.length - susp::NM_HEADER);
        return (entry.data[susp::NM_FLAGS] & susp::NM_CONTINUE) != 0;
    });
    return found;
}

// A clashing name split for new candidates: the extension starts at the
// first "." (the last one when the first is the name's first character; a
// name whose only "." is its first character has none). The base is
// shortened so that a candidate stays within MAX_RR_NAME, and never in the
// middle of a UTF-8 sequence.
struct rr_name_parts {
    std::string base;
    std::string ext;
};

rr_name_parts split_rr_name(const std::string& name) {
    size_t dot = name.find('.');
    if (dot == 0)
        dot = name.find('.', 1) == std::string::npos ? std::string::npos : name.rfind('.');
    rr_name_parts p;
    p.base = name.substr(0, dot);
    if (dot != std::string::npos) p.ext = name.substr(dot);
    if (p.ext.size() + 3 > MAX_RR_NAME) p.ext.resize(MAX_RR_NAME - 3);
    size_t room = MAX_RR_NAME - 3 - p.ext.size();
    if (p.base.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(p.base[cut]) & 0xC0) == 0x80) --cut;
        p.base.resize(cut);
    }
    return p;
}

// The first base + "000".."ZZZ" + extension that no entry holds, or "".
std::string free_rr_candidate(const std::unordered_set<std::string>& taken,
                              const rr_name_parts& p) {
    for (int i = 0; i < CLASH_CANDIDATES; ++i) {
        std::string candidate = p.base + clash_suffix(i) + p.ext;
        if (!taken.count(candidate)) return candidate;
    }
    return "";
}

}  // namespace

void make_rr_names_unique(finisher& f, tree_dir* dir) {
    // Without a conversion the names are the source names, which the sort
    // checks; in relocation_dir the names are those of the stubs.
    if (!f.opts.rock_ridge || !f.hooks || !f.hooks->rr_areas ||
        !f.hooks->rr_areas->converts_names() || dir == f.tree.relocation_dir)
        return;
    // A resource fork bears its file's name and follows the file's rename.
    std::unordered_set<const tree_entry*> forks;
    for (const tree_entry* e = dir->entries; e; e = e->next_in_dir)
        if (e->companion()) forks.insert(e->companion());
    std::vector<std::pair<tree_entry*, std::string>> named;
    std::unordered_set<std::string> taken;
    std::string name;
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (!visible(e) || is_dot_name(e) || forks.count(e) || !rr_name_of(*e, name)) continue;
        named.emplace_back(e, name);
        taken.insert(name);
    }

    std::unordered_map<std::string, tree_entry*> holders;
    for (auto& [entry, rr_name] : named) {
        auto [at, fresh] = holders.emplace(rr_name, entry);
        if (fresh) continue;
        tree_entry* found = at->second;
        // Equal source names are the sort's error.
        if (found->source_name == entry->source_name) continue;
        // As with ISO9660 names: the lower clash_rank yields; on a tie, the
        // entry met first.
        bool entry_yields = entry->clash_rank < found->clash_rank;
        tree_entry* renamed = entry_yields ? entry : found;
        tree_entry* other = entry_yields ? found : entry;
        std::string new_name = free_rr_candidate(taken, split_rr_name(rr_name));
        if (new_name.empty())
            fatal("Unable to generate unique name for file %s\n", entry->source_name.c_str());
        if (f.opts.verbose > 0)
            plain_message("Using %s for  %s%s%s (%s)\n", new_name.c_str(),
                          dir->whole_path().c_str(), "/", renamed->source_name.c_str(),
                          other->source_name.c_str());
        taken.insert(new_name);
        f.hooks->rr_areas->rename(*renamed, new_name);
        if (renamed->companion()) f.hooks->rr_areas->rename(*renamed->companion(), new_name);
        if (!entry_yields) at->second = entry;
    }
}

}  // namespace dp
