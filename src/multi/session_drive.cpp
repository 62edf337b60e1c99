// The previous session read from a drive: opened by name while the program
// still holds its privileges, read in pieces of whole blocks.
#include <cerrno>
#include <cstring>
#include <utility>

#include "multi/previous_session.hpp"
#include "scsi/drive.hpp"
#include "support/diagnostics.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

// Transfer size asked of the transport.
constexpr long WANTED_TRANSFER = 63488;
// Seconds the drive may take to become ready.
constexpr int READY_ATTEMPTS = 60;

}  // namespace

bool open_previous_drive(old_session& session, const std::string& name) {
    session.path = name;
    auto h = std::make_unique<scsi_handle>();
    if (!open_drive(*h, name)) {
        warn_sys("%s%sCannot open SCSI driver.\n", h->error_text, h->error_fill ? ". " : "");
        return false;
    }
    h->clear_error();
    errno = 0;
    long granted = h->transport->max_transfer(*h, WANTED_TRANSFER);
    if (errno == 0 && granted < static_cast<long>(SECTOR_SIZE)) {
        // The transport answered, with a size that holds no whole sector.
        warning(
            "The drive granted transfers of %ld bytes for %ld asked, less than one %u-byte "
            "sector. Cannot get SCSI I/O buffer.\n",
            granted, WANTED_TRANSFER, static_cast<unsigned>(SECTOR_SIZE));
        close_drive(*h);
        errno = EIO;
        return false;
    }
    uint8_t* buffer = granted > 0 ? h->transport->get_buffer(*h, granted) : nullptr;
    if (!buffer) {
        if (errno == 0) errno = ENOMEM;
        warn_sys("%s%sCannot get SCSI I/O buffer.\n", h->error_text, h->error_fill ? ". " : "");
        int saved = errno;
        close_drive(*h);
        errno = saved;
        return false;
    }
    uint32_t transfer = static_cast<uint32_t>(granted) / SECTOR_SIZE * SECTOR_SIZE;
    choose_read_form(*h);
    if (!wait_unit_ready(*h, READY_ATTEMPTS)) {
        int saved = errno;
        close_drive(*h);
        errno = saved;
        return false;
    }
    if (read_capacity(*h) < 0) {
        int saved = errno;
        close_drive(*h);
        errno = saved;
        return false;
    }
    // 2048-byte sectors are read as whole blocks of the medium.
    if (h->block_size > SECTOR_SIZE || SECTOR_SIZE % h->block_size) {
        warning("Cannot read %u-byte sectors from a medium of %u-byte blocks.\n",
                static_cast<unsigned>(SECTOR_SIZE), h->block_size);
        close_drive(*h);
        errno = EINVAL;
        return false;
    }
    session.drive = std::move(h);
    session.drive_buffer = buffer;
    session.drive_transfer = transfer;
    return true;
}

size_t read_drive_sectors(old_session& session, uint32_t sector, uint8_t* buffer, uint32_t count) {
    scsi_handle& h = *session.drive;
    if (h.block_size == 0) fatal("capacity_not_set\n");
    uint64_t per_sector = SECTOR_SIZE / h.block_size;
    uint64_t block = uint64_t{sector} * per_sector;
    uint64_t left = uint64_t{count} * per_sector;
    uint64_t piece_max = session.drive_transfer / h.block_size;
    uint8_t* out = buffer;
    while (left > 0) {
        uint32_t piece = static_cast<uint32_t>(left < piece_max ? left : piece_max);
        if (block + piece - 1 > UINT32_MAX) {
            errno = EINVAL;
            fatal_sys("Read error on old image\n");
        }
        // A read that moved fewer bytes than asked leaves the buffer stale.
        if (drive_read(h, session.drive_buffer, static_cast<uint32_t>(block), piece) < 0 ||
            h.command.resid != 0) {
            errno = h.command.sys_errno ? h.command.sys_errno : EIO;
            fatal_sys("Read error on old image\n");
        }
        size_t bytes = size_t{piece} * h.block_size;
        memcpy(out, session.drive_buffer, bytes);
        out += bytes;
        block += piece;
        left -= piece;
    }
    return size_t{count} * SECTOR_SIZE;
}

void close_previous_drive(old_session& session) {
    if (session.drive) close_drive(*session.drive);
    session.drive.reset();
    session.drive_buffer = nullptr;
    session.drive_transfer = 0;
}

}  // namespace dp
