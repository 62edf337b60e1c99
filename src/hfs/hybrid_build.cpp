#include "hfs/hybrid_build.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "hfs/lib/hfs_error.hpp"
#include "hfs/lib/hfs_records.hpp"
#include "hfs/partition_map.hpp"
#include "layout/build_context.hpp"
#include "output/output_sink.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

constexpr size_t MAX_HFS_ITEMS = 65535;
// HFS numbers its allocation blocks in 16 bits.
constexpr size_t MAX_HFS_ALLOC_BLOCKS = 65535;
// Allocation blocks every volume has besides its files: one at least for
// the ISO9660 metadata before the first file, the five of the overhead and
// one at least for the extents tree (the catalog adds its factor).
constexpr size_t LEAST_OWN_ALLOC_BLOCKS = 1 + 5 + 1;
constexpr size_t MAX_AUTOSTART_NAME = 11;
constexpr int32_t BLOCKS_PER_SECTOR = SECTOR_SIZE / HFS_BLOCK;
// The Finder looks for a folder's custom icon in a file of this name, carriage return included.
constexpr char ICON_NAME[] = "Icon\r";

// Autostart fields of boot block 0.
constexpr size_t AUTOSTART_MAGIC = 106;  // 00 6A 70 68
// The four magic bytes fill offsets 106 to 109, so the length byte and then the name follow
// without a gap.
constexpr size_t AUTOSTART_LENGTH = 110;
constexpr size_t AUTOSTART_NAME = 111;

// Rounds up: 9 blocks at 4 to a sector give (9 + 3) / 4 = 3 sectors.
uint32_t ceil_div(uint64_t a, uint64_t b) {
    return static_cast<uint32_t>((a + b - 1) / b);
}

// Records a failure of `what` (a format with one "%s") about `subject`,
// a step the HFS library refused: its error says why.
bool fail(hybrid_state& s, const char* what, const std::string& subject) {
    char text[1024];
    // Longer texts are cut to the buffer. The result is always false, so a caller can record the
    // failure and return it in one statement.
    snprintf(text, sizeof text, what, subject.c_str());
    s.error_text = text;
    return false;
}

// A failure found by the construction itself, not by the library: the
// message alone says what is wrong.
bool fail_own(hybrid_state& s, const char* what, const std::string& subject) {
    s.volume.error = {};
    return fail(s, what, subject);
}

// The library's text for its last failure.
std::string library_text(const hfs_error& error) {
    return error.text.empty() ? system_error_text(error.code) : error.text;
}

// Dates of Apple side files are clamped like the sources' own times.
void clamp_dates(const settings& opts, mac_info& info) {
    for (int32_t* t : {&info.created, &info.modified, &info.backed_up})
        *t = static_cast<int32_t>(recorded_time(opts, *t));
}

// The longest fork HFS describes: 2 GiB less one byte.
constexpr int64_t HFS_MAX_FORK_BYTES = 0x7fffffff;

// Copying the scanned tree into the mounted volume.
struct tree_copy {
    hybrid_state& s;
    build_context& ctx;
    const settings& opts;

    hfs_volume& vol() { return s.volume; }
    // Converts an image sector to 512-byte blocks counted from the start of this session: with the
    // origin at 0, sector 30 is block 120.
    uint32_t position(int32_t sector) const {
        return 4 *
               static_cast<uint32_t>(sector - static_cast<int32_t>(ctx.counters.session_origin));
    }

    // Creates a file or folder, renaming on a clash; false on any other failure.
    bool create(tree_entry& e, bool folder, uint32_t* id) {
        mac_info& info = *e.apple_info();
        std::string name = info.mac_name;
        int room = MAC_NAME_MAX - static_cast<int>(name.size());
        int counter = 1;
        bool renamed = false;
        for (;;) {
            bool ok = folder ? make_folder(vol(), name, id)
                             : create_file(vol(), name, info.mac_type, info.mac_creator);
            if (ok) break;
            if (vol().error.code != EEXIST) return false;
            next_clash_name(name, room, counter);
            renamed = true;
        }
        snprintf(info.mac_name, sizeof info.mac_name, "%s", name.c_str());
        if (renamed && opts.verbose >= 1)
            plain_message("Using HFS name: %s for %s\n", info.mac_name, e.whole_path().c_str());
        return true;
    }

