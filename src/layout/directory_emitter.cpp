/*
 * Turns a directory's entry list into two zero-filled buffers, one for the records and one for the
 * continuation data, and writes them one after the other. Entries are appended in list order, with
 * records_end and continuation_end carrying the position from one entry to the next. Extents and
 * sizes must be final beforehand, because the continuation locations are computed from them.
 * Building a directory uses up its entries' system use areas, so it can be done only once.
 */
#include "layout/directory_emitter.hpp"

#include <algorithm>
#include <cstring>

#include "layout/directory_record.hpp"
#include "layout/extents.hpp"
#include "layout/output_sink.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

// SUSP "CE" entry (SUSP 5.1): block, offset and length, each both-endian.
namespace susp_ce {
constexpr size_t block = 4;
constexpr size_t offset = 12;
constexpr size_t length = 20;
constexpr size_t entry_length = 28;
}  // namespace susp_ce

// A leading XA record of the system use area (14 bytes).
constexpr size_t XA_RECORD_LENGTH = 14;

// Returns the offset of the first SUSP entry: 14 when the area is long enough and bytes 6, 7 and 9
// mark an XA record, otherwise 0.
size_t area_walk_start(const std::vector<uint8_t>& area) {
    if (area.size() > XA_RECORD_LENGTH - 1 && area[6] == 'X' && area[7] == 'A' && area[9] == 0)
        return XA_RECORD_LENGTH;
    return 0;
}

struct piece {
    size_t from;       // offset in the entry's area
    size_t length;
    uint64_t to;       // offset in the continuation sectors
};

// Points every "CE" entry of the area at its piece in the continuation
// sectors and copies the pieces there. The pieces are copied only after all
// "CE" entries are patched, so that a "CE" ending one piece (a chain of
// continuations) is copied with its location filled in.
void place_continuations(tree_entry& entry, uint32_t first_sector, directory_image& image) {
    std::vector<uint8_t>& area = entry.rr_area;
    // A negative total length counts as zero, so the walk then does nothing.
    size_t limit = std::min(area.size(), static_cast<size_t>(std::max(entry.rr_total_length, 0)));
    std::vector<piece> pieces;
    size_t off = area_walk_start(area);
    // At least four bytes must remain, so that the signature and length byte lie inside the area;
    // a length under 4 would keep the walk from moving on properly.
    while (limit > off && limit - off > 3) {
        size_t length = area[off + 2];
        if (length < 4 || length > limit - off) break;  // damaged area: stop the walk
        if (area[off] == 'C' && area[off + 1] == 'E' && length >= susp_ce::entry_length) {
            size_t piece_length = get_le32(&area[off + susp_ce::length]);
            uint64_t& pos = image.continuation_end;
            pos = fit_in_sector(pos, piece_length);
            // With first_sector 102 and pos 2100, 2048-byte sectors give block 103 and offset 52.
            set_both32(&area[off + susp_ce::block],
                       static_cast<uint32_t>(first_sector + pos / SECTOR_SIZE));
            set_both32(&area[off + susp_ce::offset], static_cast<uint32_t>(pos % SECTOR_SIZE));
            // The piece begins right after its "CE" entry, so the walk goes on into it and finds a
            // further "CE" there.
            pieces.push_back({off + length, piece_length, pos});
            pos += piece_length;
            // Keeps the next piece at an even offset: a piece ending at 237 moves the position to
            // 238.
            pos += pos & 1;
        }
        off += length;
    }
    for (const piece& p : pieces) {
        // Each copy is clipped to the area and to the continuation buffer, so a wrong length in a
        // "CE" entry cannot read or write past either.
        size_t from_end = std::min(p.from + p.length, area.size());
        size_t n = from_end > p.from ? from_end - p.from : 0;
        if (p.to >= image.continuation.size()) continue;
        n = std::min<uint64_t>(n, image.continuation.size() - p.to);
        if (n) memcpy(&image.continuation[p.to], &area[p.from], n);
    }
}

void put_entry(build_context& ctx, tree_entry& entry, uint32_t continuation_sector,
               directory_image& image) {
    uint64_t& pos = image.records_end;
    pos = fit_in_sector(pos, record_length(entry));
    if (entry.rr_inline_length != 0) {
        // Differing lengths mean part of the area lies outside the record. The "CE" entries must
        // be patched before put_entry_record runs below, while the area still holds the data.
        if (entry.rr_total_length != entry.rr_inline_length)
            place_continuations(entry, continuation_sector, image);
        ctx.rr_bytes += static_cast<uint64_t>(std::max(entry.rr_total_length, 0));
    }
    size_t room = pos < image.records.size() ? image.records.size() - pos : 0;
    uint8_t* at = room ? &image.records[pos] : nullptr;
    // The position moves on by the returned length even when no room is left, so an overrun shows
    // up in the length check of build_directory.
    pos += put_entry_record(entry, at, room);
    std::vector<uint8_t>().swap(entry.rr_area);
}

}  // namespace

directory_image build_directory(build_context& ctx, tree_dir* dir) {
    directory_image image;
    image.records.assign(round_to_sectors(dir->iso_size), 0);
    image.continuation.assign(round_to_sectors(dir->continuation_bytes), 0);
    // The continuation sectors follow the record sectors directly: extent 100 and 3000 bytes of
    // records, two 2048-byte sectors, put them at 102.
    uint32_t continuation_sector =
        dir->iso_extent + static_cast<uint32_t>(image.records.size() / SECTOR_SIZE);

    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        if (e->entry_flags & ENTRY_NO_ISO9660) continue;
        put_entry(ctx, *e, continuation_sector, image);
    }

    if (image.records_end != dir->iso_size)
        warning("Unexpected directory length %lld expected: %d '%s'\n",
                static_cast<long long>(image.records_end), static_cast<int>(dir->iso_size),
                dir->dir_name.c_str());
    if (!image.continuation.empty() && image.continuation_end != dir->continuation_bytes)
        warning("Continuation entry record length mismatch %d expected: %d.\n",
                static_cast<int>(image.continuation_end), static_cast<int>(dir->continuation_bytes));
    return image;
}

void write_directory(build_context& ctx, tree_dir* dir, output_sink& out) {
    directory_image image = build_directory(ctx, dir);
    out.write_bytes_padded(image.records.data(), image.records.size(), false);
    if (!image.continuation.empty())
        out.write_bytes_padded(image.continuation.data(), image.continuation.size(), false);
}

void write_directories(build_context& ctx, output_sink& out) {
    if (!ctx.tree.root_dir) return;
    walk_dirs(ctx.tree.root_dir, [&](tree_dir* dir) {
        // Directories at or before the session origin are not written, which also leaves out those
        // never given an extent, as theirs is 0.
        if (dir->iso_extent > ctx.counters.session_origin) write_directory(ctx, dir, out);
    });
}

void directory_emitter::size(uint32_t /*start*/) { assign_directory_extents(ctx_); }

void directory_emitter::write(output_sink& out) { write_directories(ctx_, out); }

}  // namespace dp
