// Reading ahead of the file data: while one file is copied into the image, a
// few threads bring the next files of the write order into the page cache,
// so that the disk serves several requests at once instead of one
// sequential reader, and read small files whole into memory, so that the
// writer only copies their bytes on. Only a file read completely and
// without any error is handed to the writer; of every other file the
// writer opens, reads and copies everything itself, so the bytes, their
// order and every message come from the writer exactly as without reading
// ahead.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output/file_item.hpp"
#include "output/source_file.hpp"
#include "support/io_bytes.hpp"

namespace dp {

// How far reading ahead may run in front of the writer.
struct read_ahead_window {
    uint64_t bytes = 0;  // bytes warmed (or being warmed) ahead of the writer
    uint32_t files = 0;  // files warmed (or being warmed) ahead of the writer
    uint32_t threads = 0;
    // Files of at most this many bytes (in whole sectors) are read into
    // memory ahead of the writer, larger ones only warmed; 0 reads none.
    uint64_t fetch_bytes = 0;
    // -f: symbolic links in place of the files were followed by the scan.
    bool follow_links = false;
};

// What the scan recorded of an item's source file (see scanned_file).
scanned_file scanned_source(const file_item& item, bool follow_links);

// Brings [offset, offset + length) of the named file into the page cache;
// true when its start was found there already. Fails silently: the writer
// meets any problem again and reports it. `scanned` is what the scan saw of
// the file.
using warm_function = std::function<bool(const std::string& path, const scanned_file& scanned,
                                         int64_t offset, int64_t length)>;

// The page-cache warmer used for real runs: the scanned file only (never a
// FIFO, a device or a link put in its place), opened without blocking and
// without updating its access time where allowed.
bool warm_page_cache(const std::string& path, const scanned_file& scanned, int64_t offset,
                     int64_t length);

// Reads `bytes` bytes of the named file from `offset` into `data` (zeros
// after the source's end); false when the writer is to copy the file itself
// because anything was amiss (not the file scanned, changed, an error, too
// short).
using fetch_function = std::function<bool(const std::string& path, const scanned_file& scanned,
                                          int64_t offset, uint64_t bytes, io_bytes& data)>;

// Counts that show the window was kept, for tests.
struct read_ahead_stats {
    uint64_t peak_bytes = 0;
    uint32_t peak_files = 0;
    uint64_t warmed_files = 0;
    uint64_t skipped_files = 0;  // passed over while the sources were cached
    uint64_t fetched_files = 0;  // read into memory
};

class read_ahead {
   public:
    // Reads ahead through the source files of `items` (items with in-memory
    // content or no data are passed over). The items must stay in place
    // while this object lives; an item's path may be released once the
    // writer has passed it. No thread starts when the window is empty.
    // Small files are read into memory by `fetch` (none: every file is
    // only warmed).
    read_ahead(const std::vector<file_item>& items, read_ahead_window window,
               warm_function warm = warm_page_cache, fetch_function fetch = nullptr);
    // Stops and joins every thread.
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    // The writer is about to copy items[index]: that item and the ones
    // before it leave the window, and nothing at or before it is warmed
    // any more. When the item was taken to be read into memory, waits for
    // that read; returns true with its bytes in `data` when it succeeded.
    bool writing(size_t index, io_bytes* data = nullptr);
    // Asks the threads to stop after their current file; does not wait.
    void stop();

    read_ahead_stats stats() const;

   private:
    void run();
    void read_files();
    bool wanted(size_t index) const;
    bool fetched(size_t index) const;
    uint64_t counted_bytes(size_t index) const;
    void store(size_t index, bool ok, io_bytes& data);
    void take_spare(io_bytes& data, uint64_t bytes);

    const std::vector<file_item>& items_;
    read_ahead_window window_;
    warm_function warm_;
    fetch_function fetch_;

    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable stored_;  // a file read into memory is in its slot
    bool stopping_ = false;
    size_t waiting_ = 0;           // threads waiting for room
    bool writer_waiting_ = false;  // for a file being read into memory
    size_t next_ = 0;              // first item not yet taken by a thread
    size_t written_ = 0;           // items before this one are behind the writer
    // Files found in the page cache one after another; past a threshold
    // most files are passed over (see run()).
    uint32_t cached_run_ = 0;
    uint32_t passed_over_ = 0;
    // Items taken and not yet passed by the writer, in order, with the
    // bytes each one counts for and, for a file read into memory, its bytes
    // once read.
    struct slot {
        size_t index = 0;
        uint64_t bytes = 0;
        bool fetch = false;
        bool done = false;
        bool ok = false;
        io_bytes data;
    };
    std::deque<slot> in_window_;
    // Emptied buffers for the threads' next reads into memory.
    std::vector<io_bytes> spare_;
    uint64_t window_bytes_ = 0;
    read_ahead_stats stats_;
    std::vector<std::thread> threads_;
};

}  // namespace dp