    // A fork's logical length is a signed 32-bit number (and its physical
    // length, in whole allocation blocks, must fit 32 bits too): a larger
    // file stays in the other views and is left out of this one.
    bool too_large_for_fork(const tree_entry& e) const {
        if (e.byte_size <= HFS_MAX_FORK_BYTES) return false;
        if (!s.big_files_reported)
            warning("File %s is too large for HFS - not in the HFS view\n", e.whole_path().c_str());
        return true;
    }

    bool copy_file(tree_entry& e) {
        mac_info& info = *e.apple_info();
        if (!create(e, false, nullptr)) return fail(s, "can't HFS create file %s", e.whole_path());
        hfs_file* f = open_file(vol(), info.mac_name);
        if (!f) return fail(s, "can't HFS open %s", e.whole_path());
        bool ok = info.data_length == 0 || reserve_fork(*f, info.data_length);
        if (ok && info.rsrc_length != 0)
            ok = select_fork(*f, HFS_RESOURCE_FORK) && reserve_fork(*f, info.rsrc_length);
        if (!ok) return fail(s, "can't HFS open %s", e.whole_path());
        if (e.entry_flags & ENTRY_HIDDEN_ATTR) info.finder_flags |= FINDER_FLAG_INVISIBLE;
        clamp_dates(opts, info);
        if (!write_file_info(*f, info))
            return fail(s, "can't HFS set attributes %s", e.whole_path());
        uint32_t data_at = info.data_length ? position(e.first_sector) : 0;
        uint32_t rsrc_at =
            e.companion() && info.rsrc_length ? position(e.companion()->first_sector) : 0;
        if (!close_file(*f, data_at, rsrc_at))
            return fail(s, "can't HFS close file %s", e.whole_path());
        return true;
    }

    bool folder_attributes(tree_dir& dir) {
        uint16_t extra = 0;
        mac_info icon;
        if (read_info(vol(), ICON_NAME, icon)) {
            icon.finder_flags |= FINDER_FLAG_INVISIBLE;
            write_info(vol(), ICON_NAME, icon);
            extra |= FINDER_FLAG_CUSTOM_ICON;
        }
        if (dir.self_entry && (dir.self_entry->entry_flags & ENTRY_HIDDEN_ATTR))
            extra |= FINDER_FLAG_INVISIBLE;
        mac_info* own = dir.self_entry && dir.self_entry->apple_info()
                            ? dir.self_entry->apple_info()
                            : dir.apple_info;
        mac_info info;
        if (!read_info(vol(), ":", info))
            return fail(s, "can't HFS set attributes %s", dir.whole_path());
        if (own) {
            // Information that carries no dates (a -root-info file no Apple
            // reader recognised) keeps the dates the folder was made with.
            const mac_info made = info;
            info = *own;
            if (info.created == 0 && info.modified == 0) {
                info.created = made.created;
                info.modified = made.modified;
            }
        }
        info.finder_flags |= extra;
        clamp_dates(opts, info);
        if (!write_info(vol(), ":", info))
            return fail(s, "can't HFS set attributes %s", dir.whole_path());
        return true;
    }

    // The tree_dir an entry of `dir` stands for, through a relocation stub.
    tree_dir* subdir_of(tree_dir& dir, tree_entry*& e) {
        tree_dir* search = &dir;
        if (e->entry_flags & ENTRY_RELOCATED_STUB) {
            tree_entry* real = nullptr;
            if (ctx.tree.relocation_dir)
                for (tree_entry* r = ctx.tree.relocation_dir->entries; r; r = r->next_in_dir)
                    if (r->relocation_link() == e) real = r;
            if (!real) {
                fail_own(s, "can't locate relocated directory %s", e->whole_path());
                return nullptr;
            }
            e = real;
            search = ctx.tree.relocation_dir;
        }
        for (tree_dir* d = search->first_child; d; d = d->next_sibling)
            if (d->self_entry == e) return d;
        fail_own(s, "can't find directory location %s", e->whole_path());
        return nullptr;
    }

