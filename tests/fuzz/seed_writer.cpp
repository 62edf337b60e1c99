// Writes the seed inputs of the fuzz targets into <dir>/<target>/, built
// with the program's own builders where it has them, and checks that each
// structured seed reads back, so a seed is known to reach deep into its
// parser. Usage: fuzz_seed_writer DIR
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "iso9660/directory_record.hpp"
#include "iso9660/iso_reader.hpp"
#include "iso9660/path_table_emitter.hpp"
#include "iso9660/volume_descriptors.hpp"
#include "layout/build_context.hpp"
#include "multi/old_directory.hpp"
#include "multi/previous_session.hpp"
#include "output/output_sink.hpp"
#include "rock/rock_ridge.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/sectors.hpp"
#include "susp/susp_reader.hpp"
#include "tree/continuation_areas.hpp"
#include "tree/tree.hpp"

using namespace dp;

namespace {

using bytes = std::vector<uint8_t>;

// One fixed time goes into the records, the attributes and the descriptor, so the seeds do not
// change with the clock from run to run.
constexpr time_t SEED_TIME = 1700000000;

// Sectors of the session seed, from its first.
constexpr uint32_t TERMINATOR_SECTOR = 1;
constexpr uint32_t ROOT_SECTOR = 2;
constexpr uint32_t L_TABLE_SECTOR = 3;
constexpr uint32_t M_TABLE_SECTOR = 4;
constexpr uint32_t SUB_SECTOR = 5;
constexpr uint32_t CONTINUATION_SECTOR = 6;
constexpr uint32_t SESSION_SECTORS = 7;
// The extents of the file in several of the multi-extent seed, back to
// back after the session's sectors.
constexpr uint32_t PIECE_LENGTHS[] = {SECTOR_SIZE, 2 * SECTOR_SIZE, 100};
constexpr uint32_t PIECES_SECTORS = 4;
// Where a whole image puts its first descriptor.
constexpr uint32_t IMAGE_DESCRIPTORS = 16;

// A seed that cannot be written or does not read back ends the run.
struct seed_failure {
    std::string what;
};

// Throws instead of returning a result. The seed functions call it while they build the bytes,
// before write_seed opens its file, so a seed that fails its check leaves no file behind.
void check(bool ok, const char* what) {
    if (!ok) throw seed_failure{std::string("seed does not read back: ") + what};
}

void write_seed(const std::string& dir, const std::string& name, const bytes& data) {
    // The result is ignored because the directory already exists from the second seed on; a
    // directory that could not be made shows up as a failed fopen. Just the last path component is
    // created, so the parent must exist.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    bool written = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Buffered bytes may reach the disk no earlier than fclose, so a failure there counts as a
    // failed write too. After a failed fopen there is nothing to close.
    if (f && std::fclose(f) != 0) written = false;
    if (!written) throw seed_failure{"cannot write " + path};
}

// The terminating NUL is left out, and the text must not contain one, since strlen would stop
// there.
bytes text_seed(const char* text) {
    return bytes(text, text + std::strlen(text));
}

file_attributes seed_attributes(mode_t mode) {
    file_attributes a;
    a.mode = mode;
    a.links = 1;
    a.uid = 1000;
    a.gid = 100;
    a.atime = a.mtime = a.ctime = SEED_TIME;
    return a;
}

// A file entry with its Rock Ridge area (and an XA record when `xa`).
tree_entry rock_entry(const std::string& iso_id, const std::string& name, mode_t mode, bool xa) {
    settings opts;
    opts.rock_ridge = 1;
    opts.system_use_areas = true;
    opts.xa = xa ? 1 : 0;
    opts.xa_records = xa;
    tree_entry e;
    bool dir = S_ISDIR(mode);
    uint8_t record[MAX_RECORD_LENGTH] = {};
    init_record(record, iso_id, dir ? ISO_FLAG_DIRECTORY : 0, SEED_TIME, 1, 0);
    memcpy(e.iso_record, record, iso_dr::fixed_length);
    e.set_iso_name(iso_id);
    file_attributes a = seed_attributes(mode);
    build_rr_area(opts, e, "", name, a, a);
    return e;
}

// The entry's record with its length byte set, as directory finishing
// leaves it; returns that length.
size_t put_record(const tree_entry& e, uint8_t* out, size_t room) {
    size_t length = put_entry_record(e, out, room);
    // The returned length may exceed the room; the length byte is then left alone. The cast keeps
    // eight bits, so a record must stay below 256 bytes.
    if (length <= room) out[iso_dr::length] = static_cast<uint8_t>(length);
    return length;
}

// "." and ".." of a directory at `self` under `parent`; returns their bytes.
size_t put_dots(uint8_t* dir, uint32_t self, uint32_t parent) {
    size_t pos = 0;
    for (bool dotdot : {false, true}) {
        init_dot_record(dir + pos, dotdot, SEED_TIME, 1, 0);
        // Both records give a data length of one sector, so each directory laid out here must fit
        // in a single sector.
        set_record_extent(dir + pos, dotdot ? parent : self, SECTOR_SIZE);
        // The step is the length byte the record starts with. With plain 34-byte dot records, pos
        // goes from 0 to 34 to 68.
        pos += dir[pos];
    }
    return pos;
}

// Seven sectors from sector `first` of the image: a primary descriptor and
// the terminator, the root directory (".", "..", a file with Rock Ridge
// entries, a subdirectory), both path tables, the subdirectory and the
// file's continuation area, which holds the end of its name when
// `file_name` is too long for the record. With `pieces`, the root also
// holds BIG.BIN;1 in three extents, one record each, and the image their
// sectors. At `first` 0 it is a previous session read with -C 0,0; at 16 an
// image as a reader sees one.
bytes session_seed(const std::string& file_name, bool pieces = false, uint32_t first = 0) {
    uint32_t sectors = first + SESSION_SECTORS + (pieces ? PIECES_SECTORS : 0);
    bytes image(size_t{sectors} * SECTOR_SIZE, 0);
    auto at = [&](uint32_t sector) { return &image[size_t{first + sector} * SECTOR_SIZE]; };

    uint8_t* root = at(ROOT_SECTOR);
    size_t pos = put_dots(root, first + ROOT_SECTOR, first + ROOT_SECTOR);
    tree_entry file = rock_entry("A.TXT;1", file_name, S_IFREG | 0644, false);
    std::vector<uint8_t> continuation;
    uint32_t continuation_end = 0;
    place_continuation_areas(file, continuation, continuation_end, first + CONTINUATION_SECTOR);
    check(continuation.size() <= SECTOR_SIZE, "session continuation area");
    std::copy(continuation.begin(), continuation.end(), at(CONTINUATION_SECTOR));
    pos += put_record(file, root + pos, SECTOR_SIZE - pos);
    if (pieces) {
        uint32_t extent = first + SESSION_SECTORS;
        for (size_t i = 0; i < std::size(PIECE_LENGTHS); ++i) {
            bool last = i + 1 == std::size(PIECE_LENGTHS);
            init_record(root + pos, "BIG.BIN;1", last ? 0 : ISO_FLAG_MULTI_EXTENT, SEED_TIME, 1, 0);
            set_record_extent(root + pos, extent, PIECE_LENGTHS[i]);
            extent += static_cast<uint32_t>(sectors_for(PIECE_LENGTHS[i]));
            pos += root[pos];
        }
    }
    tree_entry sub = rock_entry("SUB", "sub", S_IFDIR | 0755, false);
    set_record_extent(sub.iso_record, first + SUB_SECTOR, SECTOR_SIZE);
    put_record(sub, root + pos, SECTOR_SIZE - pos);
    put_dots(at(SUB_SECTOR), first + SUB_SECTOR, first + ROOT_SECTOR);

    path_table_writer table_writer(1);
    const uint8_t root_id = 0;
    const uint8_t sub_id[] = {'S', 'U', 'B'};
    table_writer.add(first + ROOT_SECTOR, 1, &root_id, 1);
    table_writer.add(first + SUB_SECTOR, 1, sub_id, 3);
    path_tables tables = table_writer.finish();
    size_t table_bytes = tables.bytes;
    std::memcpy(at(L_TABLE_SECTOR), tables.little_endian.data(), SECTOR_SIZE);
    std::memcpy(at(M_TABLE_SECTOR), tables.big_endian.data(), SECTOR_SIZE);

    settings opts;
    image_tree tree;
    build_context ctx{opts, tree};
    ctx.counters.next_free_sector = sectors;
    ctx.iso.path_table_bytes = static_cast<uint32_t>(table_bytes);
    ctx.iso.path_table_le = first + L_TABLE_SECTOR;
    ctx.iso.path_table_be = first + M_TABLE_SECTOR;
    uint8_t root_record[ROOT_RECORD_LENGTH];
    build_root_record(root_record, first + ROOT_SECTOR, SECTOR_SIZE, SEED_TIME, 1);
    build_primary_descriptor(ctx, SEED_TIME, root_record, at(0));
    build_terminator(at(TERMINATOR_SECTOR));

    volume_descriptor_fields vd;
    check(read_volume_descriptor(at(0), SECTOR_SIZE, vd).ok(), "session descriptor");
    uint8_t type = 0, version = 0;
    check(read_descriptor_header(at(TERMINATOR_SECTOR), SECTOR_SIZE, type, version).ok() &&
              type == VD_TYPE_TERMINATOR,
          "session terminator");
    std::vector<directory_record_fields> records;
    check(read_directory(root, SECTOR_SIZE, records).ok() &&
              records.size() == (pieces ? 4 + std::size(PIECE_LENGTHS) : 4),
          "session root directory");
    std::vector<path_table_record_fields> table;
    for (auto [sector, order] : {std::pair{L_TABLE_SECTOR, table_order::little_endian},
                                 std::pair{M_TABLE_SECTOR, table_order::big_endian}})
        check(read_path_table(at(sector), SECTOR_SIZE, vd.path_table_size, order, table).ok() &&
                  table.size() == 2,
              "session path table");
    return image;
}

// The names the previous-session reader gives the records of the seed's
// root directory.
std::vector<std::string> old_root_names(const bytes& image, uint32_t first = 0) {
    settings opts;
    old_session session;
    use_previous_session_image(session, image.data(), image.size());
    image_tree tree;
    std::vector<std::string> names;
    for (const tree_entry* e :
         read_old_directory(session, opts, tree, first + ROOT_SECTOR, SECTOR_SIZE))
        names.push_back(e->source_name);
    return names;
}

bytes terminator_seed() {
    bytes sector(SECTOR_SIZE, 0);
    build_terminator(sector.data());
    return sector;
}

bytes record_seed() {
    tree_entry file = rock_entry("A.TXT;1", "a.txt", S_IFREG | 0644, true);
    bytes record(MAX_RECORD_LENGTH, 0);
    // The record is written into the full-size buffer first and then cut to its real length, so
    // the seed carries no padding after it.
    record.resize(put_record(file, record.data(), record.size()));
    directory_record_fields fields;
    check(read_directory_record(record.data(), record.size(), fields).ok(), "file record");
    return record;
}

bytes area_seed(const tree_entry& e) {
    // The callback returns true to keep the walk going to the end. An empty area could pass the
    // walk without showing anything, so emptiness is checked separately.
    bool whole = walk_susp_entries(e.rr_area.data(), e.rr_area.size(),
                                   [](const susp_entry_view&) { return true; });
    check(whole && !e.rr_area.empty(), "Rock Ridge area");
    return e.rr_area;
}

void iso_reader_seeds(const std::string& dir) {
    write_seed(dir, "session", session_seed("a.txt"));
    // A name in "NM" pieces: the first in the record, the rest in the
    // continuation area; the previous-session reader must join them.
    std::string long_name(200, 'n');
    bytes long_session = session_seed(long_name);
    check(old_root_names(long_session).at(2) == long_name, "session long name");
    write_seed(dir, "session-long-name", long_session);
    // A file in three extents: the previous-session reader joins its
    // records into one entry.
    bytes pieces_session = session_seed("a.txt", true);
    std::vector<std::string> names = old_root_names(pieces_session);
    check(names.size() == 5 && names.at(3) == "BIG.BIN", "session file in three extents");
    write_seed(dir, "session-multi-extent", pieces_session);
    write_seed(dir, "terminator", terminator_seed());
    write_seed(dir, "record", record_seed());
}

// Whole images for the structure dump, beside the ones the program makes:
// a file in three extents, which no small image of the program has.
void dpdump_seeds(const std::string& dir) {
    bytes image = session_seed("a.txt", true, IMAGE_DESCRIPTORS);
    std::vector<std::string> names = old_root_names(image, IMAGE_DESCRIPTORS);
    check(names.size() == 5 && names.at(3) == "BIG.BIN", "image with a file in three extents");
    write_seed(dir, "multi-extent.iso", image);
}

void susp_reader_seeds(const std::string& dir) {
    write_seed(dir, "file-xa", area_seed(rock_entry("A.TXT;1", "a.txt", S_IFREG | 0644, true)));
    write_seed(dir, "dir", area_seed(rock_entry("SUB", "sub", S_IFDIR | 0755, false)));
    // A name too long for the record: the area continues through "CE".
    std::string long_name(200, 'n');
    write_seed(dir, "long-name", area_seed(rock_entry("LONG;1", long_name, S_IFREG | 0600, false)));
    // Written byte by byte because it holds an entry behind the terminator. The lengths 7, 4, 4
    // and 5 put "SP" at 0, "RE" at 7, "ST" at 11 and "NM" at 15, 20 bytes in all.
    const bytes hand = {
        'S', 'P', 7, 1, 0xBE, 0xEF, 0,  // "SP" with its check bytes
        'R', 'E', 4, 1,                 // "RE"
        'S', 'T', 4, 1,                 // "ST" ends the area
        'N', 'M', 5, 1, 0,              // an entry after the end
    };
    write_seed(dir, "hand", hand);
}

// Well-formed lines are mixed with edge cases: a number without 0x, a negative one, a third
// column, a first column just past one byte (0x100) and a second just past 16 bits (0x10000).
void charset_file_seeds(const std::string& dir) {
    write_seed(dir, "map",
               text_seed("# byte unicode\n"
                         "0x41\t0x0041\t# LATIN CAPITAL LETTER A\n"
                         "0xA4 0x20AC\n"
                         "0x80 0x0080 0x0081\n"
                         "ff  -1\n"
                         "0x100 0x41\n"
                         "0xC0 0x10000\n"
                         "not a line\n"));
}

// Covers blanks and tabs around "=", a lower-case key, a line without "=", one without a key, and
// a last line that ends with the file instead of a newline.
void defaults_file_seeds(const std::string& dir) {
    write_seed(dir, "rc",
               text_seed("# defaults\n"
                         "PREP=Someone\n"
                         "  voli = DISC_1\n"
                         "HFS_CREATOR\t=\tunix\n"
                         "APPI\n"
                         "=value\n"
                         "UNKNOWN=1\n"
                         "SYSI=LINUX"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_writer DIR\n");
        return 2;
    }
    std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    try {
        iso_reader_seeds(root + "/iso_reader");
        susp_reader_seeds(root + "/susp_reader");
        charset_file_seeds(root + "/charset_file");
        defaults_file_seeds(root + "/defaults_file");
        dpdump_seeds(root + "/dpdump");
    } catch (const program_exit& e) {
        std::fprintf(stderr, "fuzz_seed_writer: a builder stopped with status %d\n", e.status);
        return 1;
    } catch (const seed_failure& e) {
        std::fprintf(stderr, "fuzz_seed_writer: %s\n", e.what.c_str());
        return 1;
    }
    return 0;
}
