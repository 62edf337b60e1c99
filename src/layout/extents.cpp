#include "layout/extents.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "layout/build_context.hpp"
#include "layout/output_sink.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

uint32_t rounded_size(uint32_t bytes) {
    return static_cast<uint32_t>(round_up_to_sector(bytes));
}

// Moves a layout position on; sector numbers are 32-bit on the medium, so a
// layout that would pass the last one (a damaged IFO can ask for huge pads)
// stops the run instead of wrapping.
void advance_sectors(uint32_t& position, uint64_t sectors) {
    uint64_t end = static_cast<uint64_t>(position) + sectors;
    if (end > UINT32_MAX) fatal("The image would be larger than %u sectors.\n", UINT32_MAX);
    position = static_cast<uint32_t>(end);
}

void set_extent(tree_entry* e, uint32_t sector) {
    set_both32(e->iso_record + iso_dr::extent, sector);
}
void set_data_length(tree_entry* e, uint32_t bytes) {
    set_both32(e->iso_record + iso_dr::size, bytes);
}

// "." and ".." carry the one-byte identifiers 0x00 and 0x01 (ECMA-119 6.8.2.2).
bool has_special_name(const tree_entry* e, uint8_t byte) {
    return e->iso_record[iso_dr::name_length] == 1 && e->iso_record[iso_dr::name] == byte;
}
bool is_dot(const tree_entry* e) {
    return has_special_name(e, 0x00);
}
bool is_dotdot(const tree_entry* e) {
    return has_special_name(e, 0x01);
}

// The source object (device and inode) whose data an entry shares with
// other entries of the same object; the file inode table keys by it.
struct source_key {
    uint64_t device;
    uint64_t inode;
    bool operator==(const source_key&) const = default;
};
struct source_key_hash {
    size_t operator()(const source_key& k) const {
        return std::hash<uint64_t>()(k.inode * 0x9E3779B97F4A7C15ull ^ k.device);
    }
};
// Entries without a source object of their own never share data.
bool shares_data(const tree_entry* e) {
    return e->source_device != NO_INODE && e->source_inode != NO_INODE;
}

void place_directory_tree(build_context& ctx, tree_dir* dir) {
    for (; dir; dir = dir->next_sibling) {
        if (dir->status_flags & DIR_NO_ISO9660) continue;
        dir->path_number = ctx.next_path_number++;
        if (dir->iso_extent == 0) {
            uint32_t& next = ctx.counters.next_free_sector;
            dir->iso_extent = next;
            next += sectors_for(dir->iso_size);
            if (dir->continuation_bytes != 0) next += sectors_for(dir->continuation_bytes);
        }
        place_directory_tree(ctx, dir->first_child);
    }
}

// State of one placement run over the tree.
struct file_placer {
    build_context& ctx;
    const dvd_video_hooks* dvd;
    bool dvd_on;
    bool layout_built = false;

    uint32_t& next() { return ctx.counters.next_free_sector; }
    bool verbose(int level) const { return ctx.opts.verbose >= level; }

    void release_layout() {
        if (layout_built && dvd && dvd->release_layout) dvd->release_layout();
        layout_built = false;
    }

    // An entry that describes a directory: takes the directory's extent and
    // its size in whole sectors.
    void place_directory_entry(tree_entry* e, const tree_dir* target) {
        uint32_t bytes = rounded_size(target->iso_size);
        set_extent(e, target->iso_extent);
        set_data_length(e, bytes);
        e->first_sector = static_cast<int32_t>(target->iso_extent);
        e->byte_size = bytes;
        ctx.tree.file_extents.remember_file_extent(e);
    }

