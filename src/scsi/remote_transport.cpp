/*
 * Carries SCSI commands to a drive server on another host over one stream socket, with requests
 * and replies as text lines plus counted raw bytes. A call writes a request, reads the status line
 * and then takes in the rest of the reply, so the stream stands at the start of the next one. open
 * must come first, then descriptor, then send; close says goodbye if the open succeeded. Waits for
 * the server go through ready and are bounded by wait_ms_. A broken, silent or unintelligible
 * connection ends in lost, after which later operations fail without touching the socket.
 */
#include "scsi/remote_transport.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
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
constexpr size_t HOST_PART_MAX = 128;
// Socket buffers are made this much larger than the transfer size.
constexpr int SOCKET_BUFFER_SLACK = 1024;
// The step by which a refused socket buffer size is lowered before asking again.
constexpr int SOCKET_BUFFER_STEP = 512;

constexpr int MAX_BUS = 15, MAX_TARGET = 15, MAX_LUN = 7;

// A write to a server that went away fails instead of ending the program.
void broken_pipe(int) {
    if (errno == 0) errno = EIO;
}

long now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// "20 s", or "150 ms" for a wait that is no whole number of seconds.
std::string wait_text(int ms) {
    return ms % 1000 == 0 ? format_string("%d s", ms / 1000) : format_string("%d ms", ms);
}

// DRIVESRV_TIMEOUT: whole seconds, 1 to REPLY_WAIT_MAX; 0 when the text is
// anything else.
int wait_setting(const char* text) {
    // The limit is checked after each digit, so the sum cannot overflow however long the text is.
    // "12" goes 0, 1, 12; "", "0", "-5" and " 5" all give 0.
    long long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (*p - '0');
        if (value > REPLY_WAIT_MAX) return 0;
    }
    return static_cast<int>(value);
}

