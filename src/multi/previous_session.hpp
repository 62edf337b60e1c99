// Reading the previous session of a multisession disc: the two numbers of
// -C, the source (an image file, or an image held in memory for tests),
// sector reads, the primary volume descriptor and the old tree's extensions.
// Every sector number is absolute: sector n of an image file lies at byte
// n * 2048.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "layout/emitter.hpp"

namespace dp {

struct settings;
struct tree_entry;
struct scsi_handle;

// Device number of every old entry, so that no source inode matches one.
constexpr uint64_t OLD_SESSION_DEVICE = 0x7ffffffd;

// Extension bits found by detect_old_extensions.
constexpr unsigned OLD_EXT_PX = 0x0001;
constexpr unsigned OLD_EXT_PN = 0x0002;
constexpr unsigned OLD_EXT_SL = 0x0004;
constexpr unsigned OLD_EXT_NM = 0x0008;
constexpr unsigned OLD_EXT_CL = 0x0010;
constexpr unsigned OLD_EXT_PL = 0x0020;
constexpr unsigned OLD_EXT_RE = 0x0040;
constexpr unsigned OLD_EXT_TF = 0x0080;
constexpr unsigned OLD_EXT_SP = 0x0400;
constexpr unsigned OLD_EXT_AA = 0x0800;
constexpr unsigned OLD_EXT_XA = 0x1000;

// Bytes of the primary descriptor kept from its root record on.
constexpr size_t OLD_ROOT_RECORD_BYTES = 241;

// A relocation mark: a sector number and the old entry that carries the
// "CL" or "RE" entry naming it.
struct relocation_mark {
    uint32_t sector = 0;
    tree_entry* entry = nullptr;
};

// The previous session from its reading to the merge, and the run-wide
// memory of its reader.
struct old_session {
    // Source: an open file, or an image in memory (tests and fuzzing).
    int fd = -1;
    const uint8_t* image = nullptr;
    size_t image_size = 0;
    std::string path;
    // Or a drive: its handle, the transfer buffer and the largest transfer
    // in bytes (a whole number of sectors).
    std::shared_ptr<scsi_handle> drive;
    uint8_t* drive_buffer = nullptr;
    uint32_t drive_transfer = 0;

    uint32_t previous_session_start = 0;
    std::vector<uint8_t> root_record;  // OLD_ROOT_RECORD_BYTES from the descriptor

    // System-use areas of old records are ignored (-no-rr, or detection).
    bool old_rr_off = false;
    bool xa_note_shown = false;
    bool translation_warning_shown = false;

    // Extents of the old directories already read: a directory met twice
    // is a loop in a damaged tree.
    std::set<uint32_t> directories_read;

    // The old entries that are translation tables the old session wrote
    // (named as -table-name gives, and naming entries of their directory).
    std::unordered_set<const tree_entry*> translation_tables;

    // Relocation marks pushed while old directories are imported.
    std::vector<relocation_mark> cl_marks;
    std::vector<relocation_mark> re_marks;
};

// Sets the three counters to 0 and, with -C, to its second number; its
// first number goes to `previous_session_start` when a place is given.
// "Malformed burnkit parameters" when the value has no comma.
void read_session_params(const settings& opts, layout_counters& counters,
                         uint32_t* previous_session_start);

// A -M name that is not an existing file names a drive.
bool names_drive(const std::string& path);
// Opens the -M path for reading: a drive opened before, a file, or the drive
// the name gives; false with errno set when it cannot be.
bool open_previous_session(old_session& session, const std::string& path);
// Opens the drive `name` names, makes it ready and reads its block size;
// false with errno set, after its warning.
bool open_previous_drive(old_session& session, const std::string& name);
// Reads `count` sectors from absolute `sector` of the drive; fatal on failure.
size_t read_drive_sectors(old_session& session, uint32_t sector, uint8_t* buffer, uint32_t count);
void close_previous_drive(old_session& session);
// Reads the session from `size` bytes in memory instead of a file.
void use_previous_session_image(old_session& session, const uint8_t* data, size_t size);

// Reads `count` sectors from absolute `sector`; every failure is fatal.
size_t read_old_sectors(old_session& session, uint32_t sector, uint8_t* buffer, uint32_t count);

// Finds the primary descriptor within 100 sectors of the first -C number;
// keeps its root record in session.root_record. False when there is none
// acceptable (block size 2048, volume set size 1).
bool find_previous_pvd(old_session& session, const settings& opts, layout_counters& counters);

// Extension bits of the first record of the old root ("."). `record` holds
// `size` bytes; a record that does not fit gives 0.
unsigned detect_old_extensions(old_session& session, const uint8_t* record, size_t size);
// The driver's lines about the bits found; sets old_rr_off where they say.
void report_old_extensions(old_session& session, const settings& opts, unsigned flags);

void close_previous_session(old_session& session);

}  // namespace dp
