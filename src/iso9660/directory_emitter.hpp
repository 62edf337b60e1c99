// "Directory tree": every ISO9660 directory's sectors, each followed by the
// sectors of its Rock Ridge continuation area.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

// One directory as it goes to the image: its record sectors and its
// continuation sectors, with the positions the records and pieces reached.
struct directory_image {
    std::vector<uint8_t> records;       // iso_size rounded up to sectors
    std::vector<uint8_t> continuation;  // continuation_bytes rounded up
    uint64_t records_end = 0;
    uint64_t continuation_end = 0;
};

// Builds `dir`'s sectors from its entries' record images: records never
// cross a sector boundary; each "CE" entry is pointed at its piece in the
// continuation sectors right after the directory. Adds the Rock Ridge bytes
// to ctx.rr_bytes and releases each entry's system use area. Warns when the
// records or pieces do not end where the directory's sizes say.
directory_image build_directory(build_context& ctx, tree_dir* dir);

// Writes one directory (and its continuation sectors) through the sink.
void write_directory(build_context& ctx, tree_dir* dir, output_sink& out);
// Writes every directory that has an extent in this session, depth first.
void write_directories(build_context& ctx, output_sink& out);

class directory_emitter : public emitter {
   public:
    explicit directory_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Directory tree"; }
    // The directories take their extents from `start` on.
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
};

}  // namespace dp