    bool cache_hit(tree_entry* e) {
        const file_inode_table::record* r =
            ctx.tree.file_extents.find_file_extent(e->source_device, e->source_inode);
        if (!r) return false;
        if (verbose(3))
            plain_message("Cache hit for '%s%s%s'\n",
                          e->owner_dir ? e->owner_dir->dir_name.c_str() : "", "/",
                          e->source_name.c_str());
        set_extent(e, r->first_sector);
        set_data_length(e, static_cast<uint32_t>(r->size));
        if (ctx.opts.has_sort_file && !e->is_directory() && r->entry) {
            r->entry->sort_weight = std::max(r->entry->sort_weight, e->sort_weight);
            e->sort_weight = MOVED_LINK_WEIGHT;
        }
        return true;
    }

    int32_t dvd_pad(const tree_entry* e) {
        if (!layout_built || !dvd || !dvd->file_pad) return 0;
        int pad = dvd->file_pad(e->source_name);
        if (pad < 0) {
            warning("Implementation botch. Video pad for file %s is %d\n", e->source_name.c_str(),
                    pad);
            release_layout();
            fatal("Either the *.IFO file is bad or you found a discpress bug.\n");
        }
        if (pad != 0 && verbose(1))
            plain_message("The pad was %d for file %s\n", pad, e->source_name.c_str());
        return pad;
    }

    void place_data(tree_entry* e) {
        file_item item;
        item.entry = e;
        item.byte_size = e->byte_size;
        item.data_offset = e->data_offset;
        if (dvd_on) item.pad_sectors = dvd_pad(e);
        std::string shown;
        if (e->source_inode == GENERATED_INODE) {
            item.has_content = true;
            item.content = e->table_text;
            shown = (e->owner_dir ? e->owner_dir->whole_name : std::string()) + "/" +
                    ctx.opts.table_name;
        } else {
            item.source_path = e->whole_name;
            shown = e->whole_name;
        }
        uint32_t first = next();
        item.first_sector = static_cast<int32_t>(first);
        e->first_sector = static_cast<int32_t>(first);
        set_extent(e, first);
        ctx.tree.file_extents.remember_file_extent(e);
        advance_sectors(next(), sectors_for(static_cast<uint64_t>(e->byte_size)));
        if (dvd_on) advance_sectors(next(), static_cast<uint32_t>(item.pad_sectors));
        if (verbose(3)) plain_message("%d %d %s\n", first, next() - 1, shown.c_str());
        ctx.file_items.push_back(std::move(item));
    }

    void place_entry(tree_dir* dir, tree_entry* e,
                     const std::unordered_map<const tree_entry*, tree_dir*>& children) {
        if (get_both32(e->iso_record + iso_dr::extent) != 0) return;  // kept from an old session
        if (cache_hit(e)) return;
        if (e->is_directory() && !is_dot(e) && !is_dotdot(e)) {
            auto found = children.find(e);
            if (found == children.end()) {
                release_layout();
                fatal("Fatal goof - could not find dir entry for '%s'\n", e->source_name.c_str());
            }
            place_directory_entry(e, found->second);
            ctx.directory_bytes += rounded_size(found->second->iso_size);
        } else if (is_dot(e) && e->is_directory()) {
            place_directory_entry(e, dir);
        } else if (is_dotdot(e) && e->is_directory()) {
            if (dir == ctx.tree.root_dir) ctx.directory_bytes += dir->iso_size;
            place_directory_entry(e, dir->parent ? dir->parent : dir);
        } else if (e->byte_size == 0) {
            set_extent(e, next());
        } else {
            place_data(e);
        }
    }

    // The DVD-Video directory: the root's child named exactly VIDEO_TS. Its
    // parent's source path is the DVD root the IFO files are read from.
    bool is_video_dir(const tree_dir* dir) const {
        return dir->parent == ctx.tree.root_dir && dir != ctx.tree.root_dir &&
               dir->dir_name == "VIDEO_TS";
    }

    // Reads the IFO files for the files of the VIDEO_TS directory; a failure
    // leaves the DVD files in player order without pads.
    void build_video_layout(const tree_dir* video) {
        if (!dvd || !dvd->build_layout) return;
        const std::string& path = video->whole_name;
        constexpr std::string_view name = "VIDEO_TS";
        bool named = path.size() >= name.size() && path.ends_with(name);
        std::string root = named ? path.substr(0, path.size() - name.size()) : std::string();
        if (root.size() > 4095) root.resize(4095);
        if (named && dvd->build_layout(root)) {
            layout_built = true;
        } else {
            warning("Unable to make a DVD-Video image.\n");
            dvd_on = false;
        }
    }

