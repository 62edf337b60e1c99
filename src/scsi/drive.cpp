/*
 * Drives a SCSI device whose transport, target, current command and error text travel in one
 * scsi_handle. open_drive turns a name into an open transport and a target; after that a prepare
 * function lays out h.command and run_command sends it, judges the outcome and composes the error
 * text. The probing calls raise h.silent while they work; wait_unit_ready and read_capacity then
 * print the text themselves for failures that matter. read_capacity has to succeed before
 * drive_read, which is fatal while h.block_size is 0. close_drive ends the sequence and may be
 * repeated.
 */
#include "scsi/drive.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "scsi/commands.hpp"
#include "scsi/device_name.hpp"
#include "scsi/remote_transport.hpp"
#include "scsi/result_text.hpp"
#include "scsi/sense_names.hpp"
#include "scsi/sg_transport.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

// Monotonic, so setting the system clock during a command cannot distort the elapsed time: 2 s and
// 345678901 ns give 2345.
long now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Bytes of the MODE SENSE (10) probe.
constexpr uint16_t MODE_SENSE_PROBE_BYTES = 8;

// What the last command's sense data says, when it has any.
struct sense_facts {
    bool present = false;
    int key = 0, code = 0, qualifier = 0;
};

// Sense bytes count only under CHECK CONDITION. Callers must test `present` first, because key 0
// is also what an empty result holds.
sense_facts last_sense(const scsi_handle& h) {
    sense_facts f;
    const scsi_command& c = h.command;
    if (status_code(c.status[0]) == SCSI_STATUS_CHECK_CONDITION)
        f.present = sense_key_code(c.sense, c.sense_count, f.key, f.code, f.qualifier);
    return f;
}

// The handle's text so far goes to the message stream.
void print_error_text(scsi_handle& h) {
    if (h.error_fill) plain_message("%s", h.error_text);
}

// TEST UNIT READY to clear a pending unit attention; its outcome is not used.
void test_unit_ready_retry(scsi_handle& h) {
    // A unit attention is reported once and then cleared, so the second try normally shows the
    // unit's real state.
    for (int tries = 0; tries < 2; ++tries) {
        if (test_unit_ready(h) == 0) return;
        if (h.command.error_class > SCSI_CLASS_RETRYABLE) return;
        sense_facts f = last_sense(h);
        if (f.present && f.key == SENSE_UNIT_ATTENTION) continue;
        // A busy unit gets half a second before the next try; other failures end the loop.
        if (h.command.status[0] & SCSI_STATUS_BUSY) {
            usleep(500000);
            continue;
        }
        return;
    }
}

}  // namespace

// The text is formatted before the old one is cleared, so an argument may point into error_text
// itself.
void scsi_handle::set_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_string_v(format, args);
    va_end(args);
    clear_error();
    append_error_bytes(text.data(), text.size());
}

void scsi_handle::append_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_string_v(format, args);
    va_end(args);
    append_error_bytes(text.data(), text.size());
}

// Text beyond the room left is cut, with one byte kept for the terminator: with room for 10, 25
// bytes leave their first 10. error_fill must stay below the array size, or the unsigned
// subtraction would wrap.
void scsi_handle::append_error_bytes(const char* bytes, size_t count) {
    size_t room = sizeof error_text - 1 - error_fill;
    if (count > room) count = room;
    memcpy(error_text + error_fill, bytes, count);
    error_fill += count;
    error_text[error_fill] = '\0';
}

// The old block is freed first, so earlier pointers are dead even when this call fails. The
// page_buffer keeps ownership of the block it returns.
uint8_t* page_buffer::allocate(long size) {
    release();
    void* block = nullptr;
    long page = sysconf(_SC_PAGESIZE);
    // posix_memalign returns its error instead of setting errno, so errno is set here.
    if (size <= 0 || posix_memalign(&block, static_cast<size_t>(page > 0 ? page : 4096),
                                    static_cast<size_t>(size)) != 0) {
        errno = ENOMEM;
        return nullptr;
    }
    data_ = static_cast<uint8_t*>(block);
    return data_;
}

