// Every byte of the image leaves through the sink: a file, standard output
// or 1 GiB pieces, in plain 2048-byte or framed 2056-byte sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "output/layout_counters.hpp"
#include "output/source_file.hpp"
#include "settings/settings.hpp"
#include "support/io_bytes.hpp"
#include "support/sectors.hpp"

namespace dp {

// With -split-output a new piece starts once the current one holds this much.
constexpr uint64_t SPLIT_PIECE_BYTES = 1073741824;

// Reads what copy_file would copy of a file (`bytes` bytes, the file's
// sectors, from `data_offset` on) into `data`, zeros after the source's end;
// false, and nothing to use, where copy_file would meet anything amiss (not
// a regular file, an error, a source too short for its sectors): the copy
// is then left to copy_file, which reports it.
// With `scanned`, the file is opened as copy_file opens it, and false is
// also returned when it is not the file scanned or changed (copy_file then
// refuses or reports it).
bool read_source_ahead(const std::string& source_path, int64_t data_offset, uint64_t bytes,
                       io_bytes& data, const scanned_file* scanned = nullptr);

class output_sink {
   public:
    // `stream` is the opened output (file, /dev/null or standard output);
    // `name` is the -o name, needed for split output; `split_threshold` is
    // the size at which the next piece starts.
    output_sink(const settings& opts, layout_counters& counters, FILE* stream, std::string name,
                uint64_t split_threshold = SPLIT_PIECE_BYTES);
    ~output_sink();
    output_sink(const output_sink&) = delete;
    output_sink& operator=(const output_sink&) = delete;

    // Writes item_size * items bytes; does not change sectors_written.
    // `last` marks the final piece of a file or descriptor set (2056-byte
    // sectors only).
    void write_sectors(const void* buffer, size_t item_size, size_t items, bool last);
    // Writes n zero sectors and adds n to sectors_written.
    void write_zero_sectors(uint32_t n);
    // Writes whole sectors from memory (zero-padding the last one) and adds
    // their number to sectors_written.
    void write_bytes_padded(const void* data, size_t bytes, bool last);
    // Copies one file's data: ceil(byte_size / 2048) sectors however long
    // the source is now; adds them to sectors_written. With `scanned`, the
    // source must be the object the scan recorded (a fatal error
    // otherwise), and the result tells what of it changed since the scan
    // or during the copy (SOURCE_SIZE_CHANGED, SOURCE_MTIME_CHANGED).
    unsigned copy_file(const std::string& source_path, int64_t byte_size, int64_t data_offset,
                       const scanned_file* scanned = nullptr);
    // Writes a file's data read ahead by read_source_ahead (whole sectors)
    // with the same accounting and progress lines as copy_file.
    void copy_read_ahead(const io_bytes& data);

    // Progress estimate counts from this moment (set when the primary
    // volume descriptor is written).
    time_t start_time = 0;

    // Flushes and checks the stream; a failed write is fatal.
    void finish();

    // File data goes through the kernel (copy_file_range, sendfile) when the
    // output is a plain regular file; off forces the buffered copy.
    void allow_kernel_copy(bool on);
    // Files shorter than this (in whole sectors) take the buffered copy even
    // where the kernel copy is possible: many of them make one large write.
    void kernel_copy_from(uint64_t bytes);
    bool kernel_copy_possible() const;

   private:
    struct impl;
    std::unique_ptr<impl> d;
};

}  // namespace dp