    void place_list(tree_dir* first) {
        for (tree_dir* dir = first; dir; dir = dir->next_sibling) {
            bool video = dvd_on && is_video_dir(dir);
            if (video) build_video_layout(dir);
            std::unordered_map<const tree_entry*, tree_dir*> children;
            for (tree_dir* c = dir->first_child; c; c = c->next_sibling)
                if (c->self_entry) children.emplace(c->self_entry, c);
            for (tree_entry* e = dir->entries; e; e = e->next_in_dir) place_entry(dir, e, children);
            if (video) release_layout();
            place_list(dir->first_child);
        }
    }
};

}  // namespace

void assign_directory_extents(build_context& ctx) {
    if (ctx.tree.root_dir) place_directory_tree(ctx, ctx.tree.root_dir);
}

void place_files(build_context& ctx, const dvd_video_hooks* dvd) {
    if (!ctx.tree.root_dir) return;
    file_placer placer{ctx, dvd, ctx.opts.dvd_video != 0};
    placer.place_list(ctx.tree.root_dir);
}

bool sorting_on(const build_context& ctx) {
    return ctx.opts.has_sort_file || ctx.opts.dvd_video != 0;
}

bool sort_placed_files(build_context& ctx) {
    ctx.tree.file_extents.clear_file_extents();
    std::vector<file_item>& items = ctx.file_items;
    if (items.empty()) return false;
    uint32_t position = static_cast<uint32_t>(items.front().first_sector);
    auto weight = [](const file_item& i) { return i.entry ? i.entry->sort_weight : 0; };
    std::stable_sort(items.begin(), items.end(), [&](const file_item& a, const file_item& b) {
        if (weight(a) != weight(b)) return weight(a) > weight(b);
        return a.first_sector < b.first_sector;
    });
    bool dvd = ctx.opts.dvd_video != 0;
    for (file_item& item : items) {
        item.first_sector = static_cast<int32_t>(position);
        if (item.entry) {
            item.entry->first_sector = static_cast<int32_t>(position);
            set_extent(item.entry, position);
            ctx.tree.file_extents.remember_file_extent(item.entry);
        }
        advance_sectors(position, sectors_for(static_cast<uint64_t>(item.byte_size)));
        if (dvd) advance_sectors(position, static_cast<uint32_t>(item.pad_sectors));
    }
    return true;
}

void fix_moved_links(build_context& ctx) {
    if (!ctx.tree.root_dir || !ctx.opts.cache_inodes) return;
    // The final first sector of every placed item, by the source object its
    // data was read from.
    std::unordered_map<source_key, uint32_t, source_key_hash> placed;
    std::unordered_set<const tree_entry*> owners;
    for (const file_item& item : ctx.file_items) {
        if (!item.entry) continue;
        owners.insert(item.entry);
        if (shares_data(item.entry))
            placed.emplace(source_key{item.entry->source_device, item.entry->source_inode},
                           static_cast<uint32_t>(item.entry->first_sector));
    }
    if (placed.empty()) return;
    // Every other entry of the same source took the item's extent when it
    // was placed (a hard link, or a file reached twice): it follows the item.
    walk_dirs(ctx.tree.root_dir, [&](tree_dir* dir) {
        for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
            if (e->is_directory() || e->byte_size == 0 || (e->entry_flags & ENTRY_OLD_SESSION) ||
                !shares_data(e) || owners.count(e))
                continue;
            auto found = placed.find(source_key{e->source_device, e->source_inode});
            if (found == placed.end()) continue;
            set_extent(e, found->second);
            e->first_sector = static_cast<int32_t>(found->second);
        }
    });
}

}  // namespace dp
