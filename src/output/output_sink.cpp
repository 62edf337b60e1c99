// The output sink. Bytes are collected in one large buffer and written to
// the output's file descriptor; the caller's FILE* is never written through,
// so buffered bytes and kernel copies cannot overtake each other. File data
// goes through the kernel when the output is a plain regular file: by
// copy_file_range(2) or sendfile(2) where the source's pages line up with the
// image's, by writes from a read-only mapping of a source in the page cache
// where they do not; and through large reads into a buffer otherwise. Every
// path produces the same bytes, the same sector accounting and the same
// progress lines.
#include "output/output_sink.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "output/source_file.hpp"
#include "support/diagnostics.hpp"
#include "support/temporary_output.hpp"

namespace dp {

namespace {

constexpr size_t COPY_CHUNK = 32768;       // file data is accounted in chunks of 16 sectors
constexpr size_t OUTPUT_BUFFER = 1 << 20;  // bytes collected before a write
constexpr size_t STAGE_BYTES = 1 << 20;    // file data read at once (whole chunks)
constexpr size_t KERNEL_STEP = 1 << 30;    // most bytes asked of one kernel copy
constexpr uint64_t KERNEL_COPY_MIN_BYTES = 1 << 20;  // smaller files are copied through the buffer
constexpr size_t MAP_WINDOW = 16 << 20;              // bytes of a source mapped at once
constexpr size_t MAPPED_WRITE = 1 << 20;             // bytes written from a mapping at once
constexpr size_t XA_SUBHEADER = 8;                   // file, channel, submode, coding; twice
constexpr uint8_t SUBMODE_DATA = 0x08;
constexpr uint8_t SUBMODE_LAST = 0x89;  // end of file, data, end of record
constexpr size_t XA_SUBMODE_OFFSETS[] = {2, 6};

enum class kernel_mode { copy_range, send_file, off };

uint64_t round_to_sectors(int64_t bytes) {
    if (bytes <= 0) return 0;
    return round_up_to_sector(static_cast<uint64_t>(bytes));
}

// Errors that say the kernel cannot copy between these two files at all.
bool copy_unsupported(int code) {
    return code == ENOSYS || code == EXDEV || code == EOPNOTSUPP || code == EINVAL ||
           code == EBADF || code == ETXTBSY;
}
// Of those, the ones that hold for every later file as well.
bool copy_never_works(int code) {
    return code == ENOSYS || code == EXDEV || code == EOPNOTSUPP;
}

struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0) close(fd);
    }
};

// Position of one file's copy: `pos` bytes of the file's sectors are in the
// output, `accounted` of them (whole chunks, or the file's end) are counted.
struct file_copy {
    const std::string& path;
    int in;
    uint64_t total;  // byte_size rounded up to whole sectors
    uint64_t pos = 0;
    uint64_t accounted = 0;

    uint64_t chunk_end(uint64_t chunk) const {
        return std::min<uint64_t>(chunk + COPY_CHUNK, total);
    }
};

