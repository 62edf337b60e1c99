/*
 * Turns a DVD information file into an ifo_header. read_ifo opens the file and hands parse_ifo a
 * reader over its descriptor; parse_ifo checks the identifier, walks a table of field offsets and,
 * for the video manager, goes on to the title search table, whose position is one of the fields
 * just read. Because parsing goes through an ifo_source, the same code also works on bytes in
 * memory. A failed read ends the parse with a warning and no header.
 */
#include "udf/dvd_ifo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

constexpr size_t IFO_ID_LENGTH = 12;
constexpr size_t IFO_FIRST_READ = 13;  // identifier and one byte more
constexpr const char* VMG_ID = "DVDVIDEO-VMG";
constexpr const char* VTS_ID = "DVDVIDEO-VTS";

// Title search table: title count, then 12-byte title records from byte 8.
constexpr uint64_t TT_COUNT = 0;         // 16 bits: number of titles
constexpr uint64_t TT_FIRST_START = 16;  // 32 bits: title 0's title set start
constexpr uint64_t TT_RECORD_SIZE = 12;

constexpr size_t PATH_LIMIT = 4096;

// One big-endian number of the header: where it lies in the file, its width and the member that
// receives it, so one loop serves both kinds of IFO.
struct ifo_field {
    uint32_t offset;
    uint8_t size;  // 2 or 4 bytes
    uint32_t ifo_header::*target;
};

// VIDEO_TS.IFO (video manager information, VMGI).
const ifo_field VMG_FIELDS[] = {
    {12, 4, &ifo_header::last_set_sector},       // VMG_LAST_SECTOR
    {28, 4, &ifo_header::last_ifo_sector},       // VMGI_LAST_SECTOR
    {62, 2, &ifo_header::title_set_count},       // VMG_NUMBER_OF_TITLE_SETS
    {192, 4, &ifo_header::menu_vob_start},       // VMGM_VOBS start sector
    {196, 4, &ifo_header::title_search_sector},  // TT_SRPT sector
};

// VTS_nn_0.IFO (title set information, VTSI).
const ifo_field VTS_FIELDS[] = {
    {12, 4, &ifo_header::last_set_sector},   // VTS_LAST_SECTOR
    {28, 4, &ifo_header::last_ifo_sector},   // VTSI_LAST_SECTOR
    {192, 4, &ifo_header::menu_vob_start},   // VTSM_VOBS start sector
    {196, 4, &ifo_header::title_vob_start},  // VTST_VOBS start sector
};

// Returns false so that a failing reader can warn and leave in one statement.
bool report_read(int code) {
    warn_code(code, "Faild to read VIDEO_TS.IFO\n");
    return false;
}

bool read_fields(const ifo_source& read, const ifo_field* fields, size_t count, ifo_header& out) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t bytes[4] = {};
        if (int code = read(fields[i].offset, bytes, fields[i].size)) return report_read(code);
        out.*fields[i].target = fields[i].size == 2 ? get_be16(bytes) : get_be32(bytes);
    }
    return true;
}

// The start sector of every title's title set, read in one block.
bool read_title_search_table(const ifo_source& read, ifo_header& out) {
    // Widened to 64 bits before the multiplication, since a large sector number times the sector
    // size would overflow 32 bits.
    uint64_t base = uint64_t{out.title_search_sector} * SECTOR_SIZE;
    uint8_t count_bytes[2] = {};
    if (int code = read(base + TT_COUNT, count_bytes, sizeof count_bytes)) return report_read(code);
    size_t titles = get_be16(count_bytes);
    if (titles == 0) return true;
    // The last record is needed only up to its 4-byte start sector, so 3 titles take 2 * 12 + 4 =
    // 28 bytes. With no titles the subtraction would wrap, hence the return above.
    size_t span = (titles - 1) * TT_RECORD_SIZE + 4;
    std::vector<uint8_t> table(span);
    if (int code = read(base + TT_FIRST_START, table.data(), span)) return report_read(code);
    out.title_starts.reserve(titles);
    for (size_t i = 0; i < titles; ++i)
        out.title_starts.push_back(get_be32(&table[i * TT_RECORD_SIZE]));
    return true;
}

// Reads until `count` bytes are in or the file ends.
int read_file_at(int fd, uint64_t offset, uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        // pread may deliver less than asked, so each round continues after the bytes already in.
        ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENODATA;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

ifo_source memory_ifo_source(const uint8_t* data, size_t size) {
    return [data, size](uint64_t offset, uint8_t* out, size_t count) {
        // Compares with a subtraction because offset + count could overflow; the first test keeps
        // size - offset from wrapping.
        if (offset > size || count > size - offset) return ENODATA;
        if (count) std::memcpy(out, data + offset, count);
        return 0;
    };
}

std::optional<ifo_header> parse_ifo(const ifo_source& read, int title_set) {
    uint8_t first[IFO_FIRST_READ] = {};
    // Asks for 13 bytes, so a file of 12 or fewer fails as a short read, not as a wrong
    // identifier.
    if (int code = read(0, first, sizeof first)) {
        report_read(code);
        return std::nullopt;
    }
    bool manager = title_set == 0;
    if (std::memcmp(first, manager ? VMG_ID : VTS_ID, IFO_ID_LENGTH) != 0) {
        warning("Giving up this is not a valid IFO file\n");
        return std::nullopt;
    }
    ifo_header header;
    // The fields must come first, as they supply title_search_sector; when they fail, the table is
    // not read.
    bool ok = manager ? read_fields(read, VMG_FIELDS, std::size(VMG_FIELDS), header) &&
                            read_title_search_table(read, header)
                      : read_fields(read, VTS_FIELDS, std::size(VTS_FIELDS), header);
    if (!ok) return std::nullopt;
    return header;
}

std::string ifo_path(const std::string& root, int title_set) {
    std::string name =
        title_set == 0 ? std::string("VIDEO_TS.IFO") : format_string("VTS_%02d_0.IFO", title_set);
    std::string path = root + "/VIDEO_TS/" + name;
    if (path.size() >= PATH_LIMIT) path.resize(PATH_LIMIT - 1);
    return path;
}

std::optional<ifo_header> read_ifo(const std::string& root, int title_set) {
    std::string path = ifo_path(root, title_set);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        warn_sys("Faild to open %s\n", path.c_str());
        return std::nullopt;
    }
    // The reader is used only during this call, so the descriptor can be closed right after it,
    // whether parsing worked or not.
    std::optional<ifo_header> header =
        parse_ifo([fd](uint64_t offset, uint8_t* out,
                       size_t count) { return read_file_at(fd, offset, out, count); },
                  title_set);
    close(fd);
    return header;
}

}  // namespace dp
