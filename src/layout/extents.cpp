#include "layout/extents.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

uint32_t rounded_size(uint32_t bytes) {
    return static_cast<uint32_t>(round_up_to_sector(bytes));
}

void set_extent(tree_entry* e, uint32_t sector) {
    set_both32(e->iso_record + iso_dr::extent, sector);
}
void set_data_length(tree_entry* e, uint32_t bytes) {
    set_both32(e->iso_record + iso_dr::size, bytes);
}

// "." and ".." carry the one-byte identifiers 0x00 and 0x01 (ECMA-119 6.8.2.2).
bool has_special_name(const tree_entry* e, uint8_t byte) {
    return e->iso_record[iso_dr::name_length] == 1 && e->iso_name_byte(0) == byte;
}
bool is_dot(const tree_entry* e) {
    return has_special_name(e, 0x00);
}
bool is_dotdot(const tree_entry* e) {
    return has_special_name(e, 0x01);
}

// Goes depth first: a directory, its subtree, then its next sibling. Skipping a directory skips
// its subtree too, since the recursion is passed over with it.
void place_directory_tree(build_context& ctx, tree_dir* dir, uint32_t& next) {
    for (; dir; dir = dir->next_sibling) {
        if (dir->status_flags & DIR_NO_ISO9660) continue;
        dir->path_number = ctx.iso.next_path_number++;
        // A directory that already has an extent keeps it and takes no new sectors, but still gets
        // a path number.
        if (dir->iso_extent == 0) {
            // With next at 50, iso_size 4096 and 300 continuation bytes, the records take 50 and
            // 51, the continuation area 52, and next becomes 53.
            dir->iso_extent = next;
            next += sectors_for(dir->iso_size);
            if (dir->continuation_bytes != 0) next += sectors_for(dir->continuation_bytes);
        }
        place_directory_tree(ctx, dir->first_child, next);
    }
}

// Moves a layout position on by an item's data and pad.
uint32_t after_item(uint32_t position, const file_item& item) {
    // An item of 5000 bytes with a pad of 2 at sector 100 takes 3 + 2 sectors, so the next one
    // begins at 105. The pad must not be negative, as the unsigned cast would make it a huge
    // count.
    uint64_t sectors = sectors_for(static_cast<uint64_t>(item.byte_size));
    return run_end(position, sectors + static_cast<uint32_t>(item.pad_sectors));
}

// State of one placement run over the tree.
struct file_placer {
    build_context& ctx;
    // Sector the next data item will get.
    uint32_t next;
    const dvd_video_hooks* dvd;
    // Begins as the DVD-Video setting and turns false once a layout cannot be built, after which
    // no directory is treated as VIDEO_TS.
    bool dvd_on;
    // True while the hooks hold a layout that release_layout has to give back.
    bool layout_built = false;

    bool verbose(int level) const { return ctx.opts.verbose >= level; }

    // Does nothing without a layout, and clearing the flag keeps one layout from being released
    // twice.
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

    // An entry of a source object already placed shows the same data: it
    // takes that record's extent now and follows it in the final pass. A
    // directory record always describes the directory at its own place in
    // the tree (`target`): the same source directory reached at two places
    // (a graft point of a directory also scanned, a link followed with -f)
    // is two directories of the image, so a record placed for the other
    // place is no hit.
    bool cache_hit(tree_entry* e, const tree_dir* target = nullptr) {
        const file_inode_table::record* r =
            ctx.tree.file_extents.find_file_extent(e->source_device, e->source_inode);
        if (!r) return false;
        if (target && (r->first_sector() != target->iso_extent ||
                       r->size() != static_cast<int64_t>(rounded_size(target->iso_size))))
            return false;
        if (verbose(3))
            plain_message("Cache hit for '%s%s%s'\n",
                          e->owner_dir ? e->owner_dir->dir_name.c_str() : "", "/",
                          e->source_name.c_str());
        set_extent(e, r->first_sector());
        set_data_length(e, static_cast<uint32_t>(r->size()));
        if (r->entry) {
            // Sorted, the shared data goes where the heaviest of its names asks.
            if (!ctx.opts.sort_files.empty() && !e->is_directory())
                r->entry->sort_weight = std::max(r->entry->sort_weight, e->sort_weight);
            if (!e->is_directory() && e->byte_size != 0)
                ctx.files.sharers.emplace_back(e, r->entry);
        }
        return true;
    }