// Reads up to `want` bytes; a short count means the end of the source or an
// error, whose code goes to `error`.
size_t read_fully(int in, uint8_t* p, size_t want, int& error) {
    size_t got = 0;
    while (got < want) {
        ssize_t r = read(in, p + got, want - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = errno;
            break;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

}  // namespace

struct output_sink::impl {
    const settings& opts;
    layout_counters& counters;
    FILE* stream;
    std::string name;
    uint64_t threshold;

    int fd = -1;
    bool own_fd = false;  // a split piece opened here
    int pieces = 0;
    uint64_t piece_bytes = 0;
    std::vector<std::pair<std::string, std::string>> piece_names;  // temporary, final

    io_bytes buffer = io_bytes(OUTPUT_BUFFER);
    size_t used = 0;
    io_bytes stage;

    bool regular_output = false;
    bool kernel_allowed = true;
    uint64_t kernel_min_bytes = KERNEL_COPY_MIN_BYTES;
    kernel_mode mode = kernel_mode::copy_range;

    // The request in progress, named when a write fails.
    size_t request_item = SECTOR_SIZE;
    size_t request_items = 0;

    impl(const settings& o, layout_counters& c, FILE* s, std::string n, uint64_t t)
        : opts(o), counters(c), stream(s), name(std::move(n)), threshold(t) {}

    bool xa() const { return opts.sectors == sector_type::xa1; }
    size_t unit() const { return xa() ? SECTOR_SIZE + XA_SUBHEADER : SECTOR_SIZE; }

    [[noreturn]] void write_failed() {
        fatal_sys("cannot fwrite %d*%d\n", static_cast<int>(request_item),
                  static_cast<int>(request_items));
    }

    void write_raw(const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t r = ::write(fd, p, n);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) errno = EIO;
                write_failed();
            }
            p += r;
            n -= static_cast<size_t>(r);
        }
    }

    void flush() {
        if (used == 0) return;
        size_t n = used;
        used = 0;
        write_raw(buffer.data(), n);
    }

    void append(const uint8_t* p, size_t n) {
        piece_bytes += n;
        if (used + n > buffer.size()) flush();
        if (n >= buffer.size()) {
            write_raw(p, n);
            return;
        }
        memcpy(buffer.data() + used, p, n);
        used += n;
    }

    // Each piece is written under a temporary name beside its own, and all
    // take their names when the image is complete (see finish).
    void open_piece() {
        flush();
        if (own_fd && close(fd) != 0) write_failed();
        own_fd = false;
        std::string piece = format_string("%s_%02d", name.c_str(), pieces);
        std::string temp;
        fd = create_temporary_output(piece, temp);
        if (fd < 0) fatal_sys("Cannot open '%s'.\n", piece.c_str());
        piece_names.emplace_back(std::move(temp), std::move(piece));
        own_fd = true;
        ++pieces;
        piece_bytes = 0;
    }

    // Split output: the first write opens the first piece; later writes
    // start a new piece once the current one is full.
    void check_piece() {
        if (!opts.split_output) return;
        if (pieces == 0 || piece_bytes >= threshold) open_piece();
    }

    // The complete pieces take their names, and no file remains under the
    // output's own name.
    void name_pieces() {
        if (own_fd && close(fd) != 0) write_failed();
        own_fd = false;
        fd = -1;
        for (const auto& [temp, piece] : piece_names)
            if (!install_temporary_output(temp, piece))
                fatal_sys("cannot rename the image piece to '%s'\n", piece.c_str());
        piece_names.clear();
        struct stat st;
        if (lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(name.c_str());
    }

    void write_framed(const uint8_t* p, size_t bytes, bool last) {
        if (bytes % SECTOR_SIZE != 0)
            fatal("Trying to write %d bytes (not a multiple of 2048).\n", static_cast<int>(bytes));
        size_t sectors = bytes / SECTOR_SIZE;
        for (size_t i = 0; i < sectors; ++i) {
            uint8_t header[XA_SUBHEADER] = {};
            uint8_t submode = (last && i + 1 == sectors) ? SUBMODE_LAST : SUBMODE_DATA;
            for (size_t off : XA_SUBMODE_OFFSETS) header[off] = submode;
            append(header, sizeof header);
            append(p + i * SECTOR_SIZE, SECTOR_SIZE);
        }
    }

    void write_sectors(const void* data, size_t item_size, size_t items, bool last) {
        request_item = item_size;
        request_items = items;
        check_piece();
        const uint8_t* p = static_cast<const uint8_t*>(data);
        size_t bytes = item_size * items;
        if (xa())
            write_framed(p, bytes, last);
        else
            append(p, bytes);
    }

    bool kernel_copy_possible() const {
        return kernel_allowed && mode != kernel_mode::off && regular_output && !xa() &&
               !opts.split_output;
    }

    // One chunk of file data is in the output: account its sectors and
    // report progress when the count passes a multiple of the interval.
    void chunk_done(uint32_t sectors, time_t start_time) {
        counters.sectors_written += sectors;
        if (opts.verbose < 1 || counters.next_free_sector == 0) return;
        uint32_t interval = opts.gui ? 500 : 5000;
        if (counters.sectors_written % interval >= sectors) return;
        double fraction = static_cast<double>(counters.sectors_written) / counters.next_free_sector;
        time_t now = time(nullptr);
        time_t end = start_time + static_cast<time_t>((now - start_time) / fraction);
        const char* text = ctime(&end);
        plain_message("%6.2f%% done, estimate finish %s", 100.0 * fraction, text ? text : "\n");
        flush_messages();
    }

    void account_chunks(file_copy& c, uint64_t upto, time_t start);
    bool pages_line_up(int64_t data_offset);
    void kernel_copy(file_copy& c, time_t start);
    void mapped_copy(file_copy& c, int64_t data_offset, time_t start);
    void emit_stage(file_copy& c, const uint8_t* data, uint64_t upto, time_t start);
    void take_in_buffer(file_copy& c, uint64_t upto, time_t start);
    void buffered_copy(file_copy& c, time_t start);
};

