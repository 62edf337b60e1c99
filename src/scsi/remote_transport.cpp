/*
 * Turns drive operations into text requests on one stream socket and reads the reply to one before
 * the next goes out. request() pairs write_all with read_status for the short operations, while
 * send() writes its lines, CDB and data itself and reads a longer reply. Replies pass through a
 * small buffer that may hold bytes beyond the current line, so read_line and read_exact share its
 * position and a reply must be consumed exactly. A broken stream ends in lost(), which closes the
 * socket, and later requests fail with EIO. open() comes first: it connects unless a socket was
 * handed in, and sets the flag descriptor() needs.
 */
#include "scsi/remote_transport.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.hpp"

namespace dp {

namespace {

constexpr size_t RECEIVE_BUFFER = 128;
constexpr size_t LINE_MAX_CHARS = 80;
constexpr size_t DISCARD_PIECE = 512;
// Requests up to this size go out in one write, data included.
constexpr size_t SEND_BLOCK = 1600;
// Limits the text after the first colon, so host part and server device share these 128
// characters.
constexpr size_t HOST_PART_MAX = 128;
// Socket buffers are made this much larger than the transfer size.
constexpr int SOCKET_BUFFER_SLACK = 1024;
constexpr int SOCKET_BUFFER_STEP = 512;

constexpr int MAX_BUS = 15, MAX_TARGET = 15, MAX_LUN = 7;

// A write to a server that went away fails instead of ending the program.
void broken_pipe(int) {
    if (errno == 0) errno = EIO;
}

class remote_transport final : public scsi_transport {
   public:
    // A socket of 0 or more marks the object as preconnected, and open() then starts no remote
    // shell.
    explicit remote_transport(int socket = -1) : sock_(socket), preconnected_(socket >= 0) {}
    ~remote_transport() override {
        // Closes without sending "C"; the orderly end of a session is close().
        if (sock_ >= 0) ::close(sock_);
    }

    int send(scsi_handle& h) override;
    const char* version(scsi_handle&, int) override { return "remote line protocol client"; }
    void help(FILE* out) override {
        fprintf(out,
                "REMOTE:[user@]host:bus,target,lun  a drive of another host, through "
                "the remote shell ($RSH, rsh) and its drive server ($DRIVESRV)\n");
    }
    int open(scsi_handle& h, const std::string& device) override;
    int close(scsi_handle& h) override;
    long max_transfer(scsi_handle& h, long wanted) override;
    uint8_t* get_buffer(scsi_handle& h, long size) override;
    void release_buffer(scsi_handle& h) override;
    // Answered from the limits alone, without asking the server whether the bus exists.
    int bus_present(scsi_handle&, int bus) override { return bus >= 0 && bus <= MAX_BUS; }
    int descriptor(scsi_handle& h, int bus, int target, int lun) override;
    int initiator_id(scsi_handle&) override { return -1; }
    int is_atapi(scsi_handle&) override { return 0; }
    int reset(scsi_handle&, int) override {
        errno = EINVAL;
        return -1;
    }

   private:
    // Ends the connection after a stream or protocol failure and gives -1, with errno kept for the
    // caller.
    int lost();
    bool write_all(const void* data, size_t size);
    bool read_line(char* line);
    bool read_exact(uint8_t* data, size_t size);
    bool discard(size_t size);
    bool read_number(long long& value);
    // The status line: true with the result for "A"; false for "E", "F",
    // a broken connection or a protocol error, with errno set.
    bool read_status(scsi_handle& h, long long& result);
    // A request line and its status.
    bool request(scsi_handle& h, const std::string& text, long long& result);
    void size_socket_buffer(int option, long granted, int& reached);