class remote_transport final : public scsi_transport {
   public:
    // A socket of 0 or above is an existing connection, which the object then owns; open skips the
    // remote shell for it. wait_ms is in milliseconds, and 0 leaves the choice to the environment
    // or the operation.
    explicit remote_transport(int socket = -1, int wait_ms = 0)
        : sock_(socket),
          preconnected_(socket >= 0),
          given_wait_ms_(wait_ms),
          fixed_wait_ms_(wait_ms) {}
    // Only the descriptor is given back here; the goodbye to the server is sent by close.
    ~remote_transport() override {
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
    // Answered from the range alone, without asking the server.
    int bus_present(scsi_handle&, int bus) override { return bus >= 0 && bus <= MAX_BUS; }
    int descriptor(scsi_handle& h, int bus, int target, int lun) override;
    int initiator_id(scsi_handle&) override { return -1; }
    int is_atapi(scsi_handle&) override { return 0; }
    // Refused locally; no request is sent.
    int reset(scsi_handle&, int) override {
        errno = EINVAL;
        return -1;
    }

   private:
    int lost();
    // An operation on a connection lost earlier: the reason it was lost
    // again, when it is known.
    bool gone(scsi_handle& h);
    // The wait for the server in the coming operation: `seconds` (at least
    // REQUEST_WAIT), unless a wait was given or set in the environment.
    void set_wait(long long seconds);
    // Waits until the connection can be read (POLLIN) or written (POLLOUT);
    // false when the connection was lost or the server was silent too long.
    bool ready(scsi_handle& h, short events);
    void timed_out(scsi_handle& h, bool reading);
    // The connection is given up for a reply the server must not send.
    bool protocol_error(scsi_handle& h, const std::string& text);
    bool write_all(scsi_handle& h, const void* data, size_t size);
    bool read_line(scsi_handle& h, char* line);
    bool read_exact(scsi_handle& h, uint8_t* data, size_t size);
    bool discard(scsi_handle& h, size_t size);
    bool read_number(scsi_handle& h, long long& value);
    // A count of bytes that follow: above INT_MAX is a protocol error, below
    // 0 counts as 0.
    bool read_count(scsi_handle& h, long long& count);
    // The status line: true with the result for "A"; false for "E", "F",
    // a broken connection or a protocol error, with errno set.
    bool read_status(scsi_handle& h, long long& result);
    // A request line and its status.
    bool request(scsi_handle& h, const std::string& text, long long& result,
                 int wait = REQUEST_WAIT);
    void size_socket_buffer(int option, long granted, int& reached);

    // -1 means there is no connection, and operations test for this before they write.
    int sock_ = -1;
    bool preconnected_ = false;
    std::string name_;  // the device name, for messages
    pid_t shell_ = -1;  // the remote shell's process, -1 when not known
    // Kept apart from fixed_wait_ms_ so that a new open starts from the constructor's value, not
    // from an earlier environment setting.
    int given_wait_ms_ = 0;
    int fixed_wait_ms_ = 0;  // given or from DRIVESRV_TIMEOUT; 0: none
    int wait_ms_ = REQUEST_WAIT * 1000;
    // Why the connection was lost, when this side knows more than errno.
    std::string lost_text_;
    // 0 means no reason was recorded; gone then reports EIO.
    int lost_errno_ = 0;
    // Filled by read_line, which may read past the end of its line. read_exact empties it before
    // turning to the socket, or bytes would be taken out of order.
    char receive_[RECEIVE_BUFFER] = {};
    size_t receive_pos_ = 0, receive_left_ = 0;
    // Set once the whole reply to the open request is in. descriptor refuses without it, and close
    // sends no goodbye.
    bool opened_ = false;
    int send_size_ = 0, receive_size_ = 0;
    // The local side of a transfer buffer; the server holds its own, obtained and released with
    // it.
    page_buffer buffer_;
};

// Safe to call twice, as sock_ is -1 after the first time. Unread bytes are dropped so that a
// later connection cannot take them for its reply. errno survives the close and is never 0 on
// return.
int remote_transport::lost() {
    if (errno == 0) errno = EIO;
    int saved = errno;
    if (sock_ >= 0) ::close(sock_);
    sock_ = -1;
    opened_ = false;
    receive_left_ = 0;
    errno = saved;
    return -1;
}

// With no recorded reason the handle's text is left as it is. Returns false so that callers can
// pass it straight on.
bool remote_transport::gone(scsi_handle& h) {
    if (!lost_text_.empty()) h.set_error("%s", lost_text_.c_str());
    errno = lost_errno_ ? lost_errno_ : EIO;
    return false;
}

// The value stays in force until the next call, so an operation must set its wait before its first
// byte is written.
void remote_transport::set_wait(long long seconds) {
    if (fixed_wait_ms_ > 0) {
        wait_ms_ = fixed_wait_ms_;
        return;
    }
    if (seconds < REQUEST_WAIT) seconds = REQUEST_WAIT;
    if (seconds > REPLY_WAIT_MAX) seconds = REPLY_WAIT_MAX;
    wait_ms_ = static_cast<int>(seconds * 1000);
}

bool remote_transport::ready(scsi_handle& h, short events) {
    // A fixed deadline keeps repeated signals from stretching the wait. It covers one call only:
    // each piece that arrives starts a new wait, so a slow but active transfer is not cut off.
    long deadline = now_ms() + wait_ms_;
    for (;;) {
        struct pollfd p = {sock_, events, 0};
        long left = deadline - now_ms();
        // A negative timeout would make poll wait without end, so a deadline already passed
        // becomes 0.
        int n = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        // poll also returns above 0 for a hangup or an error; the read or send that follows finds
        // out which.
        if (n > 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            lost();
            return false;
        }
        timed_out(h, events == POLLIN);
        return false;
    }
}

// The remote shell is ended with its server: a server that stopped
// answering would otherwise outlive this program.
void remote_transport::timed_out(scsi_handle& h, bool reading) {
    const char* drive = name_.empty() ? "REMOTE" : name_.c_str();
    std::string wait = wait_text(wait_ms_);
    lost_text_ =
        reading ? format_string("No reply from the drive server of %s for %s", drive, wait.c_str())
                : format_string("The drive server of %s took no request bytes for %s", drive,
                                wait.c_str());
    lost_errno_ = ETIMEDOUT;
    h.set_error("%s", lost_text_.c_str());
    // The check matters: kill with -1 would signal every process this user may signal. The id is
    // then forgotten so that it is not signalled again.
    if (shell_ > 0) kill(shell_, SIGTERM);
    shell_ = -1;
    // Set after the other calls, which may change errno, and before lost, which keeps a value that
    // is not 0.
    errno = ETIMEDOUT;
    lost();
}

// After such a reply the start of the next one is unknown, so the connection cannot be used
// further. Returns false for use in a return statement.
bool remote_transport::protocol_error(scsi_handle& h, const std::string& text) {
    const char* drive = name_.empty() ? "REMOTE" : name_.c_str();
    lost_text_ = format_string("The drive server of %s %s", drive, text.c_str());
    lost_errno_ = EPROTO;
    h.set_error("%s", lost_text_.c_str());
    errno = EPROTO;
    lost();
    return false;
}

bool remote_transport::write_all(scsi_handle& h, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (!ready(h, POLLOUT)) return false;
        // Without waiting: a blocking write of more than the socket takes
        // would wait for the server without a limit.
        ssize_t n = ::send(sock_, p, size, MSG_DONTWAIT);
        // The socket may take nothing after all; the loop then goes back to waiting.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            lost();
            return false;
        }
        // send may take only part of the data, and the rest goes round again with a wait of its
        // own.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Bytes left over by read_line come first. With 28 left and 32 wanted, 28 are copied and 4 read
// from the socket directly into `data`. Never more than `size` is asked for, so the following
// reply line stays unread.
bool remote_transport::read_exact(scsi_handle& h, uint8_t* data, size_t size) {
    size_t take = size < receive_left_ ? size : receive_left_;
    memcpy(data, receive_ + receive_pos_, take);
    receive_pos_ += take;
    receive_left_ -= take;
    size_t done = take;
    while (done < size) {
        if (!ready(h, POLLIN)) return false;
        ssize_t n = ::read(sock_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the stream: the server closed before the block was complete.
        if (n <= 0) {
            lost();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads past bytes that have no room, to keep the stream in step: 1300 bytes go as 512, 512 and
// 276.
bool remote_transport::discard(scsi_handle& h, size_t size) {
    uint8_t piece[DISCARD_PIECE];
    while (size > 0) {
        size_t n = size < sizeof piece ? size : sizeof piece;
        if (!read_exact(h, piece, n)) return false;
        size -= n;
    }
    return true;
}

// A line of at most LINE_MAX_CHARS characters through the receive buffer;
// `line` holds LINE_MAX_CHARS + 1 bytes.
bool remote_transport::read_line(scsi_handle& h, char* line) {
    size_t length = 0;
    for (;;) {
        if (receive_left_ == 0) {
            if (!ready(h, POLLIN)) return false;
            ssize_t n = ::read(sock_, receive_, sizeof receive_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                lost();
                return false;
            }
            // Only an empty buffer is refilled, so no unread byte is overwritten.
            receive_pos_ = 0;
            receive_left_ = static_cast<size_t>(n);
        }
        char c = receive_[receive_pos_++];
        --receive_left_;
        if (c == '\n') {
            line[length] = '\0';
            return true;
        }
        // Exactly 80 characters followed by a newline still pass; an 81st gives up the connection.
        if (length == LINE_MAX_CHARS) {
            errno = EIO;
            lost();
            return false;
        }
        line[length++] = c;
    }
}

// Numbers from the server are held to the range of int; `beyond` tells
// whether the text went past it. errno is left as it was.
long long wire_number(const char* text, bool* beyond = nullptr) {
    // strtoll reports overflow only through errno, which therefore has to start at 0. "3000000000"
    // gives INT_MAX with `beyond` set, "-3000000000" gives -INT_MAX, and text without digits gives
    // 0.
    int saved = errno;
    errno = 0;
    long long value = strtoll(text, nullptr, 10);
    bool out = errno == ERANGE || value > INT_MAX || value < -INT_MAX;
    errno = saved;
    if (beyond) *beyond = out;
    if (value > INT_MAX) return INT_MAX;
    if (value < -INT_MAX) return -INT_MAX;
    return value;
}

// A number out of range is clamped without complaint, which is harmless to the stream because no
// bytes depend on it.
bool remote_transport::read_number(scsi_handle& h, long long& value) {
    char line[LINE_MAX_CHARS + 1];
    if (!read_line(h, line)) return false;
    value = wire_number(line);
    return true;
}

bool remote_transport::read_count(scsi_handle& h, long long& count) {
    char line[LINE_MAX_CHARS + 1];
    if (!read_line(h, line)) return false;
    bool beyond = false;
    count = wire_number(line, &beyond);
    // A clamped count would leave the surplus bytes to be read as the next line, so it ends the
    // connection. A large negative one merely becomes 0.
    if (beyond && count > 0)
        return protocol_error(h, format_string("sent a count out of range: %s", line));
    if (count < 0) count = 0;
    return true;
}

bool remote_transport::read_status(scsi_handle& h, long long& result) {
    char line[LINE_MAX_CHARS + 1];
    if (sock_ < 0) return gone(h);
    if (!read_line(h, line)) return false;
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
    // A refusal carries a message line, a count and that many bytes of error text. The message
    // line has to be read but is not used.
    if (!read_line(h, message) || !read_count(h, count)) return false;
    h.clear_error();
    size_t keep = static_cast<size_t>(count);
    if (keep > SCSI_ERROR_TEXT_SIZE - 1) keep = SCSI_ERROR_TEXT_SIZE - 1;
    uint8_t text[SCSI_ERROR_TEXT_SIZE];
    // Text beyond the handle's capacity is read and dropped, so that the next reply starts in the
    // right place.
    if (!read_exact(h, text, keep) || !discard(h, static_cast<size_t>(count) - keep)) return false;
    h.append_error_bytes(reinterpret_cast<const char*>(text), keep);
    errno = static_cast<int>(number);
    // "E" leaves the connection usable, "F" gives it up. errno is set again afterwards because
    // lost turns a 0 into EIO.
    if (line[0] == 'F') lost();
    errno = static_cast<int>(number);
    return false;
}

// Success covers the status line only; a caller whose reply has more lines or bytes must read them
// before the next request.
bool remote_transport::request(scsi_handle& h, const std::string& text, long long& result,
                               int wait) {
    if (sock_ < 0) return gone(h);
    set_wait(wait);
    return write_all(h, text.data(), text.size()) && read_status(h, result);
}

// Returns 1 when open, 0 when the server refused but the connection still stands, and -1 for any
// other failure.
int remote_transport::open(scsi_handle& h, const std::string& device) {
    // Only upper limits are tested, since a negative part means the name did not give it.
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
    name_ = device;
    fixed_wait_ms_ = given_wait_ms_;
    const char* setting = getenv("DRIVESRV_TIMEOUT");
    // A wait given to the constructor wins, and the variable is then not even examined.
    if (fixed_wait_ms_ <= 0 && setting && *setting) {
        int seconds = wait_setting(setting);
        if (seconds <= 0) {
            errno = EINVAL;
            h.set_error("DRIVESRV_TIMEOUT must be a whole number of seconds from 1 to %d, not '%s'",
                        REPLY_WAIT_MAX, setting);
            return -1;
        }
        fixed_wait_ms_ = seconds * 1000;
    }
    // "REMOTE:me@alpha:1,4,0" leaves "me@alpha:1,4,0", which splits into the host part "me@alpha"
    // and "1,4,0" for the server. The length limit applies to both together. Without a second
    // colon all of it is the host part.
    std::string rest = device.substr(colon + 1, HOST_PART_MAX);
    size_t second = rest.find(':');
    std::string host_part = rest.substr(0, second);
    std::string server_device = second == std::string::npos ? "" : rest.substr(second + 1);
    if (!preconnected_) {
        struct sigaction action = {};
        action.sa_handler = broken_pipe;
        sigemptyset(&action.sa_mask);
        // The handler is set for the whole process and stays after close.
        sigaction(SIGPIPE, &action, nullptr);
        // State of an earlier connection is cleared, or its bytes and its failure text would show
        // up in this one.
        receive_left_ = 0;
        lost_text_.clear();
        lost_errno_ = 0;
        sock_ = remote_shell_connect(host_part, shell_);
        if (sock_ < 0) {
            if (errno == 0) errno = EIO;
            h.set_error("Cannot get connection to remote host");
            return -1;
        }
    }
    long long ignored = 0;
    // sock_ tells a refusal from a broken connection.
    if (!request(h, "O" + server_device + "\n", ignored, OPEN_WAIT)) return sock_ < 0 ? -1 : 0;
    long long bus = 0, channel = 0, target = 0, lun = 0;
    // The channel is read to stay in step with the reply and is not used.
    if (!read_number(h, bus) || !read_number(h, channel) || !read_number(h, target) ||
        !read_number(h, lun))
        return -1;
    // The server's own address for the drive; open_drive lets the numbers in the name override it.
    h.bus = static_cast<int>(bus);
    h.target = static_cast<int>(target);
    h.lun = static_cast<int>(lun);
    opened_ = true;
    return 1;
}

// Returns 0 even when the goodbye fails, as the connection is going away in any case.
int remote_transport::close(scsi_handle& h) {
    if (sock_ < 0) return 0;
    if (opened_) {
        long long ignored = 0;
        set_wait(REQUEST_WAIT);
        if (write_all(h, "C\n", 2)) read_status(h, ignored);
    }
    // Tested again because the goodbye itself may have lost the connection.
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
    long wanted = granted + SOCKET_BUFFER_SLACK;
    if (wanted > INT_MAX) wanted = INT_MAX;
    // A buffer that is already large enough is never made smaller.
    if (current >= wanted) {
        reached = current;
        return;
    }
    int size = static_cast<int>(wanted);
    // With 64512 bytes granted, 65536 are tried first, then 65024, and so on down. The size
    // affects speed only, because write_all and read_exact work in pieces.
    while (setsockopt(sock_, SOL_SOCKET, option, &size, sizeof size) != 0 &&
           size > SOCKET_BUFFER_STEP)
        size -= SOCKET_BUFFER_STEP;
    reached = size;
}

// The server's buffer and the local one are obtained together: if either falls short, the server
// is told to free its own and nullptr is returned.
uint8_t* remote_transport::get_buffer(scsi_handle& h, long size) {
    long long granted = 0;
    if (size <= 0 || !request(h, format_string("M%ld\n", size), granted)) return nullptr;
    if (granted < size) {
        // A smaller buffer on the server could not hold the transfers asked.
        long long ignored = 0;
        request(h, "F\n", ignored);
        // Set after the release request, which may put its own text into the handle.
        h.set_error("The drive server of %s granted a buffer of %lld bytes for %ld asked",
                    name_.empty() ? "REMOTE" : name_.c_str(), granted, size);
        errno = EIO;
        return nullptr;
    }
    size_socket_buffer(SO_SNDBUF, static_cast<long>(granted), send_size_);
    size_socket_buffer(SO_RCVBUF, static_cast<long>(granted), receive_size_);
    // Sized by what was asked, even when the server granted more.
    uint8_t* block = buffer_.allocate(size);
    if (!block) {
        long long ignored = 0;
        request(h, "F\n", ignored);
        errno = ENOMEM;
    }
    return block;
}

void remote_transport::release_buffer(scsi_handle& h) {
    // The local buffer stands for both, so a second call sends nothing. On a lost connection the
    // local part is still freed.
    if (buffer_.empty()) return;
    buffer_.release();
    long long ignored = 0;
    if (sock_ >= 0) request(h, "F\n", ignored);
}

int remote_transport::descriptor(scsi_handle& h, int bus, int target, int lun) {
    if (sock_ < 0) {
        gone(h);
        return -1;
    }
    if (!opened_ || bus < 0 || bus > MAX_BUS || target < 0 || target > MAX_TARGET || lun < 0 ||
        lun > MAX_LUN)
        return -1;
    long long result = 0;
    // The lines are bus, a fixed 0, target and unit: 1,4,0 goes out as 1, 0, 4, 0 after the letter
    // T.
    if (!request(h, format_string("T%d\n0\n%d\n%d\n", bus, target, lun), result)) return -1;
    return static_cast<int>(result);
}

int remote_transport::send(scsi_handle& h) {
    scsi_command& c = h.command;
    if (sock_ < 0) {
        gone(h);
        return -1;
    }
    if (h.fd < 0) {
        c.error_class = SCSI_CLASS_FATAL;
        // Returns 0 because nothing went wrong on the connection; the fatal class makes
        // run_command count the command as failed.
        return 0;
    }
    int32_t size = c.size > 0 ? c.size : 0;
    bool to_host = c.flags & SCSI_FLAG_TO_HOST;
    bool sends_data = !to_host && size > 0;
    // Five text lines, then the command block as raw bytes. The server needs the lengths first to
    // know where the raw part ends.
    std::string block = format_string("S%d\n%d\n%d\n%d\n%d\n", size, c.flags, c.cdb_length,
                                      c.sense_length, c.timeout);
    block.append(reinterpret_cast<const char*>(c.cdb), static_cast<size_t>(c.cdb_length));
    // With 30 bytes of header and command, 1570 bytes of data still fit in the one write, while
    // 1571 go in a second.
    bool data_inline = sends_data && block.size() + static_cast<size_t>(size) <= SEND_BLOCK;
    if (data_inline) block.append(reinterpret_cast<const char*>(c.data), static_cast<size_t>(size));
    // The server has the command's own timeout; the wait covers it and the
    // way there and back.
    set_wait(static_cast<long long>(c.timeout) + REPLY_WAIT_MARGIN);
    if (!write_all(h, block.data(), block.size())) return -1;
    if (sends_data && !data_inline && !write_all(h, c.data, static_cast<size_t>(size))) return -1;

    long long moved = 0;
    if (!read_status(h, moved)) return -1;
    // 2000 bytes moved of 2048 leave 48; 2050 moved leave -2. The result is held to the range of
    // int because c.resid is one.
    long long resid = size - moved;
    c.resid = static_cast<int>(resid < -INT_MAX ? -INT_MAX : resid > INT_MAX ? INT_MAX : resid);
    long long error_class = 0, sys_errno = 0, status = 0, sense_count = 0;
    // The reply comes in a fixed order: status line, four numbers, sense bytes, then data. Reading
    // out of turn would misplace everything after it.
    if (!read_number(h, error_class) || !read_number(h, sys_errno) || !read_number(h, status) ||
        !read_count(h, sense_count))
        return -1;
    c.error_class = static_cast<int>(error_class);
    c.sys_errno = static_cast<int>(sys_errno);
    c.status[0] = static_cast<uint8_t>(status);
    size_t count = sense_count > 0 ? static_cast<size_t>(sense_count) : 0;
    // Surplus sense bytes are read and dropped, and sense_count tells how many were kept.
    size_t keep = count < SCSI_MAX_SENSE ? count : SCSI_MAX_SENSE;
    if (!read_exact(h, c.sense, keep) || !discard(h, count - keep)) return -1;
    c.sense_count = static_cast<int>(keep);
    if (to_host && moved > 0) {
        size_t announced = static_cast<size_t>(moved);
        // The server may announce more than was asked. Only `size` bytes go into the caller's
        // buffer, and the rest is discarded to reach the next reply.
        size_t take = announced < static_cast<size_t>(size) ? announced : static_cast<size_t>(size);
        if (!read_exact(h, c.data, take) || !discard(h, announced - take)) return -1;
    }
    return 0;
}

}  // namespace

std::unique_ptr<scsi_transport> make_remote_transport() {
    return std::make_unique<remote_transport>();
}

// The socket belongs to the transport from here on. Once it is lost, open cannot replace it, since
// it starts no remote shell for a given connection.
std::unique_ptr<scsi_transport> make_remote_transport_on(int socket, int wait_ms) {
    return std::make_unique<remote_transport>(socket, wait_ms);
}

}  // namespace dp
