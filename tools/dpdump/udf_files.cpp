// The UDF file structures of the dump: the file set descriptor and every
// file entry reached from the root directory through the file identifier
// descriptors, directory by directory. Locations are logical blocks of the
// partition; data extents also show their absolute sector.
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dpdump/udf_parts.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "udf/udf_fields.hpp"
#include "udf/udf_file_structures.hpp"
#include "udf/udf_tag.hpp"

namespace dpdump {

namespace {

// The low three bits of an entry's ICB flags pick one of these forms; other values are reported as
// a problem and yield no data.
constexpr unsigned AD_SHORT = 0;
constexpr unsigned AD_LONG = 1;
constexpr unsigned AD_EMBEDDED = 3;
// The low 30 bits hold the byte count and the top two the extent type: 0x80000800 is 2048 bytes of
// type 2, not allocated.
constexpr uint32_t AD_LENGTH_MASK = 0x3fffffff;
// Extent types, the top two bits of an allocation descriptor's length.
constexpr unsigned EXTENT_RECORDED = 0;
constexpr unsigned EXTENT_NOT_ALLOCATED = 2;
constexpr unsigned EXTENT_NEXT_DESCRIPTORS = 3;
// An allocation extent descriptor: the descriptors an entry's own area had
// no room for (ECMA-167 4/14.5).
constexpr uint16_t TAG_ALLOCATION_EXTENT = 258;
// Offset of the 32-bit count of descriptor bytes; the descriptors themselves begin right after it,
// at AED_DESCRIPTORS.
constexpr size_t AED_LENGTH = 20;
constexpr size_t AED_DESCRIPTORS = 24;
// More allocation extent descriptors for one file than a sound image has.
constexpr unsigned MAX_AD_HOPS = 64;
constexpr uint8_t FID_DELETED = 0x04;
constexpr unsigned UDF_TYPE_SYMLINK = 12;
// Bytes of a file identifier before its variable part: the implementation use area starts here and
// the name follows that.
constexpr size_t FID_FIXED = 38;

// One run of a file's data that can be read: a recorded extent inside the partition, or the data
// embedded in the entry itself. It borrows `bytes` and does not own them.
struct data_piece {
    uint64_t offset = 0;  // within the file's data
    uint32_t block = 0;   // logical block of its start
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
};

// A directory whose name has been met but whose entry has not been read yet.
struct pending_dir {
    uint32_t block = 0;
    std::string path;
};

// What the listing shows of a file entry: its type, the absolute sector of
// its first recorded extent ("-" when it has none), its length and, for
// more than one extent, "SECTOR:BYTES" of each.
struct listed_entry {
    char type = 'f';
    std::string sector = "-";
    uint64_t size = 0;
    std::string extents;
};

// A name of the listing and the block of the entry it leads to.
struct listed_name {
    std::string path;
    uint32_t block = 0;
};

// The state one walk shares between directories; it holds references, so the writer and the
// partition must outlive it.
struct file_walk {
    dump_writer& out;
    const udf_partition& part;
    // Blocks of entries already queued or dumped. A block goes in before its entry is read, which
    // ends cycles and prints an entry with several names only once.
    std::set<uint32_t> seen;
    std::deque<pending_dir> queue;
    uint64_t budget = 0;  // bytes of directory data still to be read
    // With --list: every name in the order met, and the entries read; the
    // lines are written once the walk ends, as a directory's entry is read
    // only after its name.
    std::vector<listed_name> names;
    // Keyed by the entry's block, so several names for one file find the same entry.
    std::map<uint32_t, listed_entry> entries;
};

// Called only for extents that are not recorded, so of the two-bit values the default case stands
// for 3.
const char* extent_type_name(unsigned kind) {
    switch (kind) {
        case 1: return "allocated, not recorded";
        case EXTENT_NOT_ALLOCATED: return "not allocated";
        default: return "next allocation descriptors";
    }
}

std::string type_name(unsigned type) {
    switch (type) {
        case dp::udf_fe::type_directory: return "directory";
        case dp::udf_fe::type_file: return "file";
        case UDF_TYPE_SYMLINK: return "symlink";
        default: return dp::format_string("type %u", type);
    }
}

// Returns null when the range leaves the partition. The block is tested first so that the
// subtraction cannot wrap, and the product is taken in 64 bits. With 100 blocks, a read at block
// 98 may span at most two sectors.
const uint8_t* block_bytes(file_walk& w, uint32_t block, uint64_t length) {
    if (block > w.part.blocks || length > uint64_t{w.part.blocks - block} * SECTOR) return nullptr;
    return w.out.image.sectors(uint64_t{w.part.start} + block, length);
}

// Prints a file entry and its allocation descriptors; for a directory
// returns its data in pieces.
std::vector<data_piece> dump_file_entry(file_walk& w, int indent, uint32_t block) {
    namespace f = dp::udf_fe;
    dump_writer& out = w.out;
    // The code below reads through `d` without another test, so it depends on damage() leaving by
    // an exception, which dump_udf_files catches.
    const uint8_t* d = block_bytes(w, block, SECTOR);
    if (!d) out.damage(indent, "file entry at block %u lies outside the partition", block);
    check_udf_tag(out, indent, d, SECTOR, block, dp::UDF_TAG_FILE_ENTRY, "file entry");
    unsigned type = d[f::icb_file_type];
    unsigned flags = dp::get_le16(d + f::icb_flags);
    uint64_t length = dp::get_le32(d + f::information_length) |
                      uint64_t{dp::get_le32(d + f::information_length + 4)} << 32;
    uint64_t unique = dp::get_le32(d + f::unique_id) | uint64_t{dp::get_le32(d + f::unique_id + 4)}
                                                           << 32;
    out.line(indent,
             "fe %s links %u uid %u gid %u permissions 0x%04x length %llu blocks %u "
             "unique %llu icb strategy %u flags 0x%04x",
             type_name(type).c_str(), dp::get_le16(d + f::link_count), dp::get_le32(d + f::uid),
             dp::get_le32(d + f::gid), dp::get_le32(d + f::permissions),
             static_cast<unsigned long long>(length), dp::get_le32(d + f::blocks_recorded),
             static_cast<unsigned long long>(unique), dp::get_le16(d + f::icb_strategy), flags);
    if (out.options.times)
        out.line(indent + 1, "access %s modify %s attributes %s",
                 udf_timestamp(d + f::access_time).c_str(),
                 udf_timestamp(d + f::modification_time).c_str(),
                 udf_timestamp(d + f::attribute_time).c_str());
    uint32_t ea = dp::get_le32(d + f::extended_attr_length);
    uint32_t ads = dp::get_le32(d + f::allocation_length);
    // `ea` is tested first: only when it fits can the subtraction in the second test not wrap.
    // Past this check the whole descriptor area lies inside the entry's sector.
    if (ea > SECTOR - f::allocation || ads > SECTOR - f::allocation - ea)
        out.damage(indent, "extended attributes %u and allocation descriptors %u overrun the entry",
                   ea, ads);
    const uint8_t* a = d + f::allocation + ea;
    std::vector<data_piece> pieces;
    // Counts the bytes of all extents, recorded or not, to be compared with the entry's
    // information length at the end.
    uint64_t offset = 0;
    unsigned form = flags & 7;
    if (form == AD_EMBEDDED) {
        out.line(indent + 1, "embedded data %u bytes", ads);
        // The piece carries the entry's own block, because identifiers embedded in a directory's
        // entry have that block as their tag location.
        pieces.push_back({0, block, a, ads});
        offset = ads;
    } else if (form == AD_SHORT || form == AD_LONG) {
        bool is_long = form == AD_LONG;
        size_t step = is_long ? dp::UDF_LONG_AD_LENGTH : dp::UDF_SHORT_AD_LENGTH;
        out.line(indent + 1, "allocation descriptors %s, %u bytes",
                 is_long ? "long_ad" : "short_ad", ads);
        if (ads % step != 0)
            out.problem(indent + 1, "%u bytes of descriptors are not whole descriptors", ads);
        unsigned hops = 0;
        size_t pos = 0;
        // A trailing part of a descriptor is never read: with a step of 8 and 20 bytes, the loop
        // takes two descriptors and leaves 4 bytes. `a`, `ads` and `pos` all change when the
        // descriptors continue elsewhere.
        while (pos + step <= ads) {
            uint32_t raw = dp::get_le32(a + pos);
            uint32_t ad_length = raw & AD_LENGTH_MASK;
            uint32_t ad_block = dp::get_le32(a + pos + 4);
            unsigned kind = raw >> 30;
            std::string extra =
                is_long ? dp::format_string(" partition %u", dp::get_le16(a + pos + 8)) : "";
            if (kind != EXTENT_RECORDED)
                extra += dp::format_string(" kind %u (%s)", kind, extent_type_name(kind));
            out.line(indent + 1, "ad length %u block %u (sector %llu)%s", ad_length, ad_block,
                     static_cast<unsigned long long>(uint64_t{w.part.start} + ad_block),
                     extra.c_str());
            // Advanced before the branches below, as several of them continue the loop.
            pos += step;
            if (kind == EXTENT_NEXT_DESCRIPTORS) {
                // The descriptors go on in an allocation extent descriptor;
                // the rest of this area is not used.
                const uint8_t* next = block_bytes(w, ad_block, SECTOR);
                if (!next) {
                    out.problem(indent + 1,
                                "allocation extent at block %u lies outside the partition",
                                ad_block);
                    break;
                }
                // Bounds the chain, since an allocation extent that leads back to itself would
                // otherwise keep the loop going forever.
                if (++hops > MAX_AD_HOPS) {
                    out.problem(indent + 1, "more than %u allocation extents", MAX_AD_HOPS);
                    break;
                }
                check_udf_tag(out, indent + 1, next, SECTOR, ad_block, TAG_ALLOCATION_EXTENT,
                              "allocation extent");
                uint32_t more = dp::get_le32(next + AED_LENGTH);
                out.line(indent + 1, "allocation extent at block %u: %u bytes of descriptors",
                         ad_block, more);
                // Must come before `a` and `ads` are switched: the loop trusts `ads` as its only
                // bound, and this keeps it within the one sector fetched.
                if (more > SECTOR - AED_DESCRIPTORS || more > ad_length) {
                    out.problem(indent + 1, "%u bytes of descriptors overrun the allocation extent",
                                more);
                    break;
                }
                // From here the loop reads the new area from its start. The extent that held the
                // descriptors is not file data, so `offset` stays as it was.
                a = next + AED_DESCRIPTORS;
                ads = more;
                pos = 0;
                continue;
            }
            // Extents without recorded data count too, so later pieces keep their place in the
            // file. Recorded 4096, not allocated 2048, recorded 2048 gives pieces at offsets 0 and
            // 6144 and a total of 8192.
            offset += ad_length;
            if (kind != EXTENT_RECORDED) continue;  // no data of its own to read
            const uint8_t* bytes = block_bytes(w, ad_block, ad_length);
            if (!bytes) {
                out.problem(indent + 1, "extent lies outside the partition");
                continue;
            }
            // `offset` is already past this extent, hence the subtraction.
            pieces.push_back({offset - ad_length, ad_block, bytes, ad_length});
        }
    } else {
        out.problem(indent + 1, "allocation descriptor form %u", form);
    }
    // The walk reads each block's entry once, so the extents are appended to an empty string.
    if (out.options.list) {
        listed_entry& e = w.entries[block];
        e.type = type == dp::udf_fe::type_directory ? 'd' : type == UDF_TYPE_SYMLINK ? 'l' : 'f';
        e.size = length;
        // Embedded data has no extent of its own, so its sector stays "-".
        if (form != AD_EMBEDDED && !pieces.empty())
            e.sector = std::to_string(uint64_t{w.part.start} + pieces.front().block);
        if (form != AD_EMBEDDED && pieces.size() > 1)
            for (const data_piece& p : pieces)
                e.extents += dp::format_string(
                    "%s%llu:%u", e.extents.empty() ? "" : ",",
                    static_cast<unsigned long long>(uint64_t{w.part.start} + p.block), p.length);
    }
    if (offset != length)
        out.problem(indent + 1, "extents hold %llu bytes, the entry says %llu",
                    static_cast<unsigned long long>(offset),
                    static_cast<unsigned long long>(length));
    // Only directories are read further by the caller. This has to follow the listing above, which
    // needs the pieces of files as well.
    if (type != dp::udf_fe::type_directory) pieces.clear();
    return pieces;
}

// The first byte gives the bits per character, 8 or 16, and `n` counts it: 08 61 62 with n = 3
// gives "ab". The result carries its quotes, which dump_directory takes off to build paths.
std::string fid_name(const uint8_t* p, size_t n) {
    // Has to come first: with no bytes there is no compression byte to read, and n - 1 would wrap.
    if (n == 0) return "\"\"";
    std::string bytes(reinterpret_cast<const char*>(p) + 1, n - 1);
    if (p[0] == 16) return quoted_ucs2(bytes);
    if (p[0] == 8) return quoted(bytes);
    return dp::format_string("(compression %u) %s", p[0], quoted(bytes).c_str());
}

// The file identifiers of one directory, with the entries of its files.
void dump_directory(file_walk& w, const pending_dir& dir) {
    dump_writer& out = w.out;
    out.line(1, "directory %s file entry at block %u", quoted(dir.path).c_str(), dir.block);
    std::vector<data_piece> pieces = dump_file_entry(w, 2, dir.block);
    // The pieces are joined into one buffer because a file identifier may begin in one extent and
    // end in the next.
    std::vector<uint8_t> data;
    for (const data_piece& p : pieces) {
        // Checked before the copy and shared by all directories, so entries that claim the same
        // blocks over and over cannot make the dump read without end.
        if (p.length > w.budget) out.damage(2, "directories overlap more than the image holds");
        w.budget -= p.length;
        data.insert(data.end(), p.bytes, p.bytes + p.length);
    }
    size_t pos = 0;
    while (pos < data.size()) {
        namespace f = dp::udf_fid;
        const uint8_t* d = data.data() + pos;
        size_t room = data.size() - pos;
        if (room < FID_FIXED) out.damage(2, "file identifier at byte %zu is truncated", pos);
        size_t piece = 0;
        while (piece + 1 < pieces.size() && pieces[piece + 1].offset <= pos) ++piece;
        // The block where the identifier starts, which its tag must name. For a piece at offset
        // 4096 and block 50, with sectors of 2048 bytes, position 6200 gives 50 + 2104 / 2048 =
        // 51.
        uint32_t location = pieces.empty()
                                ? 0
                                : pieces[piece].block +
                                      static_cast<uint32_t>((pos - pieces[piece].offset) / SECTOR);
        check_udf_tag(out, 2, d, room, location, dp::UDF_TAG_FILE_IDENTIFIER, "file identifier");
        uint8_t characteristics = d[f::characteristics];
        size_t name_length = d[f::identifier_length];
        size_t use = dp::get_le16(d + f::implementation_use_length);
        // Identifiers are padded to a multiple of four: no implementation use and a 6-byte name
        // give 44. The result is at least 40, so the loop always moves on.
        size_t length = (FID_FIXED + use + name_length + 3) & ~size_t{3};
        // Compares the length without padding, so a last identifier may lack its padding; `pos`
        // then ends beyond the data and the loop stops.
        if (FID_FIXED + use + name_length > room)
            out.damage(2, "file identifier at byte %zu overruns the directory", pos);
        // The ICB is a long allocation descriptor: four bytes of length, then the block.
        uint32_t target = dp::get_le32(d + f::icb + 4);
        uint32_t unique = dp::get_le32(d + f::icb_unique_id);
        std::string name =
            characteristics & f::parent ? "parent" : fid_name(d + FID_FIXED + use, name_length);
        out.line(2, "fid %s characteristics 0x%02x -> block %u unique %u", name.c_str(),
                 characteristics, target, unique);
        // Done before the tests below, which may continue with the next identifier.
        pos += length;
        // A parent identifier leads back up the tree and a deleted one names no current file; both
        // are printed but not followed.
        if (characteristics & (f::parent | FID_DELETED)) continue;
        std::string shown = name.size() >= 2 && name.front() == '"' && name.back() == '"'
                                ? name.substr(1, name.size() - 2)
                                : name;
        // The root's path is itself "/", so it is dropped here to give "/a" and not "//a".
        std::string path = (dir.path == "/" ? "" : dir.path) + "/" + shown;
        // Recorded before the test for entries seen, so that every hard link gets its line in the
        // listing.
        if (out.options.list) w.names.push_back({path, target});
        if (!w.seen.insert(target).second) {
            out.line(3, "(entry shown before)");
            continue;
        }
        // Directories wait in the queue, which makes the walk breadth first; the entries of other
        // files are printed at once under their name.
        if (characteristics & f::directory) {
            w.queue.push_back({target, (dir.path == "/" ? "" : dir.path) + "/" +
                                           name.substr(1, name.size() - 2)});
        } else {
            dump_file_entry(w, 3, target);
        }
    }
}

// The listing's lines of the names met; a name whose entry could not be
// read (a fault already reported) has none.
void list_names(file_walk& w) {
    for (const listed_name& n : w.names) {
        auto e = w.entries.find(n.block);
        if (e == w.entries.end()) continue;
        w.out.entry("udf", e->second.type, e->second.sector, e->second.size, n.path,
                    e->second.extents);
    }
}

}  // namespace

// Checks the file set descriptor, takes the root directory's block from it and works through the
// queue until no directory is left.
void dump_udf_files(dump_writer& out, const udf_partition& part, uint32_t file_set_block) {
    namespace f = dp::udf_fsd;
    // Initialised by position, so the values must follow the order of the fields. The directory
    // budget is four times image.size() plus 1 MiB.
    file_walk w{out, part, {}, {}, 4 * uint64_t{out.image.size()} + (1u << 20), {}, {}};
    out.line(0, "udf: file set at block %u", file_set_block);
    const uint8_t* d = block_bytes(w, file_set_block, SECTOR);
    if (!d) out.damage(1, "file set at block %u lies outside the partition", file_set_block);
    check_udf_tag(out, 1, d, SECTOR, file_set_block, dp::UDF_TAG_FILE_SET, "file set");
    uint32_t root = dp::get_le32(d + f::root_icb + 4);
    out.line(1, "interchange %u max %u file_set_number %u descriptor_number %u",
             dp::get_le16(d + f::interchange_level), dp::get_le16(d + f::max_interchange_level),
             dp::get_le32(d + f::file_set_number), dp::get_le32(d + f::descriptor_number));
    out.line(1, "logical_volume_id %s file_set_id %s",
             udf_dstring(d + f::logical_volume_id, f::logical_volume_id_length).c_str(),
             udf_dstring(d + f::file_set_id, f::file_set_id_length).c_str());
    out.line(1, "root length %u block %u partition %u domain %s", dp::get_le32(d + f::root_icb),
             root, dp::get_le16(d + f::root_icb + 8), udf_regid(d + f::domain_id).c_str());
    if (out.options.times) out.line(1, "recorded %s", udf_timestamp(d + f::recording_time).c_str());

    out.line(0, "udf: files");
    // Marked before the walk starts, so an identifier that leads back to the root does not queue
    // it again.
    w.seen.insert(root);
    w.queue.push_back({root, "/"});
    if (out.options.list) w.names.push_back({"/", root});
    // Damage ends the walk, but the names met up to then are still listed before the exception
    // goes on to the caller.
    try {
        while (!w.queue.empty()) {
            // A copy, since pop_front destroys the element and dump_directory adds to the same
            // queue.
            pending_dir dir = w.queue.front();
            w.queue.pop_front();
            dump_directory(w, dir);
        }
    } catch (const damaged&) {
        list_names(w);
        throw;
    }
    list_names(w);
}

// Prints nothing and leaves CRC and location unchecked, unlike check_udf_tag.
uint16_t udf_tag_id(const uint8_t* p) {
    if (dp::udf_tag_checksum(p) != p[dp::udf_tag_field::checksum]) return 0;
    return static_cast<uint16_t>(dp::get_le16(p + dp::udf_tag_field::identifier));
}

// A truncated tag, a failed checksum or a wrong identifier goes to damage; CRC, location and
// version only to problem, after which the identifier is still returned.
uint16_t check_udf_tag(dump_writer& out, int indent, const uint8_t* p, size_t room,
                       uint32_t location, uint16_t expected, const char* what) {
    namespace t = dp::udf_tag_field;
    if (room < t::length) out.damage(indent, "%s tag truncated", what);
    uint16_t id = static_cast<uint16_t>(dp::get_le16(p + t::identifier));
    if (dp::udf_tag_checksum(p) != p[t::checksum])
        out.damage(indent, "%s at %u: tag checksum fails", what, location);
    // An `expected` of 0 accepts any identifier.
    if (expected && id != expected)
        out.damage(indent, "%s at %u: tag %u, %u expected", what, location, id, expected);
    // The CRC covers this many bytes after the tag. It is compared with the room left before the
    // CRC is computed, and the first check above keeps that subtraction from wrapping.
    size_t crc_length = dp::get_le16(p + t::crc_length);
    if (crc_length > room - t::length)
        out.problem(indent, "%s at %u: CRC length %zu overruns the descriptor", what, location,
                    crc_length);
    else if (dp::udf_crc(p + t::length, crc_length) != dp::get_le16(p + t::crc))
        out.problem(indent, "%s at %u: CRC fails", what, location);
    if (dp::get_le32(p + t::location) != location)
        out.problem(indent, "%s at %u: tag names location %u", what, location,
                    dp::get_le32(p + t::location));
    if (dp::get_le16(p + t::version) != dp::UDF_DESCRIPTOR_VERSION)
        out.problem(indent, "%s at %u: descriptor version %u", what, location,
                    dp::get_le16(p + t::version));
    return id;
}

// The field's last byte holds the number of bytes used, compression byte included, so a 32-byte
// field has at most 31.
std::string udf_dstring(const uint8_t* field, size_t size) {
    size_t n = field[size - 1];
    if (n == 0) return "\"\"";
    if (n > size - 1) return "(bad length " + std::to_string(n) + ")";
    return fid_name(field, n);
}

std::string udf_timestamp(const uint8_t* p) {
    unsigned type_zone = dp::get_le16(p);
    // The low 12 bits are a signed offset in minutes and the top four the type: 0x1fc4 gives type
    // 1 and 0xfc4 - 0x1000 = -60.
    int zone = static_cast<int>(type_zone & 0x0fff);
    if (zone & 0x0800) zone -= 0x1000;
    // The last three bytes are hundredths of a second, hundreds of microseconds and microseconds;
    // 12, 34 and 56 print as .123456.
    return dp::format_string("%04u-%02u-%02u %02u:%02u:%02u.%02u%02u%02u type %u zone %d",
                             dp::get_le16(p + 2), p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11],
                             type_zone >> 12, zone);
}

std::string udf_regid(const uint8_t* p) {
    namespace r = dp::udf_regid;
    std::string id(reinterpret_cast<const char*>(p) + r::identifier, r::identifier_length);
    std::string text = quoted(id, true);
    // Flags appear only when they are not zero; the suffix is always shown, as eight raw bytes.
    if (p[r::flags]) text += dp::format_string(" flags %u", p[r::flags]);
    return text + " suffix " + hex(p + r::suffix, 8);
}

}  // namespace dpdump
