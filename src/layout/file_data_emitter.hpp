// "The File(s)": places the file data after all metadata (generate) and
// copies it into the image with the final statistics (write).
#pragma once

#include <cstdint>
#include <functional>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"
#include "layout/extents.hpp"

namespace dp {

// What the HFS hybrid and DVD-Video modules add to the file data, supplied
// by the driver; every hook may be left empty.
struct file_data_hooks {
    const dvd_video_hooks* dvd = nullptr;
    // After the files are placed: the HFS volume with -hfs, or the PReP
    // header with -prep-boot alone.
    std::function<void()> build_hybrid;
    // -hfs: zero sectors written before the file data.
    std::function<uint32_t()> hfs_pad_sectors;
    // -hfs: the HFS tail and boot driver after the file data.
    std::function<void(output_sink&)> write_hfs_tail;
    // -hfs: the two HFS size lines of the statistics.
    std::function<void()> print_hfs_sizes;
};

class file_data_emitter : public emitter {
public:
    explicit file_data_emitter(build_context& ctx, file_data_hooks hooks = {})
        : ctx_(ctx), hooks_(std::move(hooks)) {}
    const char* name() const override { return "The File(s)"; }
    bool has_size() const override { return false; }
    bool has_generate() const override { return true; }
    void generate() override;
    void write(output_sink& out) override;

private:
    void write_item(file_item& item, output_sink& out);
    void print_statistics();

    build_context& ctx_;
    file_data_hooks hooks_;
};

}  // namespace dp
