#include "output/read_ahead.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "output/source_file.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

// After this many files in a row that were cached already, only one file in
// SAMPLE_EVERY is looked at until one is found missing: on a tree that is in
// the cache, opening every file twice costs the run more than it saves.
constexpr uint32_t CACHED_RUN = 32;
constexpr uint32_t SAMPLE_EVERY = 16;
// Buffers of files read into memory go back to the threads (at most
// SPARES_PER_THREAD for each) when they are no larger than SPARE_BYTES: a
// small file then mostly costs no allocation on either side.
constexpr size_t SPARE_BYTES = 64 << 10;
constexpr size_t SPARES_PER_THREAD = 2;

bool reads_a_source(const file_item& item) {
    return item.byte_size > 0 && !item_in_memory(item) && item.entry->has_whole_path();
}

}  // namespace

scanned_file scanned_source(const file_item& item, bool follow_links) {
    scanned_file s;
    const tree_entry* e = item.entry;
    s.follow_links = follow_links;
    // Apple forks, and every file with -hfs, keep no identity.
    s.identity_known = e->source_device != NO_INODE && e->source_inode != NO_INODE &&
                       e->source_inode != GENERATED_INODE;
    s.device = e->source_device;
    s.inode = e->source_inode;
    // A fork inside a container is a part of its file.
    s.size_known = e->data_offset() == 0 && !(e->iso_flags() & ISO_FLAG_ASSOCIATED);
    s.size = e->byte_size;
    s.mtime_known = true;
    s.mtime = e->source_mtime;
    return s;
}

bool warm_page_cache(const std::string& path, const scanned_file& scanned, int64_t offset,
                     int64_t length) {
    // A source replaced by a FIFO, a device or another file is never read
    // here: the writer meets it and reports it.
    int fd = -1;
    struct stat st;
    if (open_scanned_source(path, scanned, fd, st) != scanned_open::ok) return false;
    // Reads that must not wait tell whether the range is cached; otherwise
    // the kernel reads it in the background, and nothing is copied to this
    // process.
    bool cached = range_cached(fd, offset, length);
    if (!cached) posix_fadvise(fd, offset, length, POSIX_FADV_WILLNEED);
    close(fd);
    return cached;
}

read_ahead::read_ahead(const std::vector<file_item>& items, read_ahead_window window,
                       warm_function warm, fetch_function fetch)
    : items_(items), window_(window), warm_(std::move(warm)), fetch_(std::move(fetch)) {
    if (window_.bytes == 0 || window_.files == 0 || window_.threads == 0) return;
    size_t sources =
        static_cast<size_t>(std::count_if(items_.begin(), items_.end(), reads_a_source));
    // One file at a time is all the writer needs when there is only one.
    if (sources < 2) return;
    size_t count = std::min<size_t>(window_.threads, sources);
    spare_.reserve(SPARES_PER_THREAD * count);
    try {
        for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        // Fewer threads (or none) only means less reading ahead.
    }
}

read_ahead::~read_ahead() {
    stop();
    for (std::thread& t : threads_) t.join();
}

void read_ahead::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
}

bool read_ahead::wanted(size_t index) const {
    return reads_a_source(items_[index]);
}

bool read_ahead::fetched(size_t index) const {
    return fetch_ && round_up_to_sector(static_cast<uint64_t>(items_[index].byte_size)) <=
                         std::min(window_.fetch_bytes, window_.bytes);
}

// A file read into memory counts for its whole sectors. A file longer than
// the whole window is warmed only as far as the window reaches; it is then
// the only file in the window.
uint64_t read_ahead::counted_bytes(size_t index) const {
    uint64_t size = static_cast<uint64_t>(items_[index].byte_size);
    if (fetched(index)) return round_up_to_sector(size);
    return std::min<uint64_t>(size, window_.bytes);
}

// A file read into memory goes into its slot, unless the writer has passed
// it already (it then copied the file itself).
void read_ahead::store(size_t index, bool ok, io_bytes& data) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (slot& s : in_window_) {
            if (s.index != index) continue;
            s.done = true;
            s.ok = ok;
            if (ok) s.data.swap(data);
            break;
        }
        // Waking costs a system call: only the writer waits for a file.
        wake = writer_waiting_;
    }
    if (wake) stored_.notify_all();
}

bool read_ahead::writing(size_t index, io_bytes* data) {
    std::unique_lock<std::mutex> lock(mutex_);
    written_ = std::max(written_, index + 1);
    bool released = false, read = false;
    while (!in_window_.empty() && in_window_.front().index < written_) {
        slot& s = in_window_.front();
        if (s.index == index && s.fetch) {
            // Slots are only removed here, and the deque keeps them in
            // place while threads add more behind them.
            writer_waiting_ = true;
            stored_.wait(lock, [&] { return s.done || stopping_; });
            writer_waiting_ = false;
            if (s.done && s.ok && data) {
                data->swap(s.data);
                read = true;
            }
        }
        window_bytes_ -= s.bytes;
        // What the slot holds now (the writer's last buffer, or bytes it
        // passed over) is of no use to anyone but a thread's next read.
        if (s.data.capacity() != 0 && s.data.capacity() <= SPARE_BYTES &&
            spare_.size() < SPARES_PER_THREAD * threads_.size()) {
            spare_.emplace_back();
            spare_.back().swap(s.data);
        }
        in_window_.pop_front();
        released = true;
    }
    // Waking a thread costs more than warming a cached file, so sleeping
    // threads are woken only once the window has drained to half, and then
    // all at once.
    if (released && waiting_ != 0 && in_window_.size() <= window_.files / 2 &&
        window_bytes_ <= window_.bytes / 2)
        room_.notify_all();
    return read;
}

