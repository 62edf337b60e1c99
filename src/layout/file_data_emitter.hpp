// "The File(s)": places the file data after all metadata (its sectors are
// the placed items, plus the HFS tail with -hfs) and copies it into the
// image with the final statistics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"
#include "layout/extents.hpp"
#include "support/io_bytes.hpp"

namespace dp {

// What the HFS hybrid and DVD-Video modules add to the file data, supplied
// by the driver; every hook may be left empty.
struct file_data_hooks {
    const dvd_video_hooks* dvd = nullptr;
    // Once the items are placed and sorted, from the first file sector to
    // the end of the items: the HFS volume with -hfs (which may move the
    // items onto its grid and adds its tail), or the PReP header with
    // -prep-boot alone. Returns the end of the run.
    std::function<uint32_t(uint32_t first_file_sector, uint32_t end)> build_hybrid;
    // -hfs: zero sectors written before the file data.
    std::function<uint32_t()> hfs_pad_sectors;
    // -hfs: the HFS tail and boot driver after the file data.
    std::function<void(output_sink&)> write_hfs_tail;
    // The entry whose data is to follow every other file's (null: none),
    // asked once the items are placed and sorted.
    std::function<const tree_entry*()> placed_last;
    // -hfs: the two HFS size lines of the statistics.
    std::function<void()> print_hfs_sizes;
};

class file_data_emitter : public emitter {
   public:
    explicit file_data_emitter(build_context& ctx, file_data_hooks hooks = {})
        : ctx_(ctx), hooks_(std::move(hooks)) {}
    const char* name() const override { return "The File(s)"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    // `read_ahead_data`: the item's bytes when they were read ahead.
    void write_item(file_item& item, output_sink& out, const io_bytes* read_ahead_data);
    // Warns that a source changed (SOURCE_* bits) and counts it.
    void report_change(const std::string& path, unsigned changes);
    // A file whose copy in the image is patched (ctx_.file_patches).
    void write_patched_item(const file_item& item, output_sink& out,
                            const io_bytes* read_ahead_data);
    void print_statistics();

    build_context& ctx_;
    file_data_hooks hooks_;
};

}  // namespace dp