    int32_t dvd_pad(const tree_entry* e) {
        // Pads exist only while the VIDEO_TS layout is held; other files follow each other
        // directly.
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
        if (dvd_on) item.pad_sectors = dvd_pad(e);
        uint32_t first = next;
        item.first_sector = static_cast<int32_t>(first);
        e->first_sector = static_cast<int32_t>(first);
        // Tells release_entry_buffers to leave this entry's path and table text alone, as they
        // belong to data released when it is written.
        e->entry_flags |= ENTRY_DATA_ITEM;
        set_extent(e, first);
        // Comes after the sector is set, because the table takes from the entry what a later
        // cache_hit reads.
        ctx.tree.file_extents.remember_file_extent(e);
        next = after_item(next, item);
        if (verbose(3)) {
            std::string shown = item_in_memory(item)
                                    ? (e->owner_dir ? e->owner_dir->whole_path() : std::string()) +
                                          "/" + ctx.opts.table_name
                                    : e->whole_path();
            // The second number is the item's last sector, pad included.
            plain_message("%d %d %s\n", first, next - 1, shown.c_str());
        }
        ctx.files.items.push_back(item);
    }

    void place_entry(tree_dir* dir, tree_entry* e,
                     const std::unordered_map<const tree_entry*, tree_dir*>& children) {
        if (get_both32(e->iso_record + iso_dr::extent) != 0) return;  // kept from an old session
        if (e->is_directory()) {
            const tree_dir* target = nullptr;
            if (is_dot(e)) {
                target = dir;
            } else if (is_dotdot(e)) {
                target = dir->parent ? dir->parent : dir;
            } else if (auto found = children.find(e); found != children.end()) {
                target = found->second;
            }
            if (target) {
                if (cache_hit(e, target)) return;
                if (is_dotdot(e) && dir == ctx.tree.root_dir) ctx.directory_bytes += dir->iso_size;
                if (!is_dot(e) && !is_dotdot(e))
                    ctx.directory_bytes += rounded_size(target->iso_size);
                place_directory_entry(e, target);
                return;
            }
        }
        if (cache_hit(e)) return;
        if (e->is_directory() && !is_dot(e) && !is_dotdot(e)) {
            release_layout();
            fatal("Fatal goof - could not find dir entry for '%s'\n", e->source_name.c_str());
        } else if (e->byte_size == 0) {
            set_extent(e, next);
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
        const std::string path = video->whole_path();
        constexpr std::string_view name = "VIDEO_TS";
        // A path of /src/VIDEO_TS gives the root /src/, with its slash kept. A source directory of
        // another name has no usable root and ends in the warning.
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
            // Built once per directory, so that looking up a subdirectory's entry does not scan
            // the child list again.
            std::unordered_map<const tree_entry*, tree_dir*> children;
            for (tree_dir* c = dir->first_child; c; c = c->next_sibling)
                if (c->self_entry) children.emplace(c->self_entry, c);
            for (tree_entry* e = dir->entries; e; e = e->next_in_dir) place_entry(dir, e, children);
            // Released before descending, so files in directories below this one get no pad.
            if (video) release_layout();
            place_list(dir->first_child);
        }
    }
};

}  // namespace

uint32_t assign_directory_extents(build_context& ctx, uint32_t start) {
    uint32_t next = start;
    if (ctx.tree.root_dir) place_directory_tree(ctx, ctx.tree.root_dir, next);
    return next;
}

