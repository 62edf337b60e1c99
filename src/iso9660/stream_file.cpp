#include "iso9660/stream_file.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "iso9660/directory_record.hpp"
#include "iso9660/path_table_emitter.hpp"
#include "iso9660/path_table_writer.hpp"
#include "layout/padding_emitters.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

// The one path-table record: the root, its own parent.
constexpr uint16_t ROOT_PATH_NUMBER = 1;
constexpr uint32_t STREAM_PATH_TABLE_BYTES = path_table_record_length(sizeof DOT_IDENTIFIER);

// The file's record follows "." and ".." in the directory sector.
constexpr size_t FILE_OFFSET = 2 * ROOT_RECORD_LENGTH;

// Longest whole-sector length the 32-bit data length of a record can hold.
constexpr uint64_t MAX_STREAM_BYTES = 0xFFFFF800u;

uint32_t padding_after(const settings& opts) {
    return opts.padding ? ENDING_PAD_SECTORS : 0;
}

}  // namespace

stream_area stream_file_area(long media_size, uint32_t start, uint32_t padding_sectors) {
    // One sector for the directory after the area; the area and its zeros
    // reach at least sector 50.
    int64_t after = static_cast<int64_t>(start) + 1;
    stream_area area;
    if (after < STREAM_MIN_DATA_END) {
        area.zero_sectors = static_cast<uint32_t>(STREAM_MIN_DATA_END - after);
        after = STREAM_MIN_DATA_END;
    }
    int64_t sectors = static_cast<int64_t>(media_size) - after - padding_sectors;
    if (sectors <= 0)
        fatal("-stream-media-size %ld is too small: the image needs at least %lld sectors\n",
              media_size, static_cast<long long>(after + padding_sectors + 1));
    area.sectors = static_cast<uint32_t>(sectors);
    return area;
}

void build_stream_path_table(uint32_t root_extent, bool big_endian, uint8_t* sector) {
    memset(sector, 0, SECTOR_SIZE);
    put_path_table_record(sector, SECTOR_SIZE, 0,
                          big_endian ? table_order::big_endian : table_order::little_endian,
                          root_extent, ROOT_PATH_NUMBER, &DOT_IDENTIFIER, sizeof DOT_IDENTIFIER);
}

void build_stream_directory(const build_context& ctx, const stream_state& stream, uint8_t* sector) {
    memset(sector, 0, SECTOR_SIZE);
    unsigned seqno = static_cast<unsigned>(ctx.opts.volume_set_seqno);
    time_t when = ctx.iso.volume_time;
    uint32_t root_extent = ctx.tree.root_dir ? ctx.tree.root_dir->iso_extent : 0;

    // ".", ".." (the root is its own parent) and the file, one after another.
    directory_sectors records(sector, SECTOR_SIZE);
    for (bool dotdot : {false, true}) {
        records.add(ROOT_RECORD_LENGTH, [&](uint8_t* out, size_t) {
            init_dot_record(out, dotdot, when, seqno, 0);
            set_record_extent(out, root_extent, SECTOR_SIZE);
            return ROOT_RECORD_LENGTH;
        });
    }
    size_t file_record = directory_record_length(strlen(STREAM_FILE_IDENTIFIER), 0);
    records.add(file_record, [&](uint8_t* out, size_t) {
        init_record(out, STREAM_FILE_IDENTIFIER, 0, when, seqno, 0);
        set_record_extent(out, stream.first_sector, static_cast<uint32_t>(stream.bytes));
        return file_record;
    });
}

void patch_stream_length(uint8_t* sector, uint64_t bytes) {
    set_both32(sector + FILE_OFFSET + iso_dr::size, static_cast<uint32_t>(bytes));
}

uint32_t stream_path_table_emitter::sectors(uint32_t start) {
    ctx_.iso.path_table_bytes = STREAM_PATH_TABLE_BYTES;
    return reserve_path_tables(start, 1, ctx_.iso.path_table_le, ctx_.iso.path_table_be);
}

void stream_path_table_emitter::finalize() {
    uint32_t root_extent = ctx_.tree.root_dir ? ctx_.tree.root_dir->iso_extent : 0;
    build_stream_path_table(root_extent, false, sectors_[0]);
    build_stream_path_table(root_extent, true, sectors_[1]);
}

void stream_path_table_emitter::write(output_sink& out) {
    out.write_bytes_padded(sectors_, sizeof sectors_, true);
}

uint32_t stream_file_emitter::sectors(uint32_t start) {
    stream_area area =
        stream_file_area(*ctx_.opts.stream_media_size, start, padding_after(ctx_.opts));
    stream_.first_sector = start;
    stream_.sectors = area.sectors;
    stream_.zero_sectors = area.zero_sectors;
    return area.sectors + area.zero_sectors;
}

void stream_file_emitter::write(output_sink& out) {
    // Whole sectors of input while a full sector still leaves room in the
    // area; the last one, shorter at the end of the input, is zero-filled.
    // The area thus keeps at least one sector that holds no data. On a
    // medium larger than 4 GiB the file stops where its record's 32-bit
    // length would wrap.
    const uint64_t area_bytes = std::min<uint64_t>(
        static_cast<uint64_t>(stream_.sectors) * SECTOR_SIZE, MAX_STREAM_BYTES + SECTOR_SIZE);
    uint8_t buffer[SECTOR_SIZE];
    uint32_t data_sectors = 0;
    stream_.bytes = 0;
    while (stream_.bytes + SECTOR_SIZE < area_bytes) {
        memset(buffer, 0, sizeof buffer);
        size_t got = fread(buffer, 1, sizeof buffer, input_);
        // Only the end of the input ends the file: a read error would pass
        // a cut stream off as complete.
        if (ferror(input_)) fatal_sys("cannot read from standard input\n");
        if (got == 0) break;
        out.write_bytes_padded(buffer, SECTOR_SIZE, false);
        stream_.bytes += got;
        ++data_sectors;
        if (got < sizeof buffer) break;  // end of input
    }
    out.write_zero_sectors(stream_.sectors - data_sectors + stream_.zero_sectors);
}

uint32_t stream_directory_emitter::sectors(uint32_t start) {
    if (tree_dir* root = ctx_.tree.root_dir) {
        root->iso_extent = start;
        root->iso_size = SECTOR_SIZE;
    }
    return 1;
}

void stream_directory_emitter::finalize() {
    build_stream_directory(ctx_, stream_, sector_);
}

void stream_directory_emitter::write(output_sink& out) {
    // The one value known only while writing: the stream file, written just
    // before, has its length now.
    patch_stream_length(sector_, stream_.bytes);
    out.write_bytes_padded(sector_, SECTOR_SIZE, true);
}

}  // namespace dp
