#include "layout/file_data_emitter.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "output/output_sink.hpp"
#include "output/read_ahead.hpp"
#include "support/diagnostics.hpp"
#include "support/sectors.hpp"

namespace dp {

// The one placement step: the items in tree order, sorted by weight, then
// the extents written into every record; the HFS volume, built over those
// extents, may move the items onto its grid and write them again.
uint32_t file_data_emitter::sectors(uint32_t start) {
    uint32_t end = place_files(ctx_, start, hooks_.dvd);
    if (sorting_on(ctx_) && !ctx_.files.items.empty()) end = sort_placed_files(ctx_, start);
    if (hooks_.placed_last)
        if (const tree_entry* last = hooks_.placed_last()) end = place_item_last(ctx_, last, start);
    write_file_extents(ctx_);
    if (hooks_.build_hybrid) {
        uint32_t first = end;
        for (const file_item& item : ctx_.files.items)
            first = std::min(first, static_cast<uint32_t>(item.first_sector));
        end = hooks_.build_hybrid(first, end);
    }
    return end - start;
}

void file_data_emitter::write_item(file_item& item, output_sink& out,
                                   const io_bytes* read_ahead_data) {
    if (item_in_memory(item)) {
        static const std::string none;
        const std::string& content = item.entry ? item.entry->table_text() : none;
        size_t bytes = item.byte_size > 0 ? static_cast<size_t>(item.byte_size) : 0;
        if (content.size() >= bytes) {
            out.write_bytes_padded(content.data(), bytes, true);
        } else {
            // The recorded size is what the layout reserved; a shorter
            // buffer is completed with zeros rather than read past.
            std::vector<uint8_t> padded(bytes, 0);
            memcpy(padded.data(), content.data(), content.size());
            out.write_bytes_padded(padded.data(), bytes, true);
        }
        ctx_.in_memory_bytes += bytes;
        if (item.entry) item.entry->clear_table_text();
    } else {
        if (has_file_patches(ctx_.file_patches, static_cast<uint32_t>(item.first_sector))) {
            write_patched_item(item, out, read_ahead_data);
        } else if (read_ahead_data) {
            out.copy_read_ahead(*read_ahead_data);
        } else {
            std::string path = item.entry->whole_path();
            scanned_file scanned = scanned_source(item, ctx_.opts.follow_links != 0);
            unsigned changes =
                out.copy_file(path, item.byte_size, item.entry->data_offset(), &scanned);
            if (changes != 0) report_change(path, changes);
        }
        item.entry->clear_whole_path();
    }
    if ((ctx_.opts.hfs || ctx_.opts.dvd_video) && item.pad_sectors > 0)
        out.write_zero_sectors(static_cast<uint32_t>(item.pad_sectors));
}

// The layout was made for the file as scanned and stays so: the copy has
// the recorded size however long the file is now, and it may mix bytes
// from before and after the change.
void file_data_emitter::report_change(const std::string& path, unsigned changes) {
    const char* what = (changes & SOURCE_SIZE_CHANGED) && (changes & SOURCE_MTIME_CHANGED)
                           ? "size and modification time"
                       : (changes & SOURCE_SIZE_CHANGED) ? "size"
                                                         : "modification time";
    warning("File %s changed while the image was made (%s); its copy in the image may be wrong.\n",
            path.c_str(), what);
    ++ctx_.changed_sources;
}

// The file's sectors are read into memory, patched there and written from
// there: the source is only read.
void file_data_emitter::write_patched_item(const file_item& item, output_sink& out,
                                           const io_bytes* read_ahead_data) {
    const tree_entry& e = *item.entry;
    io_bytes data;
    if (read_ahead_data) {
        data = *read_ahead_data;
    } else {
        std::string path = e.whole_path();
        scanned_file scanned = scanned_source(item, ctx_.opts.follow_links != 0);
        if (!read_source_ahead(path, e.data_offset(),
                               round_up_to_sector(static_cast<uint64_t>(item.byte_size)), data,
                               &scanned)) {
            // The copy meets what is amiss with the source and reports it; a
            // source that has turned readable again in between, or changed,
            // still ends the run, since its copy went out without the patch.
            unsigned changes = out.copy_file(path, item.byte_size, e.data_offset(), &scanned);
            if (changes != 0) report_change(path, changes);
            fatal("cannot read from '%s'\n", path.c_str());
        }
    }
    size_t file_bytes = std::min(data.size(), static_cast<size_t>(item.byte_size));
    apply_file_patches(ctx_.file_patches, static_cast<uint32_t>(item.first_sector), 0, data.data(),
                       file_bytes);
    out.copy_read_ahead(data);
}

void file_data_emitter::print_statistics() {
    if (ctx_.opts.hfs && hooks_.print_hfs_sizes) hooks_.print_hfs_sizes();
    plain_message("Total translation table size: %d\n", static_cast<int>(ctx_.in_memory_bytes));
    plain_message("Total rockridge attributes bytes: %d\n", static_cast<int>(ctx_.rr_bytes));
    plain_message("Total directory bytes: %d\n", static_cast<int>(ctx_.directory_bytes));
    plain_message("Path table size(bytes): %d\n", static_cast<int>(ctx_.iso.path_table_bytes));
}

void file_data_emitter::write(output_sink& out) {
    const settings& o = ctx_.opts;
    // The progress estimate runs on the real clock.
    if (out.start_time == 0) out.start_time = time(nullptr);
    if (o.hfs && hooks_.hfs_pad_sectors) out.write_zero_sectors(hooks_.hfs_pad_sectors());
    if (o.verbose >= 3) {
        int scheduled =
            static_cast<int>(ctx_.counters.next_free_sector - ctx_.counters.session_origin);
        if (o.hfs)
            plain_message("Total extents scheduled to be written (inc HFS) = %d\n", scheduled);
        else
            plain_message("Total extents scheduled to be written = %d\n", scheduled);
    }
    {
        std::vector<file_item>& items = ctx_.files.items;
        read_ahead ahead(
            items,
            {o.read_ahead_bytes, o.read_ahead_files, o.read_ahead_threads, o.read_ahead_fetch_bytes,
             o.follow_links != 0},
            warm_page_cache,
            [](const std::string& path, const scanned_file& scanned, int64_t offset, uint64_t bytes,
               io_bytes& data) { return read_source_ahead(path, offset, bytes, data, &scanned); });
        io_bytes data;
        for (size_t i = 0; i < items.size(); ++i) {
            bool read = ahead.writing(i, &data);
            write_item(items[i], out, read ? &data : nullptr);
        }
    }
    if (o.hfs && hooks_.write_hfs_tail) hooks_.write_hfs_tail(out);
    if (o.verbose >= 1) print_statistics();
}

}  // namespace dp