void output_sink::impl::account_chunks(file_copy& c, uint64_t upto, time_t start) {
    while (c.accounted < c.total && c.chunk_end(c.accounted) <= upto) {
        uint64_t end = c.chunk_end(c.accounted);
        chunk_done(static_cast<uint32_t>((end - c.accounted) / SECTOR_SIZE), start);
        c.accounted = end;
    }
}

// Copies as much as the kernel will, asking for the rest of the file (up to
// KERNEL_STEP) in one request and accounting what each request returns;
// stops at the source's end, at the file's length, or at an error, which the
// buffered copy then meets again and reports with the message of the failing
// side.
void output_sink::impl::kernel_copy(file_copy& c, time_t start) {
    flush();
    kernel_mode m = mode;
    while (c.pos < c.total) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(c.total - c.pos, KERNEL_STEP));
        ssize_t r = m == kernel_mode::copy_range ? copy_file_range(c.in, nullptr, fd, nullptr, n, 0)
                                                 : sendfile(fd, c.in, nullptr, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (c.pos != 0 || !copy_unsupported(errno)) return;
            if (m == kernel_mode::copy_range) {
                if (copy_never_works(errno)) mode = kernel_mode::send_file;
                m = kernel_mode::send_file;
                continue;
            }
            if (copy_never_works(errno)) mode = kernel_mode::off;
            return;
        }
        if (r == 0) return;
        c.pos += static_cast<uint64_t>(r);
        piece_bytes += static_cast<uint64_t>(r);
        account_chunks(c, c.pos, start);
    }
}

// Whether the source's bytes land at the same place within a page of the
// output as they have in the source. Where they do not, the kernel's copy
// has to shift every page by part of a page, which costs it more than
// writing from a mapping of the source.
bool output_sink::impl::pages_line_up(int64_t data_offset) {
    flush();
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return true;
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return (static_cast<uint64_t>(at) - static_cast<uint64_t>(data_offset)) % page == 0;
}

// Writes the file from a read-only mapping of it, a window at a time,
// accounting what each write returns. The window's pages are mapped when it
// is made: faulting them in one by one during the writes costs more than
// the copy where the file's pages are small (a file just written). The
// program never touches the mapped bytes itself, so a source that shrinks
// or fails under the mapping makes a write come back short or with EFAULT
// instead of raising a signal; the copy then stops, and the buffered copy
// goes on from where it stopped and meets the problem again with the
// message of the failing side.
void output_sink::impl::mapped_copy(file_copy& c, int64_t data_offset, time_t start) {
    flush();
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    bool stopped = false;
    while (c.pos < c.total && !stopped) {
        uint64_t from = static_cast<uint64_t>(data_offset) + c.pos;
        uint64_t lead = from % page;
        size_t length = static_cast<size_t>(std::min<uint64_t>(c.total - c.pos + lead, MAP_WINDOW));
        void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, c.in,
                         static_cast<off_t>(from - lead));
        if (map == MAP_FAILED) break;
        const uint8_t* p = static_cast<const uint8_t*>(map) + lead;
        size_t left = length - lead;
        while (left > 0) {
            ssize_t r = ::write(fd, p, std::min(left, MAPPED_WRITE));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                stopped = true;
                break;
            }
            p += r;
            left -= static_cast<size_t>(r);
            c.pos += static_cast<uint64_t>(r);
            piece_bytes += static_cast<uint64_t>(r);
            account_chunks(c, c.pos, start);
        }
        munmap(map, length);
    }
    if (c.pos < c.total &&
        lseek(c.in, static_cast<off_t>(data_offset) + static_cast<off_t>(c.pos), SEEK_SET) < 0)
        fatal_sys("cannot read from '%s'\n", c.path.c_str());
}

// Sends [c.pos, upto) from the staging buffer (which starts at c.pos) and
// accounts the chunks it completes. Framed or split output goes chunk by
// chunk, so that every chunk is one write with its own piece check and the
// file's last sector is marked.
void output_sink::impl::emit_stage(file_copy& c, const uint8_t* data, uint64_t upto, time_t start) {
    if (xa() || opts.split_output) {
        while (c.accounted < upto) {
            uint64_t end = c.chunk_end(c.accounted);
            size_t sectors = static_cast<size_t>((end - c.accounted) / SECTOR_SIZE);
            write_sectors(data + (c.accounted - c.pos), SECTOR_SIZE, sectors, end == c.total);
            chunk_done(static_cast<uint32_t>(sectors), start);
            c.accounted = end;
        }
    } else {
        if (upto > c.pos) write_sectors(data, 1, static_cast<size_t>(upto - c.pos), false);
        account_chunks(c, upto, start);
    }
    c.pos = upto;
}