    bool copy_folder(tree_entry* e, tree_dir& dir) {
        tree_dir* sub = subdir_of(dir, e);
        if (!sub) return false;
        if (!e->apple_info()) return true;
        uint32_t id = 0;
        if (!create(*e, true, &id)) return fail(s, "can't HFS create folder %s", e->whole_path());
        if (!s.bless.empty() && s.bless == e->whole_path()) {
            set_blessed_folder(vol(), id);
            if (opts.verbose >= 1)
                plain_message("Blessing %s (%s)\n", e->apple_info()->mac_name,
                              e->whole_path().c_str());
            s.bless.clear();
        }
        uint32_t here = current_folder(vol());
        if (!set_current_folder(vol(), id) || !copy_dir(*sub) || !folder_attributes(*sub))
            return false;
        return set_current_folder(vol(), here);
    }

    // Copies the files and folders of `dir` into the current folder. Its
    // own attributes are set by the caller once nothing more is created in
    // it, since each new item stamps its folder's modified date.
    bool copy_dir(tree_dir& dir) {
        if (opts.verbose >= 2) plain_message("HFS scanning %s\n", dir.whole_path().c_str());
        for (tree_entry* e = dir.entries; e; e = e->next_in_dir) {
            bool companion = (e->iso_flags() & ISO_FLAG_ASSOCIATED) != 0;
            if (is_folder(*e) || companion || !e->apple_info()) continue;
            if (e->first_sector < static_cast<int32_t>(ctx.counters.session_origin)) continue;
            if (too_large_for_fork(*e)) continue;
            if (!copy_file(*e)) return false;
        }
        for (tree_entry* e = dir.entries; e; e = e->next_in_dir) {
            if (!is_folder(*e) || is_dot_name(*e)) continue;
            if (!copy_folder(e, dir)) return false;
        }
        return true;
    }

    // A directory, or the stub left where a directory relocated for depth
    // was found: HFS shows the directory at that place. The stub's own
    // record is no directory record.
    static bool is_folder(const tree_entry& e) {
        return e.is_directory() || (e.entry_flags & ENTRY_RELOCATED_STUB);
    }

    // ISO9660 writes "." and ".." as a single name byte of 0 or 1. They are no subfolders, so
    // copy_dir must not descend into them.
    static bool is_dot_name(const tree_entry& e) {
        return e.iso_record[iso_dr::name_length] == 1 && e.iso_name_byte(0) < 2;
    }
};

// The "Desktop DB" and "Desktop DF" files of the root folder; a file of
// the tree that has one of the names only gets the attributes. False, with
// error_text set, when the library refuses a step: a catalog that fills up
// here is retried larger like any other.
bool make_desktop(hybrid_state& s, uint32_t relocation_point) {
    hfs_volume& v = s.volume;
    mac_info info;
    std::memcpy(info.mac_creator, "DMGR", 5);
    info.finder_flags = FINDER_FLAG_INVISIBLE;
    info.created = info.modified =
        static_cast<int32_t>(s.layout.clock_override ? *s.layout.clock_override : time(nullptr));
    if (!set_current_folder(v, HFS_ROOT_ID)) return false;
    std::memcpy(info.mac_type, "BTFL", 5);
    if (create_file(v, "Desktop DB", "BTFL", "DMGR")) {
        uint8_t* node = &s.layout.tail_buffer[size_t{HFS_BLOCK} * s.layout.tree_blocks];
        encode_desktop_header_node(node, static_cast<uint32_t>(s.layout.desktop_blocks));
        hfs_file* f = open_file(v, "Desktop DB");
        if (!f || !reserve_fork(*f, static_cast<uint32_t>(s.layout.desktop_blocks) * HFS_BLOCK))
            return fail(s, "can't HFS open %s", "Desktop DB");
        if (!write_file_info(*f, info)) return fail(s, "can't HFS set attributes %s", "Desktop DB");
        if (!close_file(*f, relocation_point + static_cast<uint32_t>(s.layout.tree_blocks), 0))
            return fail(s, "can't HFS close file %s", "Desktop DB");
    } else if (v.error.code != EEXIST) {
        return fail(s, "can't HFS create file %s", "Desktop DB");
    } else if (!write_info(v, "Desktop DB", info)) {
        return fail(s, "can't HFS set attributes %s", "Desktop DB");
    }
    std::memcpy(info.mac_type, "DTFL", 5);
    if (!create_file(v, "Desktop DF", "DTFL", "DMGR") && v.error.code != EEXIST)
        return fail(s, "can't HFS create file %s", "Desktop DF");
    if (!write_info(v, "Desktop DF", info))
        return fail(s, "can't HFS set attributes %s", "Desktop DF");
    return true;
}

