#include "iso9660/directory_emitter.hpp"

#include <algorithm>

#include "iso9660/directory_record.hpp"
#include "layout/extents.hpp"
#include "output/output_sink.hpp"
#include "iso9660/partition_copy.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "tree/continuation_areas.hpp"

namespace dp {

namespace {

// Points every "CE" of the entry's area at its piece in the continuation
// sectors right after the directory and copies the pieces there, by the
// Rock Ridge module's rule (the one directory finishing sized them by).
void place_continuations(tree_entry& entry, uint32_t first_sector, directory_image& image) {
    auto position = static_cast<uint32_t>(image.continuation_end);
    place_continuation_areas(entry, image.continuation, position, first_sector);
    image.continuation_end = position;
}

// A file of more than one extent is one record per extent (see
// set_extent_piece), and each record carries the same system use bytes,
// continuation pointers included: the pieces are placed once. The Linux
// isofs driver (as read through kread, kernel 6.1) takes a multi-extent
// file's inode, with its Rock Ridge PX, TF, SL ... entries, from the first
// record of the chain, but lists the file under the name it finds in the
// last record (its NM), and looks a name up at the first record that
// carries it. With the area on the first record alone, a listing showed the
// plain ISO9660 name ("bigfile.img" for BigFile.img), mode 0555 and the
// last extent's size: the lookup of that name found the last record. 7-Zip
// and bsdtar join the records of one name either way.
void put_entry(build_context& ctx, tree_entry& entry, uint32_t continuation_sector,
               directory_sectors& records, directory_image& image) {
    size_t count = extent_record_count(entry, ctx.opts.iso_level);
    for (size_t index = 0; index < count; ++index) {
        records.add(record_length(entry), [&](uint8_t* out, size_t room) {
            if (index == 0 && entry.rr_inline_length != 0) {
                if (entry.rr_total_length != entry.rr_inline_length)
                    place_continuations(entry, continuation_sector, image);
                ctx.rr_bytes += static_cast<uint64_t>(std::max(entry.rr_total_length, 0));
            }
            size_t length = put_entry_record(entry, out, room);
            if (count > 1 && length <= room) set_extent_piece(out, entry.byte_size, index);
            return length;
        });
    }
    std::vector<uint8_t>().swap(entry.rr_area);
}

}  // namespace

directory_image build_directory(build_context& ctx, tree_dir* dir) {
    directory_image image;
    image.records.assign(round_up_to_sector(dir->iso_size), 0);
    image.continuation.assign(round_up_to_sector(dir->continuation_bytes), 0);
    uint32_t continuation_sector =
        dir->iso_extent + static_cast<uint32_t>(sectors_for(dir->iso_size));

    directory_sectors records(image.records.data(), image.records.size());
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (e->entry_flags & ENTRY_NO_ISO9660) continue;
        put_entry(ctx, *e, continuation_sector, records, image);
    }
    image.records_end = records.end();
    // Pieces past the sectors reserved would shift the layout; the
    // mismatch is reported below.
    image.continuation.resize(round_up_to_sector(dir->continuation_bytes));

    if (image.records_end != dir->iso_size)
        warning("Unexpected directory length %lld expected: %d '%s'\n",
                static_cast<long long>(image.records_end), static_cast<int>(dir->iso_size),
                dir->dir_name.c_str());
    if (!image.continuation.empty() && image.continuation_end != dir->continuation_bytes)
        warning("Continuation entry record length mismatch %d expected: %d.\n",
                static_cast<int>(image.continuation_end),
                static_cast<int>(dir->continuation_bytes));
    return image;
}

void write_directory(build_context& ctx, tree_dir* dir, output_sink& out) {
    directory_image image = build_directory(ctx, dir);
    if (partition_copy_on(ctx.opts)) {
        // Partition 1's copy, with its addresses, for the copy's emitter.
        directory_image copy = image;
        uint32_t continuation_sector =
            dir->iso_extent + static_cast<uint32_t>(sectors_for(dir->iso_size));
        map_directory_addresses(ctx, copy.records.data(), copy.records.size(), true,
                                copy.continuation.data(), copy.continuation.size(),
                                continuation_sector);
        std::vector<uint8_t>& run = ctx.iso.directory_copy;
        run.insert(run.end(), copy.records.begin(), copy.records.end());
        run.insert(run.end(), copy.continuation.begin(), copy.continuation.end());
    }
    out.write_bytes_padded(image.records.data(), image.records.size(), false);
    if (!image.continuation.empty())
        out.write_bytes_padded(image.continuation.data(), image.continuation.size(), false);
}

void write_directories(build_context& ctx, output_sink& out) {
    if (!ctx.tree.root_dir) return;
    walk_dirs(ctx.tree.root_dir, [&](tree_dir* dir) {
        if (dir->iso_extent > ctx.counters.session_origin) write_directory(ctx, dir, out);
    });
}

uint32_t directory_emitter::sectors(uint32_t start) {
    ctx_.iso.directory_sectors = assign_directory_extents(ctx_, start) - start;
    return ctx_.iso.directory_sectors;
}

void directory_emitter::write(output_sink& out) {
    write_directories(ctx_, out);
}

}  // namespace dp
