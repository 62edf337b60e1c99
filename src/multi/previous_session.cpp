#include "multi/previous_session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "iso9660/iso_reader.hpp"
#include "iso9660/volume_descriptors.hpp"
#include "multi/old_area.hpp"
#include "scsi/scsi_handle.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"

namespace dp {

old_session::old_session() = default;
old_session::~old_session() = default;

namespace {

// The descriptor search gives up this many sectors after the session start.
constexpr uint32_t PVD_SEARCH_SECTORS = 100;

// A sector number: decimal digits after leading blanks and an optional
// "+". Anything else names no sector, and a guess would put the session
// somewhere the user did not mean: a minus, text without digits, text after
// the digits ("1e9", "12x") or a value past the last 32-bit sector number
// is "Malformed burnkit parameters".
uint32_t sector_number(const std::string& text) {
    const char* p = text.c_str();
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+') ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) fatal("Malformed burnkit parameters\n");
    errno = 0;
    char* end = nullptr;
    unsigned long long value = strtoull(p, &end, 10);
    if (*end != '\0' || errno == ERANGE || value > UINT32_MAX)
        fatal("Malformed burnkit parameters\n");
    return static_cast<uint32_t>(value);
}

}  // namespace

void read_session_params(const settings& opts, layout_counters& counters,
                         uint32_t* previous_session_start) {
    counters = layout_counters{};
    if (previous_session_start) *previous_session_start = 0;
    if (!opts.session_params) return;
    const std::string& params = *opts.session_params;
    size_t comma = params.find(',');
    if (comma == std::string::npos) fatal("Malformed burnkit parameters\n");
    // The first number is checked even where no previous session reads it.
    uint32_t start = sector_number(params.substr(0, comma));
    if (previous_session_start) *previous_session_start = start;
    uint32_t origin = sector_number(params.substr(comma + 1));
    counters.session_origin = counters.next_free_sector = counters.sectors_written = origin;
}

// Whatever stat cannot reach counts as a drive; a path that exists, even a device node, is opened
// as a file.
bool names_drive(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) != 0;
}

bool open_previous_session(old_session& session, const std::string& path) {
    session.path = path;
    // A drive opened earlier, while privileges were held, is kept rather than opened again.
    if (session.drive) return true;
    if (names_drive(path)) return open_previous_drive(session, path);
    // An image file is opened with the user's own rights, as every file the
    // user names is; only a drive is opened with a setuid installation's
    // rights (open_session_drive, inside with_privileges).
    session.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return session.fd >= 0;
}

// The bytes are borrowed, not copied, so they must outlive every read. While set, they take
// precedence over a drive or descriptor.
void use_previous_session_image(old_session& session, const uint8_t* data, size_t size) {
    session.image = data;
    session.image_size = size;
}