// Counts [c.pos, upto), read into the output buffer at `used`, as written:
// what write_sectors would do with the same bytes, without the copy.
void output_sink::impl::take_in_buffer(file_copy& c, uint64_t upto, time_t start) {
    size_t n = static_cast<size_t>(upto - c.pos);
    if (n > 0) {
        request_item = 1;
        request_items = n;
    }
    used += n;
    piece_bytes += n;
    account_chunks(c, upto, start);
    c.pos = upto;
}

void output_sink::impl::buffered_copy(file_copy& c, time_t start) {
    while (c.accounted < c.total) {
        uint64_t block_end = std::min<uint64_t>(c.total, c.accounted + STAGE_BYTES);
        size_t want = static_cast<size_t>(block_end - c.pos);
        // Plain output with room left in the output buffer: the data is read
        // straight into it, where the staging buffer would only be copied.
        bool direct = !xa() && !opts.split_output && used + want <= buffer.size();
        if (!direct && stage.empty()) stage.resize(STAGE_BYTES);
        uint8_t* data = direct ? buffer.data() + used : stage.data();
        int error = 0;
        size_t got = read_fully(c.in, data, want, error);
        // A read error ends the run wherever it happens, even after part of
        // a chunk was read: the file's bytes would be lost without a word.
        if (error != 0) {
            errno = error;
            fatal_sys("cannot read from '%s'\n", c.path.c_str());
        }
        memset(data + got, 0, want - got);
        uint64_t data_end = c.pos + got;
        // At the source's end, the first chunk for which nothing at all
        // could be read ends the run (the file has shrunk to nothing there);
        // a chunk that got some bytes is completed with zeros.
        uint64_t failed = block_end;
        for (uint64_t chunk = c.accounted; chunk < block_end; chunk += COPY_CHUNK) {
            if (chunk >= data_end) {
                failed = chunk;
                break;
            }
        }
        if (direct)
            take_in_buffer(c, failed, start);
        else
            emit_stage(c, stage.data(), failed, start);
        if (failed < block_end) fatal("cannot read from '%s'\n", c.path.c_str());
    }
}

output_sink::output_sink(const settings& opts, layout_counters& counters, FILE* stream,
                         std::string name, uint64_t split_threshold) {
    if (opts.split_output && name.empty())
        fatal(
            "-split-output needs an image file named with -o: standard output cannot be "
            "split.\n");
    d = std::make_unique<impl>(opts, counters, stream, std::move(name), split_threshold);
    fflush(stream);
    d->fd = fileno(stream);
    struct stat st;
    if (d->fd >= 0 && fstat(d->fd, &st) == 0) {
        d->regular_output = S_ISREG(st.st_mode);
        // A reader that goes away must end the run with "cannot fwrite" and
        // EPIPE, not kill the program silently.
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) signal(SIGPIPE, SIG_IGN);
    }
    int flags = d->fd >= 0 ? fcntl(d->fd, F_GETFL) : -1;
    if (flags < 0 || (flags & O_APPEND)) d->regular_output = false;
}

output_sink::~output_sink() {
    // Best effort only: a failed write has already been reported, and a
    // destructor must not raise a second one.
    if (d->used > 0 && d->fd >= 0) {
        const uint8_t* p = d->buffer.data();
        size_t n = d->used;
        while (n > 0) {
            ssize_t r = ::write(d->fd, p, n);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            p += r;
            n -= static_cast<size_t>(r);
        }
    }
    if (d->own_fd) close(d->fd);
}

void output_sink::write_sectors(const void* buffer, size_t item_size, size_t items, bool last) {
    d->write_sectors(buffer, item_size, items, last);
}

void output_sink::write_zero_sectors(uint32_t n) {
    static const uint8_t zeros[COPY_CHUNK] = {};
    while (n > 0) {
        uint32_t k = std::min<uint32_t>(n, COPY_CHUNK / SECTOR_SIZE);
        d->write_sectors(zeros, SECTOR_SIZE, k, false);
        d->counters.sectors_written += k;
        n -= k;
    }
}

void output_sink::write_bytes_padded(const void* data, size_t bytes, bool last) {
    size_t sectors = sectors_for(bytes);
    if (sectors == 0) return;
    if (bytes % SECTOR_SIZE == 0) {
        d->write_sectors(data, SECTOR_SIZE, sectors, last);
    } else {
        std::vector<uint8_t> padded(sectors * SECTOR_SIZE, 0);
        memcpy(padded.data(), data, bytes);
        d->write_sectors(padded.data(), SECTOR_SIZE, sectors, last);
    }
    d->counters.sectors_written += static_cast<uint32_t>(sectors);
}