void page_buffer::release() {
    free(data_);
    data_ = nullptr;
}

std::unique_ptr<scsi_transport> select_transport(const std::string& device) {
    if (device.compare(0, 6, "REMOTE") == 0) return make_remote_transport();
    return make_sg_transport();
}

// On failure no transport is left in the handle, so close_drive then does nothing.
bool open_drive(scsi_handle& h, const std::string& name) {
    h.clear_error();
    device_name parsed = parse_device_name(name);
    if (!parsed.ok) {
        h.set_error("%s", parsed.error.c_str());
        errno = EINVAL;
        return false;
    }
    if (parsed.help) {
        // Nothing is opened for "HELP".
        errno = EINVAL;
        return false;
    }
    if (!parsed.warning.empty()) plain_message("%s\n", parsed.warning.c_str());
    // Parts the name left out go in as -2, and the transport may replace them while opening.
    h.bus = parsed.bus;
    h.target = parsed.target;
    h.lun = parsed.lun;
    h.transport = select_transport(parsed.device);
    // Cleared so that an old errno cannot pass for the reason of a failed open.
    errno = 0;
    int opened = h.transport->open(h, parsed.device);
    if (opened <= 0) {
        // Without a reason from the transport, 0 becomes ENODEV and a negative result EIO.
        if (errno == 0) errno = opened == 0 ? ENODEV : EIO;
        int saved = errno;
        // A failed open can still hold a connection, so it is closed; errno is carried across
        // that.
        h.transport->close(h);
        h.transport.reset();
        errno = saved;
        return false;
    }
    // A target the name gave wins over the one the transport found.
    set_drive_target(h, parsed.bus >= 0 ? parsed.bus : h.bus,
                     parsed.target >= 0 ? parsed.target : h.target,
                     parsed.lun >= 0 ? parsed.lun : h.lun);
    return true;
}

// A negative descriptor is not reported here; it stays in h.fd for the transport's send to deal
// with.
void set_drive_target(scsi_handle& h, int bus, int target, int lun) {
    h.bus = bus;
    h.target = target;
    h.lun = lun;
    h.fd = h.transport->descriptor(h, bus, target, lun);
}

int run_command(scsi_handle& h) {
    scsi_command& c = h.command;
    c.clear_results();
    if (c.timeout < h.min_timeout) c.timeout = h.min_timeout;
    // Held between 0 and SCSI_MAX_SENSE before the transport uses it as the sense size.
    if (c.sense_length < 0) c.sense_length = 0;
    if (c.sense_length > static_cast<int>(SCSI_MAX_SENSE)) c.sense_length = SCSI_MAX_SENSE;
    h.clear_error();

    long start = now_ms();
    errno = 0;
    int sent = h.transport->send(h);
    // Saved at once, since the calls that follow may change errno.
    int sent_errno = errno;
    h.elapsed_ms = now_ms() - start;
    if (sent < 0) {
        // The transport's reason stands on a line of its own before the
        // command's text.
        if (h.error_fill > 0 && h.error_text[h.error_fill - 1] != '\n') h.append_error("\n");
        // EINVAL for a target of 8 or above gives no warning, but the command still counts as
        // failed.
        if (!(h.target >= 8 && sent_errno == EINVAL)) {
            errno = sent_errno;
            warn_sys("Cannot send SCSI cmd via ioctl\n");
        }
        // What the transport already recorded is kept; only blanks are filled. The fatal class
        // marks the failure even if errno was 0.
        if (c.sys_errno == 0) c.sys_errno = sent_errno;
        if (c.error_class == SCSI_CLASS_NONE) c.error_class = SCSI_CLASS_FATAL;
    }
    // Sense data alone makes a command fail, even with a status of 0.
    bool failed =
        c.error_class != SCSI_CLASS_NONE || c.sys_errno != 0 || c.status[0] != 0 || c.sense[0] != 0;
    if (!(c.flags & SCSI_FLAG_SILENT)) {
        if (failed) {
            std::string text = command_result_text(h);
            h.append_error_bytes(text.data(), text.size());
        }
        // A residue is reported but is no failure in itself. It is negative when more moved than
        // was asked: 2050 bytes for 2048 give -2.
        if (c.resid != 0) {
            if (c.resid < 0) h.append_error("DMA overrun, ");
            h.append_error("resid: %d\n", c.resid);
        }
        // 1234 ms prints as 1.234s and 5 ms as 0.005s.
        if (failed)
            h.append_error("cmd finished after %ld.%03lds timeout %ds\n", h.elapsed_ms / 1000,
                           h.elapsed_ms % 1000, c.timeout);
        print_error_text(h);
    }
    return failed ? -1 : 0;
}