size_t read_old_sectors(old_session& session, uint32_t sector, uint8_t* buffer, uint32_t count) {
    // Widened before multiplying: sector 2097152 times 2048 is 4 GiB, which would wrap to 0 in 32
    // bits.
    uint64_t offset = uint64_t{sector} * SECTOR_SIZE;
    size_t wanted = size_t{count} * SECTOR_SIZE;
    if (session.image) {
        // The offset is tested first so that the subtraction cannot wrap below zero.
        if (offset > session.image_size || wanted > session.image_size - offset)
            fatal("Read error on old image\n");
        if (wanted) memcpy(buffer, session.image + offset, wanted);
        return wanted;
    }
    if (session.drive) return read_drive_sectors(session, sector, buffer, count);
    if (lseek(session.fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        fatal_sys("Seek error on old image\n");
    size_t done = 0;
    // read may deliver less than asked, so the loop continues until the whole request is filled.
    while (done < wanted) {
        ssize_t n = read(session.fd, buffer + done, wanted - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fatal_sys("Read error on old image\n");
        // The image ends before the sectors asked for.
        if (n == 0) fatal("Read error on old image\n");
        done += static_cast<size_t>(n);
    }
    return done;
}

// The first primary descriptor decides: if its block size or set size does not fit, the search
// ends with false.
bool find_previous_pvd(old_session& session, const settings& opts, layout_counters& counters) {
    read_session_params(opts, counters, &session.previous_session_start);
    uint8_t sector[SECTOR_SIZE];
    for (uint32_t i = 0; i < PVD_SEARCH_SECTORS; ++i) {
        read_old_sectors(session, session.previous_session_start + i, sector, 1);
        uint8_t type = 0, version = 0;
        // Sectors without a descriptor header are passed over, such as the system area ahead of
        // the descriptors.
        if (!read_descriptor_header(sector, sizeof sector, type, version)) continue;
        if (type != VD_TYPE_PRIMARY) continue;
        // Only 2048-byte blocks and single-volume sets can be appended to.
        if (get_le16(sector + iso_pvd::block_size) != SECTOR_SIZE) return false;
        if (get_le16(sector + iso_pvd::set_size) != 1) return false;
        session.root_record.assign(sector + iso_pvd::root_record,
                                   sector + iso_pvd::root_record + OLD_ROOT_RECORD_BYTES);
        return true;
    }
    return false;
}

// An unreadable record or a bad entry version gives 0, discarding even bits already found, so the
// report treats the session as having no extensions.
unsigned detect_old_extensions(old_session& session, const uint8_t* record, size_t size) {
    directory_record_fields fields;
    if (!read_directory_record(record, size, fields)) return 0;
    const std::vector<uint8_t>& area = fields.system_use;
    unsigned flags = 0;
    if (area.size() > 13 && has_xa_record(area.data(), area.size())) flags |= OLD_EXT_XA;

    static const struct {
        const char* signature;
        unsigned bit;
    } known[] = {
        {"PX", OLD_EXT_PX}, {"PN", OLD_EXT_PN}, {"SL", OLD_EXT_SL}, {"NM", OLD_EXT_NM},
        {"CL", OLD_EXT_CL}, {"PL", OLD_EXT_PL}, {"RE", OLD_EXT_RE}, {"TF", OLD_EXT_TF},
        {"SP", OLD_EXT_SP}, {"AA", OLD_EXT_AA},
    };
    bool bad_version = false;
    walk_old_area(session, area.data(), area.size(), [&](const susp_entry_view& e) {
        if (!good_entry_version(e)) {
            warn_bad_version(e);
            bad_version = true;
            return false;
        }
        for (const auto& k : known)
            if (e.is(k.signature)) flags |= k.bit;
        return true;
    });
    return bad_version ? 0 : flags;
}

void report_old_extensions(old_session& session, const settings& opts, unsigned flags) {
    if (flags & OLD_EXT_XA) plain_message("XA signatures found\n");
    if (flags & OLD_EXT_AA) plain_message("AA signatures found\n");
    if (flags & ~(OLD_EXT_AA | OLD_EXT_XA)) {
        if (flags & OLD_EXT_SP) {
            plain_message("Rock Ridge signatures found\n");
        } else {
            // For example, PX and NM without SP end here, and old areas are ignored unless
            // force_rr is set.
            plain_message("Bad Rock Ridge signatures found (SU record missing)\n");
            if (!opts.force_rr) session.old_rr_off = true;
        }
    } else {
        plain_message("NO Rock Ridge present\n");
        // XA or AA alone leaves the switch untouched, although no Rock Ridge was found.
        if (!(flags & (OLD_EXT_AA | OLD_EXT_XA)) && !opts.force_rr) session.old_rr_off = true;
    }
    // Tested last, so no_rr wins over force_rr.
    if (opts.no_rr) session.old_rr_off = true;
    if (session.old_rr_off) plain_message("Disabling Rock Ridge / XA / AA\n");
}

void close_previous_session(old_session& session) {
    close_previous_drive(session);
    if (session.fd >= 0) close(session.fd);
    // Reset so that a second call cannot close a descriptor number since reused elsewhere.
    session.fd = -1;
    session.image = nullptr;
    session.image_size = 0;
}

}  // namespace dp