uint32_t place_files(build_context& ctx, uint32_t start, const dvd_video_hooks* dvd) {
    ctx.files = {};
    if (!ctx.tree.root_dir) return start;
    // At most one item per entry: reserved at once, the list is never
    // copied while it grows (pages of the reserve no item reaches are
    // never touched).
    ctx.files.items.reserve(ctx.tree.entries.size());
    file_placer placer{ctx, start, dvd, ctx.opts.dvd_video != 0};
    placer.place_list(ctx.tree.root_dir);
    // The records served the placing alone; their memory goes to the
    // records the layout builds next.
    ctx.tree.file_extents.clear();
    return placer.next;
}

bool sorting_on(const build_context& ctx) {
    return !ctx.opts.sort_files.empty() || ctx.opts.dvd_video != 0;
}

uint32_t sort_placed_files(build_context& ctx, uint32_t start) {
    std::vector<file_item>& items = ctx.files.items;
    auto weight = [](const file_item& i) { return i.entry ? i.entry->sort_weight : 0; };
    // Heavier items come first and equal weights keep their placed order: weights 0, 5, 5 at
    // sectors 100, 110, 120 end up as 110, 120, 100. Items without an entry weigh 0.
    std::stable_sort(items.begin(), items.end(), [&](const file_item& a, const file_item& b) {
        if (weight(a) != weight(b)) return weight(a) > weight(b);
        return a.first_sector < b.first_sector;
    });
    // The new order is packed again from start, each item keeping its pad.
    uint32_t position = start;
    for (file_item& item : items) {
        item.first_sector = static_cast<int32_t>(position);
        position = after_item(position, item);
    }
    return position;
}

uint32_t place_item_last(build_context& ctx, const tree_entry* entry, uint32_t start) {
    std::vector<file_item>& items = ctx.files.items;
    const tree_entry* owner = entry;
    for (const auto& [e, shared] : ctx.files.sharers)
        if (e == entry) owner = shared;
    auto found = std::find_if(items.begin(), items.end(),
                              [&](const file_item& i) { return i.entry == owner; });
    if (found != items.end()) std::rotate(found, found + 1, items.end());
    uint32_t position = start;
    for (file_item& item : items) {
        item.first_sector = static_cast<int32_t>(position);
        position = after_item(position, item);
    }
    return position;
}

uint32_t place_on_grid(build_context& ctx, int32_t alloc_size, uint32_t first_file_sector) {
    // Sectors per allocation block, used as a divisor below, so alloc_size must be at least one
    // sector.
    uint32_t a = static_cast<uint32_t>(alloc_size / SECTOR_SIZE);
    uint32_t origin = ctx.counters.session_origin;
    uint64_t size = static_cast<uint64_t>(alloc_size);
    // The grid is counted from the session origin, not from sector 0. With origin 10, blocks of 4
    // sectors and a first file sector of 17, the 7 sectors round up to 8 and at becomes 18. A
    // first sector below the origin would wrap the subtraction.
    uint32_t at = origin + (first_file_sector - origin + a - 1) / a * a;
    for (file_item& item : ctx.files.items) {
        uint64_t bytes = static_cast<uint64_t>(item.byte_size);
        // With 8192-byte blocks, 5000 bytes use one block of 4 sectors, 3 of them data, leaving a
        // pad of 1. This replaces any earlier pad, and an empty item uses nothing.
        uint32_t used = static_cast<uint32_t>((bytes + size - 1) / size) * a;
        uint32_t data = static_cast<uint32_t>(sectors_for(bytes));
        item.first_sector = static_cast<int32_t>(at);
        item.pad_sectors = static_cast<int32_t>(used - data);
        at += used;
    }
    return at;
}

void write_file_extents(build_context& ctx) {
    for (const file_item& item : ctx.files.items) {
        if (!item.entry) continue;
        item.entry->first_sector = item.first_sector;
        set_extent(item.entry, static_cast<uint32_t>(item.first_sector));
    }
    // Follows the loop above because sharers copy the final sector from their owners.
    for (auto& [e, owner] : ctx.files.sharers) {
        e->first_sector = owner->first_sector;
        set_extent(e, static_cast<uint32_t>(owner->first_sector));
    }
}

}  // namespace dp