int test_unit_ready(scsi_handle& h) {
    prepare_test_unit_ready(h);
    return run_command(h);
}

// A pending unit attention is cleared first; it would fail the probe and wrongly select READ (6).
// The bytes returned by the probe are not looked at.
void choose_read_form(scsi_handle& h) {
    ++h.silent;
    test_unit_ready_retry(h);
    uint8_t probe[MODE_SENSE_PROBE_BYTES] = {};
    prepare_mode_sense10(h, probe, sizeof probe);
    h.use_read10 = run_command(h) == 0;
    --h.silent;
}

bool wait_unit_ready(scsi_handle& h, int attempts) {
    ++h.silent;
    // The first command may only use up a unit attention, so a second follows at once, outside the
    // count of attempts.
    bool ready = test_unit_ready(h) == 0 || test_unit_ready(h) == 0;
    for (int i = 0; !ready && i < attempts; ++i) {
        if (test_unit_ready(h) == 0) {
            ready = true;
            break;
        }
        const scsi_command& c = h.command;
        sense_facts f = last_sense(h);
        bool busy = status_code(c.status[0]) == SCSI_STATUS_BUSY;
        bool no_medium = f.present && f.key == SENSE_NOT_READY &&
                         (f.code == 0x3A || f.code == 0x30);  // not present, incompatible
        bool medium_error = f.present && f.key == SENSE_MEDIUM_ERROR;
        // A transport that cannot carry the command will not recover by
        // waiting.
        bool transport_failed = c.error_class == SCSI_CLASS_FATAL;
        // Busy outranks the medium conditions and keeps the wait going, but not a transport
        // failure.
        if (transport_failed || (!busy && (no_medium || medium_error))) {
            std::string text = command_result_text(h);
            h.append_error_bytes(text.data(), text.size());
            print_error_text(h);
            break;
        }
        // No sleep after the last try: 3 attempts sleep at most twice.
        if (i + 1 < attempts) sleep(1);
    }
    --h.silent;
    if (!ready && h.command.sys_errno == 0) errno = EIO;
    if (!ready && h.command.sys_errno != 0) errno = h.command.sys_errno;
    return ready;
}

int read_capacity(scsi_handle& h) {
    ++h.silent;
    prepare_read_capacity(h);
    int r = run_command(h);
    --h.silent;
    if (r == 0) {
        // Bytes 4 to 7 hold the block length, high byte first: 00 00 08 00 is 2048.
        h.block_size = get_be32(h.capacity + 4);
        if (h.block_size != 0) return 0;
        h.set_error("The drive reported a block size of 0.\n");
    } else {
        std::string text = command_result_text(h);
        h.append_error_bytes(text.data(), text.size());
    }
    print_error_text(h);
    errno = h.command.sys_errno ? h.command.sys_errno : EIO;
    return -1;
}

int drive_read(scsi_handle& h, uint8_t* buffer, uint32_t block, uint32_t count) {
    if (h.block_size == 0) fatal("capacity_not_set\n");
    prepare_read(h, buffer, block, count);
    return run_command(h);
}

// The buffer goes before the transport is closed, because a transport may need its connection to
// release it.
void close_drive(scsi_handle& h) {
    if (!h.transport) return;
    h.transport->release_buffer(h);
    h.transport->close(h);
    h.transport.reset();
}

}  // namespace dp
