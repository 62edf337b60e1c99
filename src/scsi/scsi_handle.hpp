// The drive handle, the command record that crosses a transport, and the
// transport interface: thirteen operations in a fixed order, one table per
// way of reaching a drive (SG_IO here, a remote server over a remote shell).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace dp {

// Command record flags.
constexpr int SCSI_FLAG_TO_HOST = 0x01;     // data flows from the device to the host
constexpr int SCSI_FLAG_DISCONNECT = 0x02;  // disconnect allowed
constexpr int SCSI_FLAG_SILENT = 0x04;      // a failure prints nothing

// Error classes a transport gives a command.
constexpr int SCSI_CLASS_NONE = 0;
constexpr int SCSI_CLASS_RETRYABLE = 1;
constexpr int SCSI_CLASS_FATAL = 2;
constexpr int SCSI_CLASS_TIMEOUT = 3;

constexpr size_t SCSI_MAX_CDB = 16;
constexpr size_t SCSI_MAX_SENSE = 32;
constexpr size_t SCSI_STATUS_BYTES = 3;
constexpr size_t SCSI_ERROR_TEXT_SIZE = 4096;

// Bus, target or unit not given: the transport chooses.
constexpr int SCSI_TRANSPORT_DEFAULT = -2;

struct scsi_command {
    uint8_t* data = nullptr;
    int32_t size = 0;  // bytes
    int flags = 0;
    int cdb_length = 0;
    int sense_length = 0;  // wanted
    int timeout = 0;       // seconds
    // Results.
    int resid = 0;  // size minus bytes moved
    int error_class = SCSI_CLASS_NONE;
    int sys_errno = 0;
    uint8_t status[SCSI_STATUS_BYTES] = {};
    int sense_count = 0;
    uint8_t sense[SCSI_MAX_SENSE] = {};
    uint8_t cdb[SCSI_MAX_CDB] = {};

    void clear_results() {
        resid = 0;
        error_class = SCSI_CLASS_NONE;
        sys_errno = 0;
        for (uint8_t& b : status) b = 0;
        sense_count = 0;
        for (uint8_t& b : sense) b = 0;
    }
};

struct scsi_handle;

// A page-aligned transfer buffer that a transport hands out.
class page_buffer {
   public:
    page_buffer() = default;
    page_buffer(const page_buffer&) = delete;
    page_buffer& operator=(const page_buffer&) = delete;
    ~page_buffer() { release(); }
    // The new buffer, replacing the old one; null with ENOMEM.
    uint8_t* allocate(long size);
    void release();
    bool empty() const { return data_ == nullptr; }

   private:
    uint8_t* data_ = nullptr;
};

// One way of reaching drives. Operations that this program does not call
// (version, help, bus_present, initiator_id, is_atapi, reset) are kept so
// that every transport answers the same table.
class scsi_transport {
   public:
    virtual ~scsi_transport() = default;
    // 0 when carried out (the outcome is in handle.command), -1 when the
    // command could not be sent.
    virtual int send(scsi_handle& handle) = 0;
    virtual const char* version(scsi_handle& handle, int kind) = 0;
    virtual void help(FILE* out) = 0;
    // A positive count of usable targets, 0 when none could be opened, -1.
    virtual int open(scsi_handle& handle, const std::string& device) = 0;
    virtual int close(scsi_handle& handle) = 0;
    virtual long max_transfer(scsi_handle& handle, long wanted) = 0;
    virtual uint8_t* get_buffer(scsi_handle& handle, long size) = 0;
    virtual void release_buffer(scsi_handle& handle) = 0;
    virtual int bus_present(scsi_handle& handle, int bus) = 0;
    virtual int descriptor(scsi_handle& handle, int bus, int target, int lun) = 0;
    virtual int initiator_id(scsi_handle& handle) = 0;
    virtual int is_atapi(scsi_handle& handle) = 0;
    virtual int reset(scsi_handle& handle, int level) = 0;
};

struct scsi_handle {
    int bus = -1;
    int target = -1;
    int lun = -1;
    int fd = -1;  // the transport's descriptor for the current target
    std::unique_ptr<scsi_transport> transport;

    // Failing operations and failed commands leave their text here.
    char error_text[SCSI_ERROR_TEXT_SIZE] = {};
    size_t error_fill = 0;

    scsi_command command;
    int silent = 0;  // while above 0, failing commands print nothing
    const char* command_name = nullptr;
    int timeout = 20;      // seconds, for commands that name none
    int min_timeout = 20;  // no command gets less
    long elapsed_ms = 0;   // of the last command

    uint8_t capacity[8] = {};
    uint32_t block_size = 0;  // 0 until READ CAPACITY succeeded
    bool use_read10 = false;

    // Replaces the error text.
    void set_error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Appends to the error text, cut at its size.
    void append_error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void append_error_bytes(const char* bytes, size_t count);
    void clear_error() {
        error_fill = 0;
        error_text[0] = '\0';
    }
};

}  // namespace dp
