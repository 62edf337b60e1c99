/*
 * Carries SCSI commands to a local optical drive through Linux SG_IO. open turns the device name
 * into a path, or searches sysfs for a node when the name is empty, and open_path checks the
 * device before it keeps a descriptor. That descriptor and the address found with it are the state
 * that descriptor, send and close work on. open does not fill in the handle's fd, and send refuses
 * a command while that is negative, so the caller has to store a descriptor there between the two.
 */
#include "scsi/sg_transport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/diagnostics.hpp"

namespace dp {

namespace {

// SCSI peripheral device types that hold optical media.
constexpr int SCSI_TYPE_WORM = 4;
constexpr int SCSI_TYPE_ROM = 5;

// Host and driver bytes of sg_io_hdr (Linux SCSI mid layer).
constexpr unsigned DID_BUS_BUSY = 0x02, DID_TIME_OUT = 0x03, DID_SOFT_ERROR = 0x0b,
                   DID_IMM_RETRY = 0x0c, DID_REQUEUE = 0x0d;
constexpr unsigned DRIVER_MASK = 0x0f, DRIVER_BUSY = 0x01, DRIVER_SOFT = 0x02,
                   DRIVER_TIMEOUT = 0x06, DRIVER_SENSE = 0x08;

// The lowest SG_IO interface version (sg 3.0).
constexpr int SG_VERSION_MIN = 30000;

struct scsi_address {
    int host = -1, channel = -1, target = -1, lun = -1;
    int type = -1;
};

std::string read_small_file(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n > 0) text.assign(buffer, static_cast<size_t>(n));
    return text;
}

// The SCSI address and type of the device behind a sysfs "device" link.
bool sysfs_address(const std::string& device_link, scsi_address& a) {
    char target[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for it. A link ending in "/1:0:0:0"
    // gives host 1, channel 0, target 0 and lun 0.
    ssize_t n = readlink(device_link.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const char* base = strrchr(target, '/');
    base = base ? base + 1 : target;
    if (sscanf(base, "%d:%d:%d:%d", &a.host, &a.channel, &a.target, &a.lun) != 4) return false;
    std::string type = read_small_file(device_link + "/type");
    // The file holds a number and a newline, at which atoi stops. Without a readable type the
    // address still counts as found, but -1 does not pass optical.
    a.type = type.empty() ? -1 : atoi(type.c_str());
    return true;
}

// The address of a device node, from its device number.
bool node_address(const struct stat& st, scsi_address& a) {
    // Block and character device numbers are separate spaces, so the kind selects the directory:
    // block device 11:0 is looked up at /sys/dev/block/11:0/device. Anything else, such as a
    // regular file or a directory, has no such entry and is refused.
    const char* kind = S_ISCHR(st.st_mode) ? "char" : S_ISBLK(st.st_mode) ? "block" : nullptr;
    if (!kind) return false;
    return sysfs_address(
        format_string("/sys/dev/%s/%u:%u/device", kind, major(st.st_rdev), minor(st.st_rdev)), a);
}

bool optical(const scsi_address& a) {
    return a.type == SCSI_TYPE_ROM || a.type == SCSI_TYPE_WORM;
}

class sg_transport final : public scsi_transport {
   public:
    ~sg_transport() override {
        if (fd_ >= 0) ::close(fd_);
    }
    int send(scsi_handle& h) override;
    const char* version(scsi_handle&, int) override { return "Linux SG_IO"; }
    void help(FILE* out) override {
        fprintf(out, "bus,target,lun | /dev/sgN: | dev=/dev/sgN  a local drive through SG_IO\n");
    }
    int open(scsi_handle& h, const std::string& device) override;
    int close(scsi_handle&) override {
        if (fd_ >= 0) ::close(fd_);
        // With -1 here a second close and the destructor do nothing, and send and descriptor
        // refuse.
        fd_ = -1;
        return 0;
    }
    long max_transfer(scsi_handle& h, long wanted) override;
    uint8_t* get_buffer(scsi_handle&, long size) override { return buffer_.allocate(size); }
    void release_buffer(scsi_handle&) override { buffer_.release(); }
    int bus_present(scsi_handle&, int bus) override {
        struct stat st;
        return stat(format_string("/sys/class/scsi_host/host%d", bus).c_str(), &st) == 0;
    }
    int descriptor(scsi_handle&, int bus, int target, int lun) override {
        // One open transport serves one drive; a different address gets -1 rather than the
        // descriptor of the wrong drive.
        if (fd_ < 0 || bus != address_.host || target != address_.target || lun != address_.lun)
            return -1;
        return fd_;
    }
    int initiator_id(scsi_handle&) override { return -1; }
    int is_atapi(scsi_handle&) override {
        int emulated = 0;
        return fd_ >= 0 && ioctl(fd_, SG_EMULATED_HOST, &emulated) == 0 && emulated;
    }
    int reset(scsi_handle&, int) override {
        errno = EINVAL;
        return -1;
    }

   private:
    bool open_path(scsi_handle& h, const std::string& path);
    bool find_by_address(scsi_handle& h, std::string& path);

    int fd_ = -1;
    scsi_address address_;
    page_buffer buffer_;
};

// Opens a drive's node. The node is first looked at through an O_PATH
// descriptor, which opens nothing; only an optical SCSI device is then
// opened for real (through the same inode), so that no other file is
// opened with the privileges the program may hold.
bool sg_transport::open_path(scsi_handle& h, const std::string& path) {
    int probe = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (probe < 0) {
        h.set_error("Cannot open '%s'", path.c_str());
        return false;
    }
    struct stat st;
    scsi_address a;
    if (fstat(probe, &st) != 0 || !node_address(st, a)) {
        ::close(probe);
        errno = ENODEV;
        h.set_error("'%s' is not a SCSI device", path.c_str());
        return false;
    }
    if (!optical(a)) {
        ::close(probe);
        errno = ENODEV;
        h.set_error("'%s' is not a CD/DVD drive", path.c_str());
        return false;
    }
    std::string self = format_string("/proc/self/fd/%d", probe);
    int fd = ::open(self.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Only refusals of write access lead to a second, read-only try; other errors are reported at
    // once.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int saved = errno;
    ::close(probe);
    if (fd < 0) {
        errno = saved;
        h.set_error("Cannot open '%s'", path.c_str());
        return false;
    }
    int version = 0;
    // A node whose driver does not know this ioctl, or reports a version below the minimum, is
    // closed again, and fd_ stays untouched.
    if (ioctl(fd, SG_GET_VERSION_NUM, &version) != 0 || version < SG_VERSION_MIN) {
        ::close(fd);
        errno = ENOTTY;
        h.set_error("'%s' does not take SG_IO commands", path.c_str());
        return false;
    }
    fd_ = fd;
    address_ = a;
    return true;
}

// The SCSI generic node of bus,target,lun (channel 0), or without a target
// the first optical drive.
bool sg_transport::find_by_address(scsi_handle& h, std::string& path) {
    // Negative numbers, -2 included, mean not given. Only with both missing does the type decide;
    // with an address given, the type is left for open_path to check.
    bool any = h.bus < 0 && h.target < 0;
    DIR* dir = opendir("/sys/class/scsi_generic");
    int best = INT_MAX;
    if (dir) {
        while (struct dirent* e = readdir(dir)) {
            int number = 0;
            char extra = 0;
            // The trailing %c makes the count 2 for a name with something after the number, so
            // "sg1" passes and "sg1x" or "." does not.
            if (sscanf(e->d_name, "sg%d%c", &number, &extra) != 1) continue;
            scsi_address a;
            std::string link = std::string("/sys/class/scsi_generic/") + e->d_name + "/device";
            if (!sysfs_address(link, a)) continue;
            bool match = any ? optical(a)
                             : a.host == h.bus && a.channel == 0 && a.target == h.target &&
                                   a.lun == (h.lun < 0 ? 0 : h.lun);
            // readdir promises no order, so the lowest number is kept: with matches sg3 and sg1,
            // sg1 is chosen whichever comes first.
            if (match && number < best) best = number;
        }
        closedir(dir);
    }
    if (best == INT_MAX) {
        errno = ENODEV;
        if (any)
            h.set_error("No CD/DVD drive found");
        else
            h.set_error("No SCSI device at %d,%d,%d", h.bus, h.target, h.lun < 0 ? 0 : h.lun);
        return false;
    }
    path = format_string("/dev/sg%d", best);
    return true;
}

int sg_transport::open(scsi_handle& h, const std::string& device) {
    std::string path = device;
    // The prefix goes first, then the colon: "dev=/dev/sg1:" becomes "/dev/sg1". If nothing is
    // left, the search by address runs. A name that does not start with a slash is an error of its
    // own, -1, while a drive that cannot be opened gives 0.
    if (path.rfind("dev=", 0) == 0) path = path.substr(4);
    if (!path.empty() && path.back() == ':') path.pop_back();
    if (!path.empty() && path[0] != '/') {
        errno = EINVAL;
        h.set_error("Unknown local device name '%s'", device.c_str());
        return -1;
    }
    bool by_path = !path.empty();
    if (!by_path && !find_by_address(h, path)) return 0;
    if (!open_path(h, path)) return 0;
    bool target_given = h.bus >= 0 || h.target >= 0;
    // A path and an address given together must name the same drive. The lun is compared only if
    // given; a bus or target left out counts as a mismatch once the other is given.
    if (by_path && target_given &&
        (h.bus != address_.host || h.target != address_.target ||
         (h.lun >= 0 && h.lun != address_.lun))) {
        errno = EINVAL;
        h.set_error("'%s' is the drive at %d,%d,%d, not %d,%d,%d", path.c_str(), address_.host,
                    address_.target, address_.lun, h.bus, h.target, h.lun);
        ::close(fd_);
        fd_ = -1;
        return 0;
    }
    h.bus = address_.host;
    h.target = address_.target;
    h.lun = address_.lun;
    return 1;
}

long sg_transport::max_transfer(scsi_handle&, long wanted) {
    int sectors = 0;
    if (fd_ >= 0 && ioctl(fd_, BLKSECTGET, &sectors) == 0 && sectors > 0 &&
        static_cast<long>(sectors) * 512 < wanted)
        return static_cast<long>(sectors) * 512;
    return wanted;
}

int sg_transport::send(scsi_handle& h) {
    scsi_command& c = h.command;
    if (fd_ < 0 || h.fd < 0) {
        c.error_class = SCSI_CLASS_FATAL;
        return 0;
    }
    sg_io_hdr_t io = {};
    io.interface_id = 'S';
    // The record's arrays set the limits: cdb_length may be at most 16 and sense_length at most
    // 32, since the sense bytes are written straight into c.sense.
    io.cmd_len = static_cast<unsigned char>(c.cdb_length);
    io.cmdp = c.cdb;
    io.mx_sb_len = static_cast<unsigned char>(c.sense_length);
    io.sbp = c.sense;
    io.dxfer_len = static_cast<unsigned>(c.size > 0 ? c.size : 0);
    io.dxferp = c.data;
    io.dxfer_direction = c.size <= 0                     ? SG_DXFER_NONE
                         : (c.flags & SCSI_FLAG_TO_HOST) ? SG_DXFER_FROM_DEV
                                                         : SG_DXFER_TO_DEV;
    io.timeout = static_cast<unsigned>(c.timeout) * 1000;
    int r;
    do {
        r = ioctl(fd_, SG_IO, &io);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        c.sys_errno = errno;
        return -1;
    }
    c.status[0] = io.status;
    c.sense_count = io.sb_len_wr;
    c.resid = io.resid;
    // Only the low four bits are compared; 0x28 becomes 0x08, DRIVER_SENSE.
    unsigned driver = io.driver_status & DRIVER_MASK;
    // The first match wins, a timeout before anything retryable. Without a match error_class keeps
    // its value, so the record must be cleared before sending. A check condition that brings only
    // DRIVER_SENSE gets no class here; the caller sees it in status[0] and the sense bytes.
    if (io.host_status == DID_TIME_OUT || driver == DRIVER_TIMEOUT)
        c.error_class = SCSI_CLASS_TIMEOUT;
    else if (io.host_status == DID_BUS_BUSY || io.host_status == DID_SOFT_ERROR ||
             io.host_status == DID_IMM_RETRY || io.host_status == DID_REQUEUE ||
             driver == DRIVER_BUSY || driver == DRIVER_SOFT)
        c.error_class = SCSI_CLASS_RETRYABLE;
    else if (io.host_status != 0 || (driver != 0 && driver != DRIVER_SENSE))
        c.error_class = SCSI_CLASS_FATAL;
    return 0;
}

}  // namespace

std::unique_ptr<scsi_transport> make_sg_transport() {
    return std::make_unique<sg_transport>();
}

}  // namespace dp