// Files with data: each takes one allocation block at least, whatever
// their size.
size_t files_with_data(const build_context& ctx) {
    size_t files = 0;
    for (const file_item& item : ctx.files.items) files += item.byte_size > 0;
    return files;
}

// The volume size in blocks of the file data list on a grid of `ab` bytes;
// false when no allocation block size makes the volume fit.
bool grid_blocks(const build_context& ctx, int32_t ab, uint32_t first_file_sector,
                 size_t least_blocks, int64_t& n) {
    if (ctx.files.items.size() > MAX_HFS_ITEMS || least_blocks > MAX_HFS_ALLOC_BLOCKS) return false;
    int64_t lpa = ab / HFS_BLOCK;
    n = 0;
    for (const file_item& item : ctx.files.items)
        n += int64_t{ceil_div(static_cast<uint64_t>(item.byte_size), ab)} * lpa;
    int64_t head = 4 * int64_t{first_file_sector - ctx.counters.session_origin};
    n += (head + lpa - 1) / lpa * lpa;
    return true;
}

// One attempt: returns the allocation size, or -1 with error_text set.
int32_t make_volume(hybrid_state& s, build_context& ctx, uint32_t first_file_sector,
                    uint32_t& end) {
    const settings& opts = ctx.opts;
    layout_counters& c = ctx.counters;
    if (s.mounted) {
        s.mounted = false;
        if (!unmount_volume(s.volume, 0, false)) return -1;
    }
    if (opts.verbose >= 2) plain_message("Creating HFS Volume info\n");
    int64_t n = 4 * int64_t{end - c.session_origin};
    if (n < MIN_HYBRID_BLOCKS) {
        // Zeros after the files bring the volume to its smallest size.
        file_item pad;
        pad.byte_size = (MIN_HYBRID_BLOCKS - n) * HFS_BLOCK;
        pad.first_sector = static_cast<int32_t>(end);
        uint32_t sectors = static_cast<uint32_t>(sectors_for(static_cast<uint64_t>(pad.byte_size)));
        end += sectors;
        n += int64_t{sectors} * BLOCKS_PER_SECTOR;
        ctx.files.items.push_back(pad);
    }
    // The fewest allocation blocks the volume can have.
    size_t files = files_with_data(ctx);
    size_t least = files + LEAST_OWN_ALLOC_BLOCKS + static_cast<size_t>(s.layout.catalog_factor);
    std::optional<hybrid_size> size = size_hybrid_volume(
        n, s.layout.catalog_factor, s.parms.max_extents_tree, [&](int32_t ab, int64_t& blocks) {
            return grid_blocks(ctx, ab, first_file_sector, least, blocks);
        });
    if (!size) {
        char why[160];
        if (least > MAX_HFS_ALLOC_BLOCKS)
            snprintf(why, sizeof why,
                     "%zu files with data need at least %zu allocation blocks, and HFS has at "
                     "most %zu",
                     files, least, MAX_HFS_ALLOC_BLOCKS);
        else
            snprintf(why, sizeof why,
                     "%zu files do not fit in the at most %zu allocation blocks of HFS",
                     ctx.files.items.size(), MAX_HFS_ALLOC_BLOCKS);
        return fail_own(s, "too many files for HFS volume: %s", why), -1;
    }
    int32_t ab = size->alloc_size;
    s.layout.extents_tree_bytes = size->extents_tree_bytes;
    s.layout.volume_blocks = static_cast<int32_t>(size->blocks) - s.layout.map_blocks;
    s.layout.alloc_size = ab;
    hfs_error error;
    if (!format_volume(s.layout, s.volume_name, error)) {
        s.volume.error = error;
        return fail(s, "can't HFS format %s", s.volume_name), -1;
    }
    if (ab != SECTOR_SIZE) {
        // The files move onto the grid, and every record showing them follows.
        end = place_on_grid(ctx, ab, first_file_sector);
        write_file_extents(ctx);
    }
    if (!mount_volume(s.layout, s.volume)) return fail(s, "can't HFS mount %s", s.volume_name), -1;
    s.mounted = true;
    tree_copy copy{s, ctx, opts};
    if (!copy.copy_dir(*ctx.tree.root_dir)) return -1;
    uint32_t relocation = 4 * (end - c.session_origin);
    if (opts.hfs_desktop && !make_desktop(s, relocation)) return -1;
    // The root folder's attributes last, after the Desktop files made in it.
    if (!set_current_folder(s.volume, HFS_ROOT_ID) || !copy.folder_attributes(*ctx.tree.root_dir))
        return -1;
    if (!flush_volume(s.volume)) return -1;
    s.mounted = false;
    if (!unmount_volume(s.volume, relocation, opts.hfs_locked != 0)) return -1;
    return ab;
}

