// Stream-file mode (-stream-media-size): standard input becomes the file
// STREAM.IMG;1 in the root of a minimal ISO9660 volume that fills a medium
// of the given size. Three emitters stand in for the path tables, the
// directories and the file data of an ordinary image.
#pragma once

#include <cstdint>
#include <cstdio>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"
#include "support/sectors.hpp"

namespace dp {

// Identifier of the one file in the root, version included.
constexpr const char* STREAM_FILE_IDENTIFIER = "STREAM.IMG;1";
// The stream file area never starts its zero run before this sector.
constexpr uint32_t STREAM_MIN_DATA_END = 50;

// What the stream emitters record for one another: the stream file's
// first sector, its sectors, the zero sectors after it, and the bytes taken
// from standard input.
struct stream_state {
    uint32_t first_sector = 0;
    uint32_t sectors = 0;
    uint32_t zero_sectors = 0;
    uint64_t bytes = 0;
};

struct stream_area {
    uint32_t sectors = 0;       // sectors reserved for the file's data
    uint32_t zero_sectors = 0;  // zero sectors between the data and the directory
};

// The area of a stream file starting at `start` on a medium of
// `media_size` sectors, with `padding_sectors` of ending padding after the
// directory. A medium too small for the metadata stops the program.
stream_area stream_file_area(long media_size, uint32_t start, uint32_t padding_sectors);

// The root directory sector: ".", ".." and the stream file's record, whose
// length is the bytes read so far (none when the layout is finalized).
void build_stream_directory(const build_context& ctx, const stream_state& stream, uint8_t* sector);
// Sets the stream file record's length in a directory sector: the stream
// is read while the image is written, so its length is known only once the
// "Stream File" emitter has written it, just before the directory sector.
void patch_stream_length(uint8_t* sector, uint64_t bytes);

// One path-table sector holding the root's record, little-endian or
// big-endian (ECMA-119 9.4).
void build_stream_path_table(uint32_t root_extent, bool big_endian, uint8_t* sector);

// "Stream File Path table": both path tables, one sector each.
class stream_path_table_emitter : public emitter {
   public:
    explicit stream_path_table_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Stream File Path table"; }
    uint32_t sectors(uint32_t start) override;
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    uint8_t sectors_[2][SECTOR_SIZE] = {};
};

// "Stream File": copies standard input into the area, then zeros.
class stream_file_emitter : public emitter {
   public:
    stream_file_emitter(build_context& ctx, stream_state& stream, FILE* input = stdin)
        : ctx_(ctx), stream_(stream), input_(input) {}
    const char* name() const override { return "Stream File"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    stream_state& stream_;
    FILE* input_;
};

// "Stream File Directory": the root directory's one sector.
class stream_directory_emitter : public emitter {
   public:
    stream_directory_emitter(build_context& ctx, const stream_state& stream)
        : ctx_(ctx), stream_(stream) {}
    const char* name() const override { return "Stream File Directory"; }
    uint32_t sectors(uint32_t start) override;
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    const stream_state& stream_;
    uint8_t sector_[SECTOR_SIZE] = {};
};

}  // namespace dp
