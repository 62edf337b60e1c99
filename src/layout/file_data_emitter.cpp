#include "layout/file_data_emitter.hpp"

#include <cstring>
#include <ctime>
#include <vector>

#include "layout/output_sink.hpp"
#include "layout/read_ahead.hpp"
#include "support/diagnostics.hpp"

namespace dp {

void file_data_emitter::generate() {
    place_files(ctx_, hooks_.dvd);
    if (sorting_on(ctx_) && sort_placed_files(ctx_)) fix_moved_links(ctx_);
    if (hooks_.build_hybrid) hooks_.build_hybrid();
}

void file_data_emitter::write_item(file_item& item, output_sink& out) {
    if (item.has_content) {
        size_t bytes = item.byte_size > 0 ? static_cast<size_t>(item.byte_size) : 0;
        if (item.content.size() >= bytes) {
            out.write_bytes_padded(item.content.data(), bytes, true);
        } else {
            // The recorded size is what the layout reserved; a shorter
            // buffer is completed with zeros rather than read past.
            std::vector<uint8_t> padded(bytes, 0);
            memcpy(padded.data(), item.content.data(), item.content.size());
            out.write_bytes_padded(padded.data(), bytes, true);
        }
        ctx_.in_memory_bytes += bytes;
        std::string().swap(item.content);
    } else {
        out.copy_file(item.source_path, item.byte_size, item.data_offset);
        std::string().swap(item.source_path);
    }
    if ((ctx_.opts.hfs || ctx_.opts.dvd_video) && item.pad_sectors > 0)
        out.write_zero_sectors(static_cast<uint32_t>(item.pad_sectors));
}

void file_data_emitter::print_statistics() {
    if (ctx_.opts.hfs && hooks_.print_hfs_sizes) hooks_.print_hfs_sizes();
    plain_message("Total translation table size: %d\n", static_cast<int>(ctx_.in_memory_bytes));
    plain_message("Total rockridge attributes bytes: %d\n", static_cast<int>(ctx_.rr_bytes));
    plain_message("Total directory bytes: %d\n", static_cast<int>(ctx_.directory_bytes));
    plain_message("Path table size(bytes): %d\n", static_cast<int>(ctx_.path_table_bytes));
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
        read_ahead ahead(ctx_.file_items,
                         {o.read_ahead_bytes, o.read_ahead_files, o.read_ahead_threads});
        for (size_t i = 0; i < ctx_.file_items.size(); ++i) {
            ahead.writing(i);
            write_item(ctx_.file_items[i], out);
        }
    }
    if (o.hfs && hooks_.write_hfs_tail) hooks_.write_hfs_tail(out);
    if (o.verbose >= 1) print_statistics();
}

}  // namespace dp
