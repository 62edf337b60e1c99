// Translation tables: a generated file per directory listing each entry's
// ISO9660 name beside its source name.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "tree/finish_common.hpp"
#include "tree/iso_name.hpp"

namespace dp {

namespace {

constexpr uint16_t GENERATED_RANK = 0x8000;
// Width of the ISO9660 name column of a translation-table line.
constexpr int TABLE_NAME_WIDTH = 208;
// Fixed part of a table line: type letter, space, name column; the tab,
// source name and newline come from the entry's table_text.
constexpr size_t TABLE_LINE_FIXED = 209;

std::unordered_set<const tree_entry*> companions_of(const tree_dir* dir) {
    std::unordered_set<const tree_entry*> set;
    for (const tree_entry* e = dir->entries; e; e = e->next_in_dir)
        if (e->companion()) set.insert(e->companion());
    return set;
}

// The entries that get a line in the directory's translation table.
bool has_table_line(const tree_entry* e, const std::unordered_set<const tree_entry*>& companions) {
    return !is_dot_name(e) && !companions.count(e) && visible(e) && !e->table_text().empty();
}

uint32_t table_size(const tree_dir* dir) {
    auto companions = companions_of(dir);
    uint32_t size = 0;
    for (const tree_entry* e = dir->entries; e; e = e->next_in_dir)
        if (has_table_line(e, companions)) size += TABLE_LINE_FIXED + e->table_text().size();
    return size;
}

// Creates the (still empty) table at the head of the directory's entries.
tree_entry* add_translation_table(finisher& f, tree_dir* dir, uint32_t size) {
    file_attributes& attrs = synthetic_attributes(f.tree, f.opts);
    tree_entry* t = f.tree.new_entry();
    t->source_name = f.opts.table_name;
    t->owner_dir = dir;
    t->clash_rank = GENERATED_RANK;
    t->source_inode = GENERATED_INODE;
    t->source_device = NO_INODE;
    t->sort_weight = dir->default_weight;
    iso_date7(t->iso_record + iso_dr::date, attrs.mtime);
    set_both16(t->iso_record + iso_dr::volume_seqno,
               static_cast<unsigned>(f.opts.volume_set_seqno));
    set_both32(t->iso_record + iso_dr::size, size);
    t->byte_size = size;
    if (f.opts.hide_joliet_trans_tbl || (dir->status_flags & DIR_NO_JOLIET))
        t->entry_flags |= ENTRY_NO_JOLIET;
    t->set_table_text(std::string(round_up_to_sector(size), '\0'));
    make_iso_name(f.opts, t->source_name, *t, false, f.charsets());
    if (f.opts.system_use_areas && f.hooks && f.hooks->rr_areas) {
        attrs.mode = S_IFREG | 0444;
        attrs.links = 1;
        f.hooks->rr_areas->build("", t->source_name, *t, attrs, attrs, 0);
    }
    add_entry(dir, t);
    return t;
}

std::string table_line(const tree_entry* e) {
    size_t tab = e->table_text().find('\t');
    std::string rest = e->table_text().substr(tab == std::string::npos ? 1 : tab);
    return format_string("%c %-*s%s", e->table_text()[0], TABLE_NAME_WIDTH, e->iso_name(),
                         rest.c_str());
}

}  // namespace

tree_entry* maybe_add_translation_table(finisher& f, tree_dir* dir) {
    if (!f.opts.translation_table || dir == f.tree.relocation_dir || dir->iso_extent != 0)
        return nullptr;
    tree_entry probe;
    make_iso_name(f.opts, f.opts.table_name, probe, false, f.charsets());
    if (f.names.find_name(probe.iso_name())) return nullptr;
    uint32_t size = table_size(dir);
    return size > 0 ? add_translation_table(f, dir, size) : nullptr;
}

void fill_translation_table(tree_dir* dir, tree_entry* table) {
    auto companions = companions_of(dir);
    std::string lines;
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (e == table || !has_table_line(e, companions)) continue;
        lines += table_line(e);
        e->clear_table_text();
    }
    auto size = static_cast<size_t>(table->byte_size);
    if (lines.size() != size)
        fatal("Translation table size mismatch %d %d\n", static_cast<int>(lines.size()),
              static_cast<int>(size));
    std::copy(lines.begin(), lines.end(), table->extras().table_text.data());
}

// With translation tables an in-memory entry keeps its content in
// place of its source path while its line occupies table_text; once the lines are done
// the content moves to table_text, where the file writer reads it.
void settle_in_memory_contents(tree_dir* dir) {
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (!(e->entry_flags & ENTRY_IN_MEMORY) || !e->has_whole_path()) continue;
        e->set_table_text(e->take_whole_path());
    }
}

}  // namespace dp