// Ends the run after a failed step: what failed, and the library's reason
// when the library refused it.
[[noreturn]] void stop(hybrid_state& s) {
    const hfs_error& e = s.volume.error;
    if (e.code == 0 && e.text.empty())
        fatal("%s\n",
              s.error_text.empty() ? "HFS volume construction failed" : s.error_text.c_str());
    if (!s.error_text.empty()) plain_message("%s\n", s.error_text.c_str());
    fatal("%s\n", library_text(e).c_str());
}

void write_autostart(hybrid_state& s, const std::string& name) {
    if (name.size() > MAX_AUTOSTART_NAME)
        fatal("Autostart filename must less than 12 characters\n");
    // volume_start is where boot block 0 lies in the header buffer, behind a partition map if
    // there is one.
    uint8_t* b = &s.layout.header_buffer[s.layout.volume_start];
    const uint8_t magic[4] = {0x00, 0x6A, 0x70, 0x68};
    std::memcpy(b + AUTOSTART_MAGIC, magic, sizeof magic);
    b[AUTOSTART_LENGTH] = static_cast<uint8_t>(name.size());
    std::memcpy(b + AUTOSTART_NAME, name.data(), name.size());
}

}  // namespace

// While there is room, each call appends "_". Once the name is full, its end is overwritten by
// "_1", "_2" and so on; "_10" simply covers one character more. The caller keeps `room` and
// `counter` between calls, since they carry the progress.
void next_clash_name(std::string& name, int& room, int& counter) {
    if (room > 0) {
        name += '_';
        --room;
        return;
    }
    std::string tail = "_" + std::to_string(counter++);
    // Filling up a short name keeps the replace position inside the string, where replace would
    // throw otherwise.
    if (name.size() < static_cast<size_t>(MAC_NAME_MAX)) name.resize(MAC_NAME_MAX, '_');
    name.replace(MAC_NAME_MAX - tail.size(), tail.size(), tail);
}

std::unique_ptr<hybrid_state> make_hybrid_state(const settings& opts) {
    auto s = std::make_unique<hybrid_state>();
    s->volume_name = opts.hfs_volid.value_or(opts.volume_id).substr(0, 27);
    if (opts.hfs_bless) s->bless = *opts.hfs_bless;
    s->layout.map_blocks = opts.hfs_partition || !opts.prep_boot.empty() ? PARTITION_MAP_BLOCKS : 0;
    if (opts.source_date_epoch) s->layout.clock_override = *opts.source_date_epoch;
    return s;
}