// Swaps into `data` the smallest spare buffer that holds `bytes`, or else
// the largest one (which grows, once, to the size asked); a buffer `data`
// held goes to the spares. Called with the lock held.
void read_ahead::take_spare(io_bytes& data, uint64_t bytes) {
    if (spare_.empty()) return;
    size_t pick = 0;
    bool fits = spare_[0].capacity() >= bytes;
    for (size_t i = 1; i < spare_.size(); ++i) {
        size_t capacity = spare_[i].capacity();
        if (capacity >= bytes ? !fits || capacity < spare_[pick].capacity()
                              : !fits && capacity > spare_[pick].capacity()) {
            pick = i;
            fits = capacity >= bytes;
        }
    }
    data.swap(spare_[pick]);
    if (spare_[pick].capacity() == 0) {
        spare_[pick].swap(spare_.back());
        spare_.pop_back();
    }
}

read_ahead_stats read_ahead::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

// Out of memory, a thread stops reading ahead: a file it has taken to read
// into memory is handed back unread, and the writer copies it itself.
void read_ahead::run() {
    try {
        read_files();
    } catch (const std::bad_alloc&) {
    }
}

void read_ahead::read_files() {
    std::string path;
    // The item's path: its directory's node and its name, or (dir null) a
    // path kept whole, copied into `path`.
    const path_node* dir = nullptr;
    const std::string* name = nullptr;
    io_bytes data;
    scanned_file scanned;
    bool warmed = false, cached = false;  // the result of this thread's last warmed file
    for (;;) {
        int64_t offset = 0, length = 0;
        size_t index = 0;
        bool fetch = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (warmed) cached_run_ = cached ? cached_run_ + 1 : 0;
            warmed = false;
            for (;;) {
                if (stopping_) return;
                next_ = std::max(next_, written_);
                while (next_ < items_.size() && !wanted(next_)) ++next_;
                if (next_ >= items_.size()) return;
                uint64_t bytes = counted_bytes(next_);
                bool fits = in_window_.empty() || (in_window_.size() < window_.files &&
                                                   window_bytes_ + bytes <= window_.bytes);
                if (!fits) {
                    ++waiting_;
                    room_.wait(lock);
                    --waiting_;
                    continue;
                }
                // A file read into memory is never passed over: reading it
                // here is what spares the writer its calls.
                fetch = fetched(next_);
                if (fetch) {
                    if (data.capacity() < bytes) take_spare(data, bytes);
                    break;
                }
                // A passed-over file holds its place among the files ahead,
                // so that reading ahead resumes within the window when a
                // probe finds a file missing from the cache.
                if (cached_run_ < CACHED_RUN || ++passed_over_ % SAMPLE_EVERY == 0) break;
                slot passed;
                passed.index = next_;
                in_window_.push_back(std::move(passed));
                stats_.peak_files =
                    std::max(stats_.peak_files, static_cast<uint32_t>(in_window_.size()));
                ++stats_.skipped_files;
                ++next_;
            }
            const file_item& item = items_[next_];
            // The path is taken while the writer cannot be releasing it: it
            // only releases the paths of items it has passed. A shared path
            // is put together after the lock: its nodes and the entry's
            // name stay as they are for the whole run.
            dir = item.entry->path_dir;
            name = &item.entry->source_name;
            if (!dir) path = item.entry->path_text.str();
            scanned = scanned_source(item, window_.follow_links);
            offset = item.entry->data_offset();
            length = static_cast<int64_t>(counted_bytes(next_));
            index = next_;
            slot taken;
            taken.index = next_;
            taken.bytes = static_cast<uint64_t>(length);
            taken.fetch = fetch;
            in_window_.push_back(std::move(taken));
            window_bytes_ += static_cast<uint64_t>(length);
            stats_.peak_bytes = std::max(stats_.peak_bytes, window_bytes_);
            stats_.peak_files =
                std::max(stats_.peak_files, static_cast<uint32_t>(in_window_.size()));
            ++(fetch ? stats_.fetched_files : stats_.warmed_files);
            ++next_;
        }
        // From here on the slot is in the window: a file taken to be read
        // into memory is handed back unread if memory runs out, even while
        // its path is put together, or the writer would wait for it forever.
        bool ok = false;
        try {
            if (dir) {
                path.clear();
                dir->append_to(path);
                path += '/';
                path += *name;
            }
            if (fetch) ok = fetch_(path, scanned, offset, static_cast<uint64_t>(length), data);
        } catch (const std::bad_alloc&) {
            if (fetch) {
                io_bytes().swap(data);
                store(index, false, data);
            }
            throw;
        }
        if (fetch) {
            store(index, ok, data);
            data.clear();
        } else {
            cached = warm_(path, scanned, offset, length);
            warmed = true;
        }
    }
}

}  // namespace dp