    int sock_ = -1;
    bool preconnected_ = false;
    char receive_[RECEIVE_BUFFER] = {};
    // The unread part of receive_: receive_left_ bytes starting at receive_pos_.
    size_t receive_pos_ = 0, receive_left_ = 0;
    // True once the whole reply to the open request has been read; descriptor() refuses to work
    // before that, and close() sends "C" only then.
    bool opened_ = false;
    int send_size_ = 0, receive_size_ = 0;
    page_buffer buffer_;
};

int remote_transport::lost() {
    // End of stream makes read return 0 without setting errno, so a zero is replaced here to give
    // the caller a reason.
    if (errno == 0) errno = EIO;
    int saved = errno;
    if (sock_ >= 0) ::close(sock_);
    sock_ = -1;
    opened_ = false;
    // Bytes left over from the dead connection must not be taken for the start of a later reply.
    receive_left_ = 0;
    errno = saved;
    return -1;
}

// A stream socket may accept only part of the data, so the loop goes on from the first unsent
// byte; an interrupted write is repeated.
bool remote_transport::write_all(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(sock_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            lost();
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool remote_transport::read_exact(uint8_t* data, size_t size) {
    // Bytes that read_line already pulled in come first, and the rest is read straight into
    // `data`. With 18 wanted and 5 left in the buffer, 5 are copied and 13 read from the socket.
    size_t take = size < receive_left_ ? size : receive_left_;
    memcpy(data, receive_ + receive_pos_, take);
    receive_pos_ += take;
    receive_left_ -= take;
    size_t done = take;
    while (done < size) {
        ssize_t n = ::read(sock_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            lost();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads and drops bytes the caller has no room for, which keeps the stream in step with the
// protocol. For 1300 bytes the pieces are 512, 512 and 276.
bool remote_transport::discard(size_t size) {
    uint8_t piece[DISCARD_PIECE];
    while (size > 0) {
        size_t n = size < sizeof piece ? size : sizeof piece;
        if (!read_exact(piece, n)) return false;
        size -= n;
    }
    return true;
}

// A line of at most LINE_MAX_CHARS characters through the receive buffer;
// `line` holds LINE_MAX_CHARS + 1 bytes.
bool remote_transport::read_line(char* line) {
    size_t length = 0;
    for (;;) {
        if (receive_left_ == 0) {
            // Takes whatever has arrived, which can include the next lines or binary bytes after
            // them; these stay buffered for the following call.
            ssize_t n = ::read(sock_, receive_, sizeof receive_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                lost();
                return false;
            }
            receive_pos_ = 0;
            receive_left_ = static_cast<size_t>(n);
        }
        char c = receive_[receive_pos_++];
        --receive_left_;
        if (c == '\n') {
            line[length] = '\0';
            return true;
        }
        // Tested after the newline check, so a line of exactly 80 characters passes and the 81st
        // character drops the connection.
        if (length == LINE_MAX_CHARS) {
            errno = EIO;
            lost();
            return false;
        }
        line[length++] = c;
    }
}

// Numbers from the server are held to the range of int.
long long wire_number(const char* text) {
    // Text without leading digits gives 0, and 3000000000 becomes 2147483647, so the later casts
    // to int keep the value.
    long long value = strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < -INT_MAX) return -INT_MAX;
    return value;
}

bool remote_transport::read_number(long long& value) {
    char line[LINE_MAX_CHARS + 1];
    if (!read_line(line)) return false;
    value = wire_number(line);
    return true;
}

// `result` is written only for "A". For a reported failure the server's error text replaces the
// one in `h`, and the reply is read to its end so that the next request finds its own status line.
bool remote_transport::read_status(scsi_handle& h, long long& result) {
    char line[LINE_MAX_CHARS + 1];
    if (sock_ < 0) {
        errno = EIO;
        return false;
    }
    if (!read_line(line)) return false;
    long long number = wire_number(line + 1);
    if (line[0] == 'A') {
        result = number;
        return true;
    }
    if (line[0] != 'E' && line[0] != 'F') {
        errno = EIO;
        lost();
        return false;
    }
    char message[LINE_MAX_CHARS + 1];
    long long count = 0;
    // The message line is read only to get past it; the text kept for the caller is the counted
    // block that follows.
    if (!read_line(message) || !read_number(count)) return false;
    if (count < 0) count = 0;
    h.clear_error();
    size_t keep = static_cast<size_t>(count);
    if (keep > SCSI_ERROR_TEXT_SIZE - 1) keep = SCSI_ERROR_TEXT_SIZE - 1;
    uint8_t text[SCSI_ERROR_TEXT_SIZE];
    if (!read_exact(text, keep) || !discard(static_cast<size_t>(count) - keep)) return false;
    h.append_error_bytes(reinterpret_cast<const char*>(text), keep);
    errno = static_cast<int>(number);
    if (line[0] == 'F') lost();
    // Set again after lost(), so that the caller sees the server's number.
    errno = static_cast<int>(number);
    return false;
}

// One request, one status line. Lines that follow an "A" status are left for the caller to read,
// as open() does.
bool remote_transport::request(scsi_handle& h, const std::string& text, long long& result) {
    if (sock_ < 0) {
        errno = EIO;
        return false;
    }
    return write_all(text.data(), text.size()) && read_status(h, result);
}

// Gives 1 when the drive is open, 0 when the server refused but the connection still stands, and
// -1 for bad arguments or a lost connection.
int remote_transport::open(scsi_handle& h, const std::string& device) {
    // Only the upper limits are tested, so negative numbers pass; a successful open overwrites all
    // three with the server's values.
    if (h.bus > MAX_BUS || h.target > MAX_TARGET || h.lun > MAX_LUN) {
        errno = EINVAL;
        h.set_error("Illegal value for busno, target or lun '%d,%d,%d'", h.bus, h.target, h.lun);
        return -1;
    }
    size_t colon = device.find(':');
    if (device.compare(0, 6, "REMOTE") != 0 || colon == std::string::npos) {
        errno = EINVAL;
        h.set_error("Illegal remote device syntax");
        return -1;
    }
    std::string rest = device.substr(colon + 1, HOST_PART_MAX);
    // For "REMOTE:user@host:1,2,0" the host part is "user@host" and the server device "1,2,0".
    // Without a second colon the whole rest is the host part and the device is empty.
    size_t second = rest.find(':');
    std::string host_part = rest.substr(0, second);
    std::string server_device = second == std::string::npos ? "" : rest.substr(second + 1);
    if (!preconnected_) {
        struct sigaction action = {};
        // A handler is reset to the default when the child executes the remote shell, whereas an
        // ignored signal would stay ignored there.
        action.sa_handler = broken_pipe;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
        receive_left_ = 0;
        sock_ = remote_shell_connect(host_part);
        if (sock_ < 0) {
            if (errno == 0) errno = EIO;
            h.set_error("Cannot get connection to remote host");
            return -1;
        }
    }
    long long ignored = 0;
    if (!request(h, "O" + server_device + "\n", ignored)) return sock_ < 0 ? -1 : 0;
    // The reply has four lines, so the channel must be read to reach the target, though it is not
    // stored in `h`.
    long long bus = 0, channel = 0, target = 0, lun = 0;
    if (!read_number(bus) || !read_number(channel) || !read_number(target) || !read_number(lun))
        return -1;
    h.bus = static_cast<int>(bus);
    h.target = static_cast<int>(target);
    h.lun = static_cast<int>(lun);
    opened_ = true;
    return 1;
}

// The reply to "C" is awaited but its outcome is ignored, and closing twice does no harm because
// the second call finds no socket.
int remote_transport::close(scsi_handle& h) {
    if (sock_ < 0) return 0;
    if (opened_) {
        long long ignored = 0;
        if (write_all("C\n", 2)) read_status(h, ignored);
    }
    // Tested again because the exchange above may already have closed the socket through lost().
    if (sock_ >= 0) ::close(sock_);
    sock_ = -1;
    opened_ = false;
    return 0;
}

long remote_transport::max_transfer(scsi_handle& h, long wanted) {
    long long result = 0;
    if (!request(h, format_string("D%ld\n", wanted), result)) return -1;
    return static_cast<long>(result);
}

void remote_transport::size_socket_buffer(int option, long granted, int& reached) {
    int current = 0;
    socklen_t length = sizeof current;
    if (getsockopt(sock_, SOL_SOCKET, option, &current, &length) != 0) return;
    // A grant of 64512 bytes asks for 65536. A buffer already that large is left alone; otherwise
    // the request shrinks by 512 until the system accepts it or it is down to 512 or less.
    long wanted = granted + SOCKET_BUFFER_SLACK;
    if (wanted > INT_MAX) wanted = INT_MAX;
    if (current >= wanted) {
        reached = current;
        return;
    }
    int size = static_cast<int>(wanted);
    while (setsockopt(sock_, SOL_SOCKET, option, &size, sizeof size) != 0 &&
           size > SOCKET_BUFFER_STEP)
        size -= SOCKET_BUFFER_STEP;
    reached = size;
}

// The server reserves its buffer first, then the local block is allocated with the size asked for,
// while the socket buffers follow the size granted.
uint8_t* remote_transport::get_buffer(scsi_handle& h, long size) {
    long long granted = 0;
    if (size <= 0 || !request(h, format_string("M%ld\n", size), granted)) return nullptr;
    size_socket_buffer(SO_SNDBUF, static_cast<long>(granted), send_size_);
    size_socket_buffer(SO_RCVBUF, static_cast<long>(granted), receive_size_);
    uint8_t* block = buffer_.allocate(size);
    if (!block) {
        // Without a local block the server's buffer would stay reserved, so it is given back;
        // errno is set afterwards because the request can change it.
        long long ignored = 0;
        request(h, "F\n", ignored);
        errno = ENOMEM;
    }
    return block;
}

void remote_transport::release_buffer(scsi_handle& h) {
    // Without this test an "F" would go out for a buffer that was never obtained. The local memory
    // is freed first, so a dead connection does not keep it.
    if (buffer_.empty()) return;
    buffer_.release();
    long long ignored = 0;
    if (sock_ >= 0) request(h, "F\n", ignored);
}

int remote_transport::descriptor(scsi_handle& h, int bus, int target, int lun) {
    if (sock_ < 0 || !opened_ || bus < 0 || bus > MAX_BUS || target < 0 || target > MAX_TARGET ||
        lun < 0 || lun > MAX_LUN)
        return -1;
    long long result = 0;
    // The second line is the channel, fixed at 0: bus 1, target 2, lun 0 goes out as the lines
    // "T1", "0", "2", "0".
    if (!request(h, format_string("T%d\n0\n%d\n%d\n", bus, target, lun), result)) return -1;
    return static_cast<int>(result);
}

// A return of 0 means the exchange was completed, not that the command succeeded: that is told by
// error_class, status and sense. -1 means that no full reply was obtained.
int remote_transport::send(scsi_handle& h) {
    scsi_command& c = h.command;
    if (sock_ < 0) {
        errno = EIO;
        return -1;
    }
    // No target has been set, so the command is marked fatal without a request to the server.
    if (h.fd < 0) {
        c.error_class = SCSI_CLASS_FATAL;
        return 0;
    }
    int32_t size = c.size > 0 ? c.size : 0;
    bool to_host = c.flags & SCSI_FLAG_TO_HOST;
    bool sends_data = !to_host && size > 0;
    std::string block = format_string("S%d\n%d\n%d\n%d\n%d\n", size, c.flags, c.cdb_length,
                                      c.sense_length, c.timeout);
    block.append(reinterpret_cast<const char*>(c.cdb), static_cast<size_t>(c.cdb_length));
    // With 16 bytes of lines and a 10-byte CDB, 512 data bytes make 538 and join the block; 2048
    // would exceed 1600 and go out in a second write.
    bool data_inline = sends_data && block.size() + static_cast<size_t>(size) <= SEND_BLOCK;
    if (data_inline) block.append(reinterpret_cast<const char*>(c.data), static_cast<size_t>(size));
    if (!write_all(block.data(), block.size())) return -1;
    if (sends_data && !data_inline && !write_all(c.data, static_cast<size_t>(size))) return -1;

    long long moved = 0;
    if (!read_status(h, moved)) return -1;
    // Asking for 2048 and moving 512 leaves 1536. The difference is taken in long long and then
    // clamped, as a large negative `moved` would overflow an int.
    long long resid = size - moved;
    c.resid = static_cast<int>(resid < -INT_MAX ? -INT_MAX : resid > INT_MAX ? INT_MAX : resid);
    long long error_class = 0, sys_errno = 0, status = 0, sense_count = 0;
    if (!read_number(error_class) || !read_number(sys_errno) || !read_number(status) ||
        !read_number(sense_count))
        return -1;
    c.error_class = static_cast<int>(error_class);
    c.sys_errno = static_cast<int>(sys_errno);
    c.status[0] = static_cast<uint8_t>(status);
    size_t count = sense_count > 0 ? static_cast<size_t>(sense_count) : 0;
    // The server's count is not relied on: what exceeds the sense array is read and dropped, since
    // the data bytes come right after it.
    size_t keep = count < SCSI_MAX_SENSE ? count : SCSI_MAX_SENSE;
    if (!read_exact(c.sense, keep) || !discard(count - keep)) return -1;
    c.sense_count = static_cast<int>(keep);
    if (to_host && moved > 0) {
        size_t announced = static_cast<size_t>(moved);
        // The caller's buffer holds `size` bytes, so a longer announcement is cut to that and the
        // surplus discarded.
        size_t take = announced < static_cast<size_t>(size) ? announced : static_cast<size_t>(size);
        if (!read_exact(c.data, take) || !discard(announced - take)) return -1;
    }
    return 0;
}

}  // namespace

std::unique_ptr<scsi_transport> make_remote_transport() {
    return std::make_unique<remote_transport>();
}

// The transport owns `socket` from here on and closes it in close(), on a lost connection or in
// its destructor.
std::unique_ptr<scsi_transport> make_remote_transport_on(int socket) {
    return std::make_unique<remote_transport>(socket);
}

}  // namespace dp