void hfs_build(hybrid_state& s, build_context& ctx, uint32_t first_file_sector, uint32_t& end) {
    const settings& opts = ctx.opts;
    s.parms = read_hfs_parms(opts.hfs_parms.value_or(""));
    s.layout.max_extents_tree_bytes = s.parms.max_extents_tree;
    s.layout.catalog_factor = s.parms.catalog_factor;
    uint32_t saved_end = end;
    size_t saved_items = ctx.files.items.size();
    int32_t ab = -1;
    for (int attempt = 0; attempt <= s.parms.catalog_loops; ++attempt) {
        s.error_text.clear();
        s.volume.error = {};
        ab = make_volume(s, ctx, first_file_sector, end);
        s.big_files_reported = true;
        if (ab > 0) break;
        bool retry = attempt < s.parms.catalog_loops && s.volume.error.code == HFS_CATALOG_OVERFLOW;
        if (!retry) stop(s);
        s.layout.catalog_factor *= 2;
        end = saved_end;
        ctx.files.items.resize(saved_items);
    }
    s.hfs_extra_sectors = ceil_div(static_cast<uint32_t>(s.layout.tail_blocks), BLOCKS_PER_SECTOR);
    end += s.hfs_extra_sectors;
    if (opts.hfs_partition && write_partition_map(s, ctx, end) != 0) stop(s);
    if (opts.autostart) write_autostart(s, *opts.autostart);
    uint32_t a = static_cast<uint32_t>(ab / SECTOR_SIZE);
    uint32_t head = first_file_sector - ctx.counters.session_origin;
    s.hfs_pad_sectors = ceil_div(head, a) * a - head;
    write_prep_table(s, ctx);
}

// Without an HFS volume the header buffer is just a zeroed partition map area, into which the PReP
// table is written.
void prep_only_header(hybrid_state& s, build_context& ctx) {
    s.layout.map_blocks = PARTITION_MAP_BLOCKS;
    s.layout.header_blocks = 0;
    s.layout.header_buffer.assign(size_t{HFS_BLOCK} * PARTITION_MAP_BLOCKS, 0);
    s.layout.volume_start = size_t{HFS_BLOCK} * PARTITION_MAP_BLOCKS;
    write_prep_table(s, ctx);
}

file_data_hooks hybrid_file_data_hooks(build_context& ctx, hybrid_state& s,
                                       const dvd_video_hooks* dvd) {
    file_data_hooks hooks;
    hooks.dvd = dvd;
    build_context* c = &ctx;
    hybrid_state* st = &s;
    hooks.build_hybrid = [c, st](uint32_t first, uint32_t end) {
        if (!c->opts.hfs) {
            prep_only_header(*st, *c);
            return end;
        }
        hfs_build(*st, *c, first, end);
        return end;
    };
    hooks.hfs_pad_sectors = [st]() { return st->hfs_pad_sectors; };
    hooks.write_hfs_tail = [st](output_sink& out) {
        const hybrid_layout& l = st->layout;
        out.write_bytes_padded(l.tail_buffer.data(), l.tail_buffer.size(), true);
        if (st->has_boot_driver)
            out.copy_file(st->boot_driver.source_path, st->boot_driver.byte_size,
                          st->boot_driver.data_offset);
    };
    hooks.print_hfs_sizes = [c, st]() {
        const layout_counters& k = c->counters;
        plain_message("Total extents actually written (inc HFS) = %d\n",
                      static_cast<int>(k.sectors_written - k.session_origin));
        plain_message(
            "(Size of ISO volume = %d, HFS extra = %d)\n",
            static_cast<int>(k.sectors_written - k.session_origin - st->hfs_extra_sectors),
            static_cast<int>(st->hfs_extra_sectors));
    };
    return hooks;
}

}  // namespace dp