namespace {

// Opens a source for copy_file. Something else than the file scanned (a
// symbolic link, a FIFO, a device, another file) that has taken its place
// since the scan is never read: its data would go into the image under the
// scanned file's name.
int open_for_copy(const std::string& source_path, const scanned_file* scanned,
                  struct stat& before) {
    if (!scanned) {
        int fd = open_source(source_path);
        if (fd < 0) fatal_sys("cannot open '%s'\n", source_path.c_str());
        if (!is_regular_file(fd)) {
            close(fd);
            fatal("cannot read from '%s'\n", source_path.c_str());
        }
        return fd;
    }
    int fd = -1;
    switch (open_scanned_source(source_path, *scanned, fd, before)) {
        case scanned_open::ok: break;
        case scanned_open::failed: fatal_sys("cannot open '%s'\n", source_path.c_str());
        case scanned_open::replaced:
            fatal("cannot read from '%s': it is not the file scanned (replaced since the scan)\n",
                  source_path.c_str());
    }
    return fd;
}

}  // namespace

unsigned output_sink::copy_file(const std::string& source_path, int64_t byte_size,
                                int64_t data_offset, const scanned_file* scanned) {
    struct stat before;
    fd_guard in{open_for_copy(source_path, scanned, before)};
    if (data_offset != 0 && lseek(in.fd, data_offset, SEEK_SET) < 0)
        fatal_sys("cannot read from '%s'\n", source_path.c_str());
    file_copy c{source_path, in.fd, round_to_sectors(byte_size)};
    if (c.total != 0) {
        // Small files go through the buffer, where many of them make one large
        // write; the kernel copy pays off once a file spans several buffers.
        if (c.total >= d->kernel_min_bytes && d->kernel_copy_possible()) {
            // Where the source's pages do not line up with the image's, the
            // kernel's copy shifts every page by part of a page and is the
            // slowest way, cold or cached. A file in the page cache is then
            // written from a mapping of it; one that is not goes through the
            // buffer, whose large sequential reads the kernel reads ahead of,
            // where a mapping filled window by window would wait for the disk.
            if (d->pages_line_up(data_offset))
                d->kernel_copy(c, start_time);
            else if (range_cached(in.fd, data_offset, byte_size))
                d->mapped_copy(c, data_offset, start_time);
        }
        d->buffered_copy(c, start_time);
    }
    struct stat after;
    if (!scanned || fstat(in.fd, &after) != 0) return 0;
    return source_changes(*scanned, before, after);
}

void output_sink::copy_read_ahead(const io_bytes& data) {
    static const std::string none;
    file_copy c{none, -1, data.size()};
    if (c.total == 0) return;
    d->emit_stage(c, data.data(), c.total, start_time);
}

bool read_source_ahead(const std::string& source_path, int64_t data_offset, uint64_t bytes,
                       io_bytes& data, const scanned_file* scanned) {
    // A FIFO or a device, or anything else than the file scanned, is left
    // to the writer, which refuses it.
    struct stat before;
    fd_guard in{-1};
    if (!scanned)
        in.fd = open_regular_source(source_path);
    else if (open_scanned_source(source_path, *scanned, in.fd, before) != scanned_open::ok)
        return false;
    if (in.fd < 0) return false;
    if (data_offset != 0 && lseek(in.fd, data_offset, SEEK_SET) < 0) return false;
    data.assign(static_cast<size_t>(bytes), 0);
    int error = 0;
    size_t got = read_fully(in.fd, data.data(), data.size(), error);
    // copy_file ends the run at an error, or at a chunk of the file's
    // sectors of which nothing could be read.
    if (error != 0) return false;
    if (bytes != 0 && got <= (bytes - 1) / COPY_CHUNK * COPY_CHUNK) return false;
    // A file that changed is copied again by the writer, which reports it.
    struct stat after;
    return !scanned || (fstat(in.fd, &after) == 0 && source_changes(*scanned, before, after) == 0);
}

void output_sink::finish() {
    d->request_item = d->unit();
    d->request_items = d->used / d->unit();
    d->flush();
    if (fflush(d->stream) != 0 || ferror(d->stream)) d->write_failed();
    if (d->opts.split_output && !d->piece_names.empty()) d->name_pieces();
}

void output_sink::allow_kernel_copy(bool on) {
    d->kernel_allowed = on;
}

void output_sink::kernel_copy_from(uint64_t bytes) {
    d->kernel_min_bytes = bytes;
}

bool output_sink::kernel_copy_possible() const {
    return d->kernel_copy_possible();
}

}  // namespace dp
