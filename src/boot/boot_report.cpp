/*
 * Examines a disc image in memory and works out the options that would rebuild its boot setup,
 * whether BIOS and UEFI can start it from a disc or a stick, and what is damaged. run_boot_report
 * maps the image, has it analysed, extracts the byte ranges that the options need as files and
 * prints the report. The analysis is one analyser object whose steps run in a fixed order, each
 * leaving facts in members that later steps read: file tree, boot catalog, partition tables,
 * system area. Offsets found in the image are checked against its size before they are followed.
 */
#include "boot/boot_report.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "boot/eltorito_records.hpp"
#include "boot/grub_hybrid.hpp"
#include "boot/hybrid_mbr_emitter.hpp"
#include "boot/sun_label.hpp"
#include "boot/system_area.hpp"
#include "iso9660/iso_reader.hpp"
#include "support/crc32.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/pc_partition_table.hpp"
#include "support/sectors.hpp"
#include "susp/susp_format.hpp"
#include "susp/susp_reader.hpp"

namespace dp {

namespace {

constexpr uint64_t SECTOR = SECTOR_SIZE;
constexpr uint64_t BLOCK = MBR_BLOCK_SIZE;
// Disc structures count 2048-byte sectors and partition tables count 512-byte blocks, so sector N
// is block 4 N. Most comparisons between the two below rest on this factor.
constexpr uint64_t BLOCKS_PER_SECTOR = SECTOR / BLOCK;
constexpr uint32_t PVD_SECTOR = 16;
constexpr uint32_t DESCRIPTOR_LIMIT = 64;  // descriptors read in search of the terminator
constexpr uint64_t SYSTEM_AREA_BYTES = 16 * SECTOR;
// This limit and the three after it bound the work on a damaged or looping tree: records in all,
// directory depth, bytes of one directory, and continuation areas followed for one record.
constexpr size_t RECORD_LIMIT = size_t{1} << 20;
constexpr unsigned DEPTH_LIMIT = 64;
constexpr uint64_t DIRECTORY_LIMIT = uint64_t{64} << 20;
constexpr unsigned CONTINUATION_LIMIT = 8;
constexpr uint8_t VD_TYPE_BOOT = 0;
constexpr uint8_t VD_TYPE_PRIMARY_ID = 1;
constexpr uint8_t VD_TYPE_SUPPLEMENTARY = 2;
constexpr uint8_t VD_TYPE_TERMINATOR = 255;
// Marks a catalog record that continues the entry before it; read_catalog steps over such records.
constexpr uint8_t ENTRY_EXTENSION = 0x44;
constexpr uint8_t RECORD_DIRECTORY = 0x02;
constexpr uint32_t SUN_SANITY = 0x600DDEEE;
constexpr unsigned SUN_MAGIC = 0xDABE;
constexpr unsigned APPLE_MAP_SIGNATURE = 0x4552;        // "ER" of an Apple driver descriptor map
constexpr unsigned HFS_SIGNATURE = 0x4244;              // "BD" of an HFS master directory block
constexpr unsigned APPLE_PARTITION_SIGNATURE = 0x504D;  // "PM" of an Apple partition map entry
constexpr size_t HFS_MDB_OFFSET = 1024;
constexpr const char* EL_TORITO_ID = "EL TORITO SPECIFICATION";

// The image's bytes; every read goes through at(), which refuses a range
// that does not lie wholly inside.
struct image_bytes {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    // Returns null unless the whole range lies inside. The length is compared with what is left
    // after the offset, because offset + length could wrap: with size 1000, offset 900 and length
    // 200, 200 exceeds the remaining 100. A zero length at the very end is accepted, so a non-null
    // result promises no more than `length` bytes.
    const uint8_t* at(uint64_t offset, uint64_t length) const {
        if (offset > size || length > size - offset) return nullptr;
        return data + offset;
    }
};

uint64_t read_le64(const uint8_t* p) {
    return uint64_t{get_le32(p)} | uint64_t{get_le32(p + 4)} << 32;
}

// An empty range counts as zero.
bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// The attribute has the compiler check the arguments against the format, as it does for printf.
std::string text_of(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text_of(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = format_string_v(format, args);
    va_end(args);
    return s;
}

// Gives the usual text form in capitals. Stored bytes 28 73 2A C1 come out as C12A7328, since the
// first group is read backwards; the last two groups keep their stored order.
std::string guid_text(const guid& g) {
    // The first three groups are stored little-endian.
    static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string s;
    for (int i = 0; i < 16; ++i) {
        // A dash goes before bytes 4, 6, 8 and 10, which gives groups of 4, 2, 2, 2 and 6 bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += text_of("%02X", g[static_cast<size_t>(order[i])]);
    }
    return s;
}

// --- the ISO9660 tree ------------------------------------------------------

struct tree_file {
    std::string path;  // from the root, without a leading slash
    uint32_t length = 0;
};

// What is known of one tree. index_tree fills `rock`, `content_end` and `files`; its caller sets
// `read` and `volume_sectors`.
struct tree_index {
    bool read = false;  // a primary descriptor was found
    bool rock = false;  // its tree has Rock Ridge names
    uint32_t volume_sectors = 0;
    // The sector after the last one a directory or a file of the tree
    // takes: partitions from there on were appended after the volume's
    // contents (whose space size may count them too).
    uint64_t content_end = 0;
    // One path is kept for each start sector, so of several names for the same data one stands for
    // all. Boot catalog entries are matched to files by this key.
    std::map<uint32_t, tree_file> files;  // by first sector
};

// The lengths of the files with data, by their first sectors plus `shift`.
std::map<uint64_t, uint32_t> files_with_data(const tree_index& index, uint64_t shift) {
    std::map<uint64_t, uint32_t> files;
    // Empty files occupy no data, so where their records point must not count when two trees are
    // compared.
    for (const auto& [sector, file] : index.files)
        if (file.length != 0) files.emplace(sector + shift, file.length);
    return files;
}

// What one record says about its name and about deep directories that were moved. An empty name
// means that no NM entry was found, and the caller falls back on the ISO9660 identifier.
struct rock_facts {
    std::string name;
    bool relocated = false;  // RE: reached through a CL record elsewhere
    bool child = false;      // CL: stands for the directory at child_location
    uint32_t child_location = 0;
};

// The Rock Ridge facts of a record's system use area and the continuation
// areas it leads to.
rock_facts read_rock(const image_bytes& image, const std::vector<uint8_t>& su, size_t skip) {
    rock_facts facts;
    // `skip` comes from the image's SP entry and may exceed a short area; such a record then
    // simply has no Rock Ridge facts.
    if (skip > su.size()) return facts;
    nm_name name;
    const uint8_t* area = su.data() + skip;
    size_t length = su.size() - skip;
    // Walks the record's own area, then each area that a CE entry points to. An area without CE,
    // or one whose target lies outside the image, leaves `next` null and ends the loop. The hop
    // limit stops continuation areas that point at each other.
    for (unsigned hop = 0; area && hop < CONTINUATION_LIMIT; ++hop) {
        const uint8_t* next = nullptr;
        size_t next_length = 0;
        walk_susp_entries(area, length, [&](const susp_entry_view& e) {
            if (e.is("NM")) {
                // A long name may be spread over several NM entries, also across areas, so the
                // pieces are gathered and the name is read after the loop.
                name.add(e);
            } else if (e.is("RE")) {
                facts.relocated = true;
            } else if (e.is("CL") && e.length >= susp::CL_LENGTH) {
                facts.child = true;
                facts.child_location = get_le32(e.data + susp::LINK_LOCATION);
            } else if (e.is("CE") && e.length >= susp::CE_LENGTH) {
                // The continuation lies at a byte offset within a sector: block 30 with offset 100
                // is byte 30 * 2048 + 100 = 61540. The product is formed in 64 bits because a
                // 32-bit one would wrap beyond 4 GiB.
                uint64_t at = uint64_t{get_le32(e.data + susp::ce::block)} * SECTOR +
                              get_le32(e.data + susp::ce::offset);
                uint32_t n = get_le32(e.data + susp::ce::length);
                next = image.at(at, n);
                next_length = n;
            }
            return true;
        });
        area = next;
        length = next_length;
    }
    if (name.found()) facts.name = name.name();
    return facts;
}

// A Joliet name (UCS-2, big-endian) in UTF-8.
std::string utf8_of_ucs2(const std::string& be) {
    std::string out;
    for (size_t i = 0; i + 1 < be.size(); i += 2) {
        // Bytes are widened through uint8_t, since a plain char may be signed and would spread its
        // sign bit over the upper bits.
        uint32_t c = static_cast<uint8_t>(be[i]) << 8 | static_cast<uint8_t>(be[i + 1]);
        // Joins a surrogate pair into one character: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The extra step of 2 moves past the low half, which the loop would
        // otherwise read as a character of its own.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < be.size()) {
            uint32_t low = static_cast<uint8_t>(be[i + 2]) << 8 | static_cast<uint8_t>(be[i + 3]);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// An ISO9660 name as readers extract it: without its version and a
// trailing dot.
std::string plain_iso_name(const std::string& identifier) {
    // "README.TXT;1" becomes "README.TXT" and "README.;1" becomes "README". Without a semicolon,
    // find gives npos and substr keeps the whole identifier.
    std::string name = identifier.substr(0, identifier.find(';'));
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// Reads the tree from the root of `vd` into `index`: the ISO9660 tree with
// its Rock Ridge names, or with `joliet` the Joliet tree.
void index_tree(const image_bytes& image, const volume_descriptor_fields& vd, bool joliet,
                tree_index& index, boot_report& report) {
    // A directory still to be read. It carries its path because records hold just their own names.
    struct pending {
        uint32_t extent;
        uint32_t length;  // 0: taken from the directory's "." record
        std::string path;
        unsigned depth;
    };
    // Used as a stack: the directory added last is read first. An explicit list instead of
    // recursion keeps a deep tree off the call stack.
    std::vector<pending> queue{{vd.root.extent, vd.root.data_length, "", 0}};
    std::set<uint32_t> seen;
    size_t records = 0;
    bool rock = false;
    size_t skip = 0;
    bool at_root = true;
    while (!queue.empty()) {
        pending dir = std::move(queue.back());
        queue.pop_back();
        // Each extent is read once. This ends loops in a damaged tree, and a directory reachable
        // by two paths keeps the path by which it was first taken from the stack.
        if (!seen.insert(dir.extent).second) continue;
        std::string shown = "/" + dir.path;
        uint64_t start = uint64_t{dir.extent} * SECTOR;
        // A CL entry gives a location but no length. The directory's first record is its own ".",
        // which states the length, so that one is read first.
        if (dir.length == 0) {
            directory_record_fields dot;
            const uint8_t* head = image.at(start, SECTOR);
            if (!head || !read_directory_record(head, SECTOR, dot)) {
                report.damage.push_back(
                    text_of("directory %s at sector %u holds no directory record", shown.c_str(),
                            dir.extent));
                continue;
            }
            dir.length = dot.data_length;
        }
        // Directories occupy whole sectors: a length of 3000 bytes is read as 2 sectors, 4096
        // bytes.
        uint64_t bytes = sectors_for(dir.length) * SECTOR;
        const uint8_t* data = image.at(start, bytes);
        if (bytes > DIRECTORY_LIMIT || !data) {
            report.damage.push_back(
                text_of("directory %s (sector %u, %u bytes) lies outside the image", shown.c_str(),
                        dir.extent, dir.length));
            continue;
        }
        // Directories count towards the end of the contents too, since they may lie behind the
        // last file; partitions are judged as appended by comparison with this end.
        index.content_end = std::max(index.content_end, uint64_t{dir.extent} + bytes / SECTOR);
        std::vector<directory_record_fields> list;
        // A failed read is reported, but the records already placed in `list` are still worked
        // through, so that a fault costs as few names as possible.
        read_status status = read_directory(data, bytes, list);
        if (!status)
            report.damage.push_back(
                text_of("directory %s: %s", shown.c_str(), status.error.c_str()));
        // The decision is made once, on the first directory read, which is the root; it then holds
        // for all records of the tree.
        if (at_root && !joliet) {
            // Rock Ridge: an "SP" entry leads the root's "." area.
            at_root = false;
            if (!list.empty() && list[0].identifier == std::string(1, '\0')) {
                const std::vector<uint8_t>& su = list[0].system_use;
                size_t first = susp_start(su.data(), su.size());
                if (su.size() >= first + susp::SP_LENGTH && su[first] == 'S' &&
                    su[first + 1] == 'P' && su[first + susp::sp::check] == 0xBE &&
                    su[first + susp::sp::check + 1] == 0xEF) {
                    rock = true;
                    index.rock = true;
                    // The SP entry says how many bytes to pass over at the start of each record's
                    // system use area before its entries begin; read_rock is handed this number.
                    skip = su[first + susp::sp::skip];
                }
            }
        }
        for (const directory_record_fields& r : list) {
            // The count runs over the whole tree, not over one directory, and reaching the limit
            // ends the whole walk.
            if (++records > RECORD_LIMIT) {
                report.damage.push_back(
                    "the tree holds more than a million records; the rest "
                    "is not read");
                return;
            }
            // Identifiers of a single byte 0 or 1 are the directory itself and its parent;
            // following them would lead back up the tree.
            if (r.identifier == std::string(1, '\0') || r.identifier == std::string(1, '\1'))
                continue;
            rock_facts facts = rock ? read_rock(image, r.system_use, skip) : rock_facts{};
            // A moved directory is listed where it physically lies and again, through a CL record,
            // where it belongs. Leaving out the first gives its files the paths that a reader
            // shows.
            if (facts.relocated) continue;
            // The Rock Ridge name wins if there is one; next comes the Joliet name converted to
            // UTF-8, or the ISO9660 identifier. Both of the latter lose their version.
            std::string name = !facts.name.empty() ? facts.name
                               : joliet            ? plain_iso_name(utf8_of_ucs2(r.identifier))
                                                   : plain_iso_name(r.identifier);
            // A name no reader extracts, or one that would break the
            // report's lines, names no boot file.
            if (name.empty() || name == "." || name == ".." ||
                name.find('/') != std::string::npos ||
                std::any_of(name.begin(), name.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
                continue;
            std::string path = dir.path.empty() ? name : dir.path + "/" + name;
            // A CL record looks like a plain file by its flags, so `child` has to be tested
            // besides the directory flag.
            if (facts.child || (r.flags & RECORD_DIRECTORY)) {
                if (dir.depth + 1 > DEPTH_LIMIT) {
                    report.damage.push_back(
                        text_of("directory /%s lies deeper than %u levels; it is not read",
                                path.c_str(), DEPTH_LIMIT));
                    continue;
                }
                // The record's own extent is not that of the moved directory, so the CL location
                // is used, with length 0 to have the real one looked up.
                if (facts.child)
                    queue.push_back({facts.child_location, 0, path, dir.depth + 1});
                else
                    queue.push_back({r.extent, r.data_length, path, dir.depth + 1});
                continue;
            }
            // Empty files are left out, because their extent says nothing about where data ends.
            if (r.data_length != 0)
                index.content_end =
                    std::max(index.content_end, uint64_t{r.extent} + sectors_for(r.data_length));
            // The first file with data at a sector keeps its place. An empty one gives way to a
            // later file with data, or a boot image could be reported under the name of an empty
            // file.
            auto found = index.files.find(r.extent);
            // An empty file may share its sector with the next file's data.
            if (found == index.files.end())
                index.files.emplace(r.extent, tree_file{path, r.data_length});
            else if (found->second.length == 0 && r.data_length != 0)
                found->second = tree_file{path, r.data_length};
        }
    }
}

// --- El Torito -------------------------------------------------------------

struct boot_entry_facts {
    // Numbers run through the catalog in stored order, across sections, and are the numbers used
    // in the report's lines.
    unsigned number = 0;  // 1 for the initial entry
    uint8_t platform = PLATFORM_X86;
    uint8_t indicator = 0;
    uint8_t media = 0;
    unsigned load_segment = 0;
    unsigned count = 0;
    uint32_t rba = 0;
    // Points into the tree's file map, or is null when no file starts at `rba`. A map's elements
    // keep their addresses, but the map must not be replaced once the catalog has been read.
    const tree_file* file = nullptr;
};

// `present` without `readable` means that a boot record names a catalog which lies outside the
// image or fails validation; the firmware lines word the two cases differently.
struct catalog_facts {
    bool present = false;  // a boot record names El Torito
    bool readable = false;
    uint32_t sector = 0;
    std::vector<boot_entry_facts> entries;
};

// The low four bits hold the emulation type; the upper bits are flags and are masked off here and
// wherever the type is tested.
const char* media_words(uint8_t media) {
    switch (media & 0x0f) {
        case MEDIA_NO_EMULATION: return "no emulation";
        case 1: return "1.2 MB floppy emulation";
        case 2: return "1.44 MB floppy emulation";
        case 3: return "2.88 MB floppy emulation";
        case MEDIA_HARD_DISK: return "hard-disk emulation";
        default: return "unknown emulation";
    }
}

// The count discpress stores for a no-emulation image of `bytes` without
// -boot-load-size.
unsigned default_count(uint32_t bytes, uint8_t platform) {
    // Counts in 512-byte units of whole sectors: 100000 bytes are 49 sectors and give 196. From 32
    // MiB on the count no longer fits in 16 bits (16384 sectors give 65536), and the platform
    // decides between 0 and 0xffff. report_catalog_options compares stored counts with this value.
    uint64_t count = 4 * sectors_for(bytes);
    if (count > 0xffff) return platform == PLATFORM_EFI ? 0 : 0xffff;
    return static_cast<unsigned>(count);
}

// --- FAT -------------------------------------------------------------------

// The loaders UEFI firmware starts from EFI/BOOT/, by their 8.3 names.
struct named_loader {
    // As a directory stores it: eight bytes of name and three of extension, padded with blanks and
    // without the dot.
    const char* short_name;  // 11 bytes
    const char* shown;
};
// The order is the order of search, and the first loader found is the one reported.
constexpr named_loader LOADERS[] = {{"BOOTX64 EFI", "BOOTX64.EFI"},
                                    {"BOOTIA32EFI", "BOOTIA32.EFI"},
                                    {"BOOTAA64EFI", "BOOTAA64.EFI"},
                                    {"BOOTARM EFI", "BOOTARM.EFI"}};

// Three outcomes: no FAT file system, FAT with an empty `loader`, and FAT with a loader. fat_words
// has a wording for each.
struct fat_probe {
    bool is_fat = false;
    std::string loader;  // "EFI/BOOT/BOOTX64.EFI", or empty
};

// Reads just enough of a FAT file system to look for a loader in EFI/BOOT. open() has to succeed
// before find_loader() is called, as it sets the geometry that the other methods use. Offsets are
// in bytes from the start of the file system, which is the start of the range given to the
// constructor.
class fat_reader {
   public:
    explicit fat_reader(image_bytes fs) : fs_(fs) {}

    // Takes the geometry from the boot sector and rejects values that no FAT volume has, so that
    // later divisions and shifts have sound operands. A 1.44 MB floppy with 1 reserved sector, 2
    // FATs of 9 and 224 root entries has its root directory at sector 19 and its data at sector
    // 33.
    bool open() {
        const uint8_t* b = fs_.at(0, BLOCK);
        if (!b || b[510] != 0x55 || b[511] != 0xAA) return false;
        bps_ = get_le16(b + 11);
        spc_ = b[13];
        uint32_t reserved = get_le16(b + 14);
        uint32_t fats = b[16];
        root_entries_ = get_le16(b + 17);
        // The 16-bit field is used when it is not zero; larger volumes leave it zero and use the
        // 32-bit one. The FAT's size on the next line works the same way, with the FAT32 field as
        // its second place.
        uint32_t total = get_le16(b + 19) ? get_le16(b + 19) : get_le32(b + 32);
        uint32_t fat_size = get_le16(b + 22) ? get_le16(b + 22) : get_le32(b + 36);
        if (bps_ != 512 && bps_ != 1024 && bps_ != 2048 && bps_ != 4096) return false;
        // Cluster sizes are powers of two; x & (x - 1) clears the lowest set bit and leaves zero
        // for these alone. The zero test is needed as well, since 0 would pass and later be
        // divided by.
        if (spc_ == 0 || (spc_ & (spc_ - 1)) != 0 || reserved == 0 || fats == 0 || fat_size == 0)
            return false;
        // Each root entry takes 32 bytes, rounded up to whole sectors: 224 entries are 7168 bytes,
        // or 14 sectors of 512. On FAT32 the number of entries is 0 and so is this.
        uint64_t root_sectors = (uint64_t{root_entries_} * 32 + bps_ - 1) / bps_;
        fat_start_ = uint64_t{reserved} * bps_;
        root_start_ = (reserved + uint64_t{fats} * fat_size) * bps_;
        uint64_t first_data = reserved + uint64_t{fats} * fat_size + root_sectors;
        // A volume whose tables reach its end has no clusters; the check also keeps the
        // subtraction below from wrapping.
        if (first_data >= total) return false;
        data_start_ = first_data * bps_;
        clusters_ = (total - first_data) / spc_;
        // The width of the FAT's entries follows from the number of clusters alone, not from the
        // type text in the boot sector. The floppy above has 2847 clusters and so 12-bit entries.
        bits_ = clusters_ < 4085 ? 12 : clusters_ < 65525 ? 16 : 32;
        root_cluster_ = bits_ == 32 ? get_le32(b + 44) : 0;
        // FAT32 keeps its root directory in clusters, so a count of fixed root entries contradicts
        // the width just derived.
        if (bits_ == 32 && root_entries_ != 0) return false;
        return true;
    }

    // EFI/BOOT/<loader>, or empty.
    std::string find_loader() {
        // FAT12 and FAT16 have the root directory in a fixed area ahead of the clusters; on FAT32
        // it is a cluster chain like other directories.
        std::vector<uint8_t> root = bits_ == 32 ? chain(root_cluster_) : fixed_root();
        uint32_t efi = 0;
        uint32_t boot = 0;
        // Goes down one directory at a time, root to EFI to BOOT, and gives up at the first one
        // missing. The blank-padded short names are compared byte for byte, so capitals are
        // expected, as 8.3 entries store them.
        if (!find(root, short_name("EFI").c_str(), true, efi)) return {};
        std::vector<uint8_t> efi_dir = chain(efi);
        if (!find(efi_dir, short_name("BOOT").c_str(), true, boot)) return {};
        std::vector<uint8_t> boot_dir = chain(boot);
        for (const named_loader& l : LOADERS) {
            uint32_t ignored = 0;
            if (find(boot_dir, l.short_name, false, ignored))
                return std::string("EFI/BOOT/") + l.shown;
        }
        return {};
    }

   private:
    // A directory's 8.3 name: padded with blanks to 11 bytes.
    static std::string short_name(const char* name) {
        std::string s = name;
        s.resize(11, ' ');
        return s;
    }

    std::vector<uint8_t> fixed_root() const {
        // A root area that does not lie wholly inside the range reads as an empty directory.
        const uint8_t* p = fs_.at(root_start_, uint64_t{root_entries_} * 32);
        if (!p) return {};
        return std::vector<uint8_t>(p, p + uint64_t{root_entries_} * 32);
    }

    // The FAT's entry for a cluster, that is, the number of the one after it. An entry outside the
    // range gives 0, which chain() takes as the end.
    uint32_t next(uint32_t cluster) const {
        const uint8_t* p = nullptr;
        switch (bits_) {
            case 12:
                // Entries of 12 bits take one and a half bytes. Cluster 4 lies at byte 4 + 2 = 6
                // in the low 12 bits of the word there; cluster 5 at byte 5 + 2 = 7 in the high 12
                // bits.
                p = fs_.at(fat_start_ + cluster + cluster / 2, 2);
                if (!p) return 0;
                return (cluster & 1) ? get_le16(p) >> 4 : get_le16(p) & 0xfff;
            case 16: p = fs_.at(fat_start_ + uint64_t{cluster} * 2, 2); return p ? get_le16(p) : 0;
            default:
                p = fs_.at(fat_start_ + uint64_t{cluster} * 4, 4);
                // FAT32 uses 28 of the 32 bits; the upper four are reserved and masked off.
                return p ? get_le32(p) & 0x0fffffff : 0;
        }
    }

    // The bytes of a directory's clusters, at most 1 MiB of them.
    std::vector<uint8_t> chain(uint32_t cluster) const {
        std::vector<uint8_t> bytes;
        uint64_t cluster_bytes = uint64_t{spc_} * bps_;
        // Valid clusters are 2 to clusters_ + 1. Free marks (0) and end-of-chain marks fall
        // outside this range and end the loop. A chain that runs in a circle stops at 4096
        // clusters or at the size limit below.
        for (unsigned n = 0; cluster >= 2 && cluster < clusters_ + 2 && n < 4096; ++n) {
            if (bytes.size() + cluster_bytes > (1u << 20)) break;
            const uint8_t* p =
                fs_.at(data_start_ + (uint64_t{cluster} - 2) * cluster_bytes, cluster_bytes);
            if (!p) break;
            bytes.insert(bytes.end(), p, p + cluster_bytes);
            cluster = next(cluster);
        }
        return bytes;
    }

    // Looks for an 8.3 name and for the right kind, directory or file. `cluster` is set when the
    // entry is found and otherwise left alone.
    bool find(const std::vector<uint8_t>& dir, const char* name, bool directory,
              uint32_t& cluster) const {
        for (size_t at = 0; at + 32 <= dir.size(); at += 32) {
            const uint8_t* e = dir.data() + at;
            // A first byte of 0 marks the end of the entries in use; what follows in the cluster
            // is stale.
            if (e[0] == 0) return false;
            uint8_t attributes = e[11];
            // Passed over are deleted entries (0xE5), the pieces of long names (all four low
            // attribute bits set) and volume labels (0x08). A label may consist of the same 11
            // bytes as a directory's name.
            if (e[0] == 0xE5 || (attributes & 0x0F) == 0x0F || (attributes & 0x08)) continue;
            if (memcmp(e, name, 11) != 0) continue;
            if (bool(attributes & 0x10) != directory) continue;
            // The upper half of the cluster number counts on FAT32 alone; on the narrower kinds
            // those bytes have other uses.
            cluster = get_le16(e + 26) | (bits_ == 32 ? get_le16(e + 20) << 16 : 0);
            return true;
        }
        return false;
    }

    image_bytes fs_;
    uint32_t bps_ = 0;
    uint32_t spc_ = 0;
    uint32_t root_entries_ = 0;
    uint64_t fat_start_ = 0;
    uint64_t root_start_ = 0;
    uint64_t data_start_ = 0;
    uint64_t clusters_ = 0;
    unsigned bits_ = 12;
    uint32_t root_cluster_ = 0;
};

// The range may be longer than the file system in it, since the reader takes the extent from the
// boot sector. It must not be longer than the bytes at `data`; probe_range clips it for this
// reason.
fat_probe probe_fat(const uint8_t* data, uint64_t size) {
    fat_probe probe;
    fat_reader reader(image_bytes{data, size});
    if (!reader.open()) return probe;
    probe.is_fat = true;
    probe.loader = reader.find_loader();
    return probe;
}

std::string loader_names() {
    std::string names;
    for (const named_loader& l : LOADERS) {
        // Comparing addresses finds the last loader, which gives "BOOTX64.EFI, BOOTIA32.EFI,
        // BOOTAA64.EFI or BOOTARM.EFI".
        if (!names.empty()) names += &l == &LOADERS[std::size(LOADERS) - 1] ? " or " : ", ";
        names += l.shown;
    }
    return names;
}

// --- the partition tables --------------------------------------------------

struct mbr_partition {
    // The slot in the table, not the position in mbr_, since unused slots are left out there.
    unsigned number = 0;  // 1..4
    uint8_t status = 0;
    uint8_t type = 0;
    uint32_t first = 0;
    uint32_t count = 0;
};

struct gpt_partition_facts {
    // The entry's place in the array counted from 1, with unused entries counted too.
    unsigned number = 0;
    guid type{};
    uint64_t first = 0;
    uint64_t last = 0;
    // Block numbers whose bytes a 64-bit offset can hold.
    bool addressable() const { return first <= last && last < (uint64_t{1} << 48); }
};

// `no_mbr` is the state without a boot signature. `unknown` covers code that is there but is not
// tied to the x86 boot image in a way known here.
enum class mbr_code { no_mbr, empty, return_to_bios, isolinux, grub, unknown };

// The whole analysis: what it found, and the report it fills.
class analyser {
   public:
    // Keeps a pointer to the bytes and copies nothing, so they must stay mapped until run() has
    // returned.
    analyser(const uint8_t* data, uint64_t size) : image_{data, size} {}
    boot_report run();

   private:
    void read_descriptors();
    void read_catalog();
    void report_catalog_options();
    void read_tables();
    void report_system_area();
    bool report_sun_labels();
    void read_partition_offset();
    void report_appended();
    uint64_t booted_length(uint64_t first_block, uint64_t offset, uint64_t length) const;
    void report_firmware();
    std::string entry_name(const boot_entry_facts& e) const;
    std::string image_path(const boot_entry_facts& e) const;
    // Asks for a byte range to be extracted and returns its index. The options refer to it by this
    // index because the file's real name is fixed later, when run_boot_report creates it.
    int add_file(const std::string& stem, const std::string& what, uint64_t offset,
                 uint64_t length);
    // Adds one option line of fixed words; -1 marks a piece as plain text and not a file.
    void option(std::initializer_list<std::string> words) {
        std::vector<report_word> line;
        for (const std::string& w : words) line.push_back({{w, -1}});
        report_.options.push_back(std::move(line));
    }
    // Like option(), with a last word that is replaced by the extracted file's name when the
    // report is formatted.
    void option_with_file(std::initializer_list<std::string> words, int file) {
        std::vector<report_word> line;
        for (const std::string& w : words) line.push_back({{w, -1}});
        line.push_back({{"", file}});
        report_.options.push_back(std::move(line));
    }
    // The entry's address stays valid once read_catalog has finished, as nothing is added to the
    // list after that.
    const boot_entry_facts* first_of(uint8_t platform) const {
        for (const boot_entry_facts& e : catalog_.entries)
            if (e.platform == platform) return &e;
        return nullptr;
    }
    uint64_t volume_end_block() const { return uint64_t{tree_.volume_sectors} * BLOCKS_PER_SECTOR; }
    // Where appended partitions may begin: past every directory and file.
    uint64_t appended_from_block() const { return tree_.content_end * BLOCKS_PER_SECTOR; }
    std::string fat_words(const fat_probe& probe) const;
    fat_probe probe_range(uint64_t offset, uint64_t length) const;

    image_bytes image_;
    boot_report report_;
    tree_index tree_;
    catalog_facts catalog_;
    // The system area.
    bool has_mbr_ = false;
    mbr_code code_ = mbr_code::no_mbr;
    bool grub_boot_info_ = false;
    std::vector<mbr_partition> mbr_;
    bool has_gpt_ = false;
    std::vector<gpt_partition_facts> gpt_;
    bool sun_ = false;
    bool apple_ = false;
    bool has_joliet_ = false;
    // -partition_offset N: partition 1 starts at sector N (0: no offset)
    // with its own volume descriptors at its sector 16.
    uint32_t partition_offset_ = 0;
    // The files of the ISO9660 tree (tree_ may hold the Joliet tree's), by
    // sector: what a copy in partition 1 lists.
    std::map<uint64_t, uint32_t> iso_files_;
};

int analyser::add_file(const std::string& stem, const std::string& what, uint64_t offset,
                       uint64_t length) {
    report_.files.push_back({stem, what, offset, length});
    return static_cast<int>(report_.files.size() - 1);
}

// Whether a supplementary descriptor's escape sequences name a Joliet level.
bool is_joliet(const uint8_t* descriptor) {
    constexpr size_t escapes = 88;
    constexpr size_t escapes_length = 32;
    // The 32-byte field is searched at each position for "%/@", "%/C" or "%/E", the sequences of
    // Joliet's three levels. A supplementary descriptor without them is of another kind and is
    // ignored.
    const uint8_t* e = descriptor + escapes;
    for (size_t i = 0; i + 3 <= escapes_length; ++i)
        if (e[i] == '%' && e[i + 1] == '/' &&
            (e[i + 2] == '@' || e[i + 2] == 'C' || e[i + 2] == 'E'))
            return true;
    return false;
}

// Walks the volume descriptors from sector 16 to the terminator and fills tree_, iso_files_ and
// the place of the boot catalog. An early end or a sector that is no descriptor ends the step at
// once, before the Joliet names are considered.
void analyser::read_descriptors() {
    bool terminated = false;
    volume_descriptor_fields joliet;
    bool& has_joliet = has_joliet_;
    for (uint32_t sector = PVD_SECTOR; sector < PVD_SECTOR + DESCRIPTOR_LIMIT; ++sector) {
        const uint8_t* d = image_.at(uint64_t{sector} * SECTOR, SECTOR);
        if (!d) {
            report_.damage.push_back(
                text_of("the image ends at byte %llu, within the volume descriptors",
                        static_cast<unsigned long long>(image_.size)));
            return;
        }
        uint8_t type = 0;
        uint8_t version = 0;
        if (!read_descriptor_header(d, SECTOR, type, version)) {
            report_.damage.push_back(
                text_of("sector %u holds no volume descriptor before a terminator", sector));
            return;
        }
        if (type == VD_TYPE_TERMINATOR) {
            terminated = true;
            break;
        }
        // The first readable primary descriptor counts. When one cannot be read, `read` stays
        // false and a later copy in the set gets its turn.
        if (type == VD_TYPE_PRIMARY_ID && !tree_.read) {
            volume_descriptor_fields pvd;
            read_status s = read_volume_descriptor(d, SECTOR, pvd);
            if (!s) {
                report_.damage.push_back(text_of("primary volume descriptor: %s", s.error.c_str()));
                continue;
            }
            tree_.read = true;
            tree_.volume_sectors = pvd.space_size;
            index_tree(image_, pvd, false, tree_, report_);
            // Saved now because the Joliet tree may take the place of tree_.files below, while
            // partition 1's copy is compared with the ISO9660 tree.
            iso_files_ = files_with_data(tree_, 0);
        } else if (type == VD_TYPE_SUPPLEMENTARY && !has_joliet && is_joliet(d)) {
            // The Joliet tree is indexed after the loop, when it is known whether the primary tree
            // has Rock Ridge names, which are preferred.
            has_joliet = read_volume_descriptor(d, SECTOR, joliet).ok();
        } else if (type == VD_TYPE_BOOT && !catalog_.present &&
                   memcmp(d + boot_record::system_id, EL_TORITO_ID, strlen(EL_TORITO_ID)) == 0) {
            // Records where the catalog is but does not read it: its entries are matched against
            // the files, and these are not final until the end of this method.
            catalog_.present = true;
            catalog_.sector = get_le32(d + boot_record::catalog_sector);
        }
    }
    if (!terminated)
        report_.damage.push_back("no volume descriptor set terminator in the first 64 descriptors");
    // Without Rock Ridge names, readers extract the Joliet names, of the
    // same files.
    if (tree_.read && !tree_.rock && has_joliet) {
        tree_index names;
        // Collected apart from the main report, so that the lines can be marked as Joliet's and a
        // faulty tree does not replace a good one.
        boot_report joliet_faults;
        index_tree(image_, joliet, true, names, joliet_faults);
        if (joliet_faults.damage.empty()) {
            // The file map alone is taken over; the volume's size and the end of its contents
            // remain those of the ISO9660 tree.
            tree_.files = std::move(names.files);
        } else {
            report_.notes.push_back(
                "the Joliet tree cannot be read; the paths are the ISO9660 names");
            for (const std::string& line : joliet_faults.damage)
                report_.damage.push_back("Joliet " + line);
        }
    }
    if (!tree_.read) report_.damage.push_back("no primary volume descriptor");
}

// Reads the catalog's one sector: validation entry, initial entry, then sections of a header and
// its entries. Needs tree_.files in its final form, as each entry keeps a pointer to its file.
void analyser::read_catalog() {
    if (!catalog_.present) return;
    const uint8_t* c = image_.at(uint64_t{catalog_.sector} * SECTOR, SECTOR);
    if (!c) {
        report_.damage.push_back(
            text_of("the boot catalog at sector %u lies outside the image", catalog_.sector));
        return;
    }
    namespace ve = validation_entry;
    // A valid catalog starts with header 1, bears the key bytes 0x55 and 0xAA, and its validation
    // entry's 16-bit words add up to 0.
    if (c[ve::header_id] != 1 || c[ve::key_55] != 0x55 || c[ve::key_aa] != 0xAA ||
        validation_word_sum(c) != 0) {
        report_.damage.push_back(text_of(
            "the boot catalog at sector %u has no valid validation entry", catalog_.sector));
        return;
    }
    catalog_.readable = true;
    auto add_entry = [&](const uint8_t* e, uint8_t platform) {
        namespace ce = catalog_entry;
        boot_entry_facts f;
        f.number = static_cast<unsigned>(catalog_.entries.size() + 1);
        f.platform = platform;
        f.indicator = e[ce::indicator];
        f.media = e[ce::media_type];
        f.load_segment = get_le16(e + ce::load_segment);
        f.count = get_le16(e + ce::sector_count);
        f.rba = get_le32(e + ce::load_rba);
        // An entry gives a sector and no name; the file that starts there is taken as its image.
        // None is found for an image in an appended partition, which report_catalog_options looks
        // up in the tables.
        auto found = tree_.files.find(f.rba);
        if (found != tree_.files.end()) f.file = &found->second;
        if (f.indicator != BOOT_INDICATOR_BOOTABLE && f.indicator != 0)
            report_.damage.push_back(
                text_of("El Torito entry %u has boot indicator 0x%02x", f.number, f.indicator));
        // Tests one byte, as the length of the image is not known from the entry.
        if (!image_.at(uint64_t{f.rba} * SECTOR, 1))
            report_.damage.push_back(
                text_of("El Torito entry %u: its image at sector %u lies outside the image",
                        f.number, f.rba));
        catalog_.entries.push_back(f);
    };
    // The initial entry has no platform of its own; it takes the one in the validation entry,
    // while later entries take theirs from the section header.
    add_entry(c + CATALOG_ENTRY_SIZE, c[ve::platform]);
    size_t pos = 2 * CATALOG_ENTRY_SIZE;
    while (pos + CATALOG_ENTRY_SIZE <= SECTOR) {
        const uint8_t* h = c + pos;
        uint8_t indicator = h[section_header::indicator];
        // Another byte here, such as the zeros after the last section, ends the catalog.
        if (indicator != SECTION_HEADER_MORE && indicator != SECTION_HEADER_FINAL) break;
        uint8_t platform = h[section_header::platform];
        unsigned count = get_le16(h + section_header::entry_count);
        pos += CATALOG_ENTRY_SIZE;
        for (unsigned i = 0; i < count; ++i) {
            // A header may promise more entries than fit into the sector. Those already added stay
            // in the list, and the catalog still counts as readable.
            if (pos + CATALOG_ENTRY_SIZE > SECTOR) {
                report_.damage.push_back("a section of the boot catalog runs past its sector");
                return;
            }
            add_entry(c + pos, platform);
            pos += CATALOG_ENTRY_SIZE;
            // Extension records are not included in the section's count, so they are passed over
            // here; otherwise one would be read as the next entry.
            while (pos + CATALOG_ENTRY_SIZE <= SECTOR && c[pos] == ENTRY_EXTENSION)
                pos += CATALOG_ENTRY_SIZE;
        }
        // The header itself says whether another follows, so bytes after the final section are not
        // taken for one.
        if (indicator == SECTION_HEADER_FINAL) break;
    }
}

std::string analyser::entry_name(const boot_entry_facts& e) const {
    return text_of("El Torito entry %u (%s, %s)", e.number, platform_name(e.platform).c_str(),
                   media_words(e.media));
}

// For use in sentences: a path when the entry starts at a file, otherwise its sector.
std::string analyser::image_path(const boot_entry_facts& e) const {
    if (e.file) return "/" + e.file->path;
    return text_of("sector %u", e.rba);
}

// Whether the boot image's copy at `rba` of `length` bytes holds a boot
// information table that names it: the primary descriptor, its own
// sector, its length and the checksum of its bytes from 64 on.
bool has_info_table(const image_bytes& image, uint32_t rba, uint32_t length) {
    // The table lies ahead of byte 64, so a shorter image cannot hold one.
    if (length < BOOT_INFO_CHECKSUM_START) return false;
    const uint8_t* body = image.at(uint64_t{rba} * SECTOR, length);
    if (!body) return false;
    const uint8_t* t = body + BOOT_INFO_TABLE_OFFSET;
    // All three fields have to match this place and size. A boot image copied from another disc
    // may still hold that disc's table, which must not be taken for one made here.
    if (get_le32(t + boot_info::pvd_sector) != PVD_SECTOR ||
        get_le32(t + boot_info::image_lba) != rba ||
        get_le32(t + boot_info::image_length) != length)
        return false;
    // The sum counts whole words; a last partial word counts its bytes.
    size_t whole = (length - BOOT_INFO_CHECKSUM_START) & ~size_t{3};
    uint32_t sum = add_le32_words(0, body + BOOT_INFO_CHECKSUM_START, whole);
    if (whole + BOOT_INFO_CHECKSUM_START < length) {
        uint8_t last[4] = {};
        memcpy(last, body + BOOT_INFO_CHECKSUM_START + whole,
               length - BOOT_INFO_CHECKSUM_START - whole);
        sum = add_le32_words(sum, last, 4);
    }
    return sum == get_le32(t + boot_info::checksum);
}

// Writes the options that rebuild the catalog, entry by entry in stored order, since they apply to
// the entry that is being described. Runs after read_tables because an entry may point into an
// appended partition.
void analyser::report_catalog_options() {
    if (!catalog_.readable) return;
    auto catalog = tree_.files.find(catalog_.sector);
    if (catalog != tree_.files.end()) {
        option({"-c", catalog->second.path});
    } else {
        // Not in the tree: written all the same, under a name that is hidden.
        option({"-c", "boot.catalog"});
        option({"-hide", "boot.catalog"});
        // (-hide-joliet would make a Joliet tree of its own.)
        if (has_joliet_) option({"-hide-joliet", "boot.catalog"});
        report_.notes.push_back(
            "the boot catalog is no file of the tree; it is rebuilt as a hidden boot.catalog");
    }
    // The platform holds for the entries that follow until it is changed, so it is written just
    // where it differs. Entries in the -e form leave it as it is.
    uint8_t sticky = PLATFORM_X86;  // what -eltorito-platform last set
    for (const boot_entry_facts& e : catalog_.entries) {
        if (e.number > 1) option({"-eltorito-alt-boot"});
        std::string path;
        if (e.file) {
            path = e.file->path;
        } else {
            // An appended partition that the entry starts at.
            for (const mbr_partition& p : mbr_)
                if (uint64_t{p.first} >= appended_from_block() && p.first == uint64_t{e.rba} * 4)
                    path = text_of("--interval:appended_partition_%u:all::", p.number);
            for (const gpt_partition_facts& p : gpt_)
                if (path.empty() && p.number <= 4 && p.first >= appended_from_block() &&
                    p.first == uint64_t{e.rba} * 4)
                    path = text_of("--interval:appended_partition_%u:all::", p.number);
            if (path.empty()) {
                report_.notes.push_back(text_of(
                    "El Torito entry %u starts at sector %u, where no file of the tree lies; "
                    "the options name no image for it",
                    e.number, e.rba));
                // A placeholder that keeps the option list in its form; the note tells the reader
                // that it names no image.
                path = text_of("SECTOR-%u", e.rba);
            }
        }
        // -e stands for an EFI entry without emulation. An EFI entry with emulation takes the
        // longer way through the platform option and -b.
        bool efi_form = e.platform == PLATFORM_EFI && (e.media & 0x0f) == MEDIA_NO_EMULATION;
        if (efi_form) {
            option({"-e", path});
        } else {
            if (e.platform != sticky) {
                option({"-eltorito-platform", platform_name(e.platform)});
                sticky = e.platform;
            }
            option({"-b", path});
            if ((e.media & 0x0f) == MEDIA_NO_EMULATION) option({"-no-emul-boot"});
            if ((e.media & 0x0f) == MEDIA_HARD_DISK) option({"-hard-disk-boot"});
        }
        // Any other odd indicator has been reported as damage by read_catalog and yields no
        // option.
        if (e.indicator == 0) option({"-no-boot"});
        if (e.load_segment) option({"-boot-load-seg", text_of("0x%x", e.load_segment)});
        if ((e.media & 0x0f) == MEDIA_NO_EMULATION && e.file) {
            // The count is written when it differs from the one stored without the option. An
            // image of 100000 bytes has 196 by default, so a stored 4 gives "-boot-load-size 4"
            // and a stored 196 gives nothing.
            if (e.count != default_count(e.file->length, e.platform)) {
                if (e.count == 0)
                    report_.notes.push_back(text_of(
                        "El Torito entry %u stores a load size of 0, which no option asks for",
                        e.number));
                else
                    option({"-boot-load-size", std::to_string(e.count)});
            }
            if (has_info_table(image_, e.rba, e.file->length)) option({"-boot-info-table"});
        }
    }
}

// Reads the MBR's entries, judges its boot code by the address stored beside it, and reads the
// GPT. Without the boot signature it stops at once, and the GPT is not looked for either. Needs
// the catalog, since the code is recognised by its pointing at the x86 entry's image.
void analyser::read_tables() {
    const uint8_t* b0 = image_.at(0, BLOCK);
    if (!b0) return;
    has_mbr_ = has_pc_table_signature(b0 + mbr::table);
    if (!has_mbr_) return;
    for (unsigned i = 0; i < pc_table::entries; ++i) {
        const uint8_t* e = b0 + mbr::table + i * pc_table::entry_size;
        mbr_partition p;
        p.number = i + 1;
        p.status = e[pc_partition::status];
        p.type = e[pc_partition::type];
        p.first = get_le32(e + pc_partition::first_block);
        p.count = get_le32(e + pc_partition::block_count);
        // An unused slot. One with a type but no blocks is kept, as the cases in
        // report_system_area compare the number of entries.
        if (p.type == 0 && p.count == 0) continue;
        // The image's size is rounded up to whole blocks, so a partition may end in a last, partly
        // filled block: 1000 bytes count as 2 blocks.
        if (uint64_t{p.first} + p.count > (image_.size + BLOCK - 1) / BLOCK)
            report_.damage.push_back(text_of(
                "MBR partition %u (blocks %u to %llu) runs past the image's end at block %llu",
                p.number, p.first, static_cast<unsigned long long>(uint64_t{p.first} + p.count - 1),
                static_cast<unsigned long long>(image_.size / BLOCK)));
        mbr_.push_back(p);
    }
    // The code and the block address it is handed.
    uint64_t boot_block = read_le64(b0 + mbr::boot_block);
    const boot_entry_facts* x86 = first_of(PLATFORM_X86);
    // The order of the tests matters: empty code and the code that returns to the BIOS are known
    // by their bytes, and only what remains is judged by its address.
    if (all_zero(b0, mbr::code_size)) {
        code_ = mbr_code::empty;
    } else if (memcmp(b0, MBR_RETURN_TO_BIOS, sizeof MBR_RETURN_TO_BIOS) == 0 &&
               all_zero(b0 + sizeof MBR_RETURN_TO_BIOS,
                        mbr::code_size - sizeof MBR_RETURN_TO_BIOS)) {
        code_ = mbr_code::return_to_bios;
    } else if (x86 && boot_block == uint64_t{x86->rba} * BLOCKS_PER_SECTOR) {
        const uint8_t* head = image_.at(uint64_t{x86->rba} * SECTOR, ISOLINUX_SIGNATURE_OFFSET + 4);
        code_ = head && get_le32(head + ISOLINUX_SIGNATURE_OFFSET) == ISOLINUX_HYBRID_SIGNATURE
                    ? mbr_code::isolinux
                    : mbr_code::unknown;
    } else if (x86 && boot_block == grub_mbr_boot_block(x86->rba)) {
        code_ = mbr_code::grub;
    } else {
        code_ = mbr_code::unknown;
    }
    if (x86) {
        const uint8_t* info =
            image_.at(uint64_t{x86->rba} * SECTOR + GRUB_BOOT_INFO_OFFSET, GRUB_BOOT_INFO_SIZE);
        // GRUB's image holds its own block address. It counts when it fits the place where the
        // image lies and the file is long enough to contain the field; report_firmware makes its
        // answer for GRUB depend on it.
        grub_boot_info_ =
            info && x86->file && x86->file->length >= GRUB_BOOT_INFO_OFFSET + GRUB_BOOT_INFO_SIZE &&
            read_le64(info) == uint64_t{x86->rba} * 4 + GRUB_BOOT_INFO_BLOCK_AFTER_EXTENT;
    }

    // The GPT, whose header lies in block 1.
    const uint8_t* h = image_.at(BLOCK, BLOCK);
    if (!h || memcmp(h + gpt::header::signature, "EFI PART", 8) != 0) return;
    // Set before the header is checked, so a damaged GPT still counts as one in the later choices,
    // with the partitions read so far.
    has_gpt_ = true;
    namespace gh = gpt::header;
    uint32_t header_size = get_le32(h + gh::header_size);
    // The size is used below as the length of a copy into a buffer of one block, so it has to be
    // checked first.
    if (header_size < gh::size || header_size > BLOCK) {
        report_.damage.push_back(text_of("the GPT header's size %u is not 92 to 512", header_size));
        return;
    }
    uint8_t copy[BLOCK];
    memcpy(copy, h, header_size);
    // The CRC is computed with its own field set to zero, hence the work on a copy; the image is
    // mapped for reading only.
    set_le32(copy + gh::header_crc, 0);
    if (crc32(copy, header_size) != get_le32(h + gh::header_crc))
        report_.damage.push_back("the GPT header's CRC does not match");
    uint64_t array_block = read_le64(h + gh::array_block);
    uint32_t entries = get_le32(h + gh::entries);
    uint32_t entry_size = get_le32(h + gh::entry_bytes);
    // Bounds the array to 4096 entries of 4096 bytes, or 16 MiB, before its size is used.
    if (entry_size < gpt::entry_size || entry_size > 4096 || entry_size % 8 != 0 ||
        entries > 4096) {
        report_.damage.push_back(text_of(
            "the GPT's %u entries of %u bytes are not of a size it can hold", entries, entry_size));
        return;
    }
    uint64_t array_bytes = uint64_t{entries} * entry_size;
    // A block number below 2^40 keeps the byte offset below 2^49, so the product cannot wrap round
    // and land inside the image by accident.
    const uint8_t* array =
        array_block < (uint64_t{1} << 40) ? image_.at(array_block * BLOCK, array_bytes) : nullptr;
    if (!array) {
        report_.damage.push_back("the GPT's partition array lies outside the image");
        return;
    }
    // A wrong checksum is reported, and the entries are read nevertheless.
    if (crc32(array, static_cast<size_t>(array_bytes)) != get_le32(h + gh::array_crc))
        report_.damage.push_back("the GPT partition array's CRC does not match");
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = array + uint64_t{i} * entry_size;
        gpt_partition_facts p;
        memcpy(p.type.data(), e + gpt::entry::type_guid, 16);
        // A type of all zeros marks an unused entry. Its number is skipped, not given to the next
        // one.
        if (all_zero(p.type.data(), 16)) continue;
        p.number = i + 1;
        p.first = read_le64(e + gpt::entry::first_block);
        p.last = read_le64(e + gpt::entry::last_block);
        if (p.last < p.first || p.last >= (image_.size + BLOCK - 1) / BLOCK)
            report_.damage.push_back(text_of(
                "GPT partition %u (blocks %llu to %llu) does not lie inside the image", p.number,
                static_cast<unsigned long long>(p.first), static_cast<unsigned long long>(p.last)));
        gpt_.push_back(p);
    }
}

// Recognises a Sun label, SPARC or x86, and writes the options for it. Returns whether one was
// found, in which case the caller leaves the system area alone.
bool analyser::report_sun_labels() {
    const uint8_t* s = image_.at(0, SECTOR);
    if (!s) return false;
    const uint8_t* x = s + X86_LABEL_OFFSET;
    bool sparc = get_be16(s + sparc_label_field::magic) == SUN_MAGIC &&
                 get_be32(s + sparc_label_field::sanity) == SUN_SANITY;
    // The x86 label is little-endian and stands behind an MBR, so it also requires the boot
    // signature; the SPARC label is big-endian and fills block 0 itself.
    bool x86 = !sparc && has_pc_table_signature(s + mbr::table) &&
               get_le16(x + x86_label_field::magic) == SUN_MAGIC &&
               get_le32(x + x86_label_field::sanity) == SUN_SANITY;
    if (!sparc && !x86) return false;
    sun_ = true;
    const uint8_t* label = sparc ? s : x;
    // The checksum is the label's last 16-bit word, in the byte order of its kind.
    unsigned stored =
        sparc ? get_be16(label + SUN_LABEL_SIZE - 2) : get_le16(label + SUN_LABEL_SIZE - 2);
    if (sun_label_checksum(label, sparc) != stored)
        report_.damage.push_back("the Sun label's checksum does not match");
    const uint8_t* text_field =
        sparc ? s + sparc_label_field::ascii_label : x + x86_label_field::ascii_label;
    // The field need not end in a zero byte, so the length is limited to the field's size. Control
    // characters become "?" to keep the report's lines whole.
    std::string text(reinterpret_cast<const char*>(text_field),
                     strnlen(reinterpret_cast<const char*>(text_field), SUN_LABEL_TEXT));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    // Everything of the system area that is neither label nor table comes
    // from a -G file.
    const uint8_t* area = image_.at(0, SYSTEM_AREA_BYTES);
    bool generic = false;
    if (area) {
        if (sparc)
            generic = !all_zero(area + SUN_LABEL_SIZE, SYSTEM_AREA_BYTES - SUN_LABEL_SIZE);
        else
            generic = !all_zero(area, mbr::table) ||
                      !all_zero(area + BLOCK, X86_LABEL_OFFSET - BLOCK) ||
                      !all_zero(area + X86_LABEL_OFFSET + SUN_LABEL_SIZE,
                                SYSTEM_AREA_BYTES - X86_LABEL_OFFSET - SUN_LABEL_SIZE);
    }
    if (generic)
        option_with_file({"-G"}, add_file("system-area.bin", "the system area (sectors 0 to 15)", 0,
                                          SYSTEM_AREA_BYTES));

    // The boot partitions: SPARC 1 to 7 by cylinder, x86 0 and 3 to 7 by
    // block from block 1.
    std::array<std::string, SUN_PARTITIONS> slots;
    std::array<int, SUN_PARTITIONS> files;
    files.fill(-1);
    std::array<uint64_t, SUN_PARTITIONS> starts{};
    std::array<uint64_t, SUN_PARTITIONS> blocks{};
    for (size_t i = 0; i < SUN_PARTITIONS; ++i) {
        if (sparc) {
            const uint8_t* m =
                s + sparc_label_field::partition_map + i * sparc_label_field::map_entry;
            // SPARC starts are in cylinders and are turned into blocks here; x86 starts count from
            // block 1, hence the 1 added below. From here on both are blocks from the start of the
            // image.
            starts[i] = uint64_t{get_be32(m)} * SUN_CYLINDER_BLOCKS;
            blocks[i] = get_be32(m + 4);
        } else {
            const uint8_t* p =
                x + x86_label_field::partitions + i * x86_label_field::partition_entry;
            starts[i] = uint64_t{get_le32(p + 4)} + 1;
            blocks[i] = get_le32(p + 8);
        }
    }
    size_t last = 0;
    std::vector<report_word> line;
    line.push_back({{sparc ? "-sparc-boot" : "-sunx86-boot", -1}});
    report_word list;
    for (size_t i = sparc ? 1 : 0; i < SUN_PARTITIONS; ++i) {
        // Slots 1 and 2 of an x86 label are not boot partitions and stay empty in the list.
        if (!sparc && (i == 1 || i == 2)) continue;
        if (blocks[i] == 0) continue;
        // When this slot and all after it equal the one before, the list ends in the repeat word.
        // If slots 2 to 7 all match slot 1, the result is slot 1's file, a comma and
        // SUN_REPEAT_NAME, and one file is extracted instead of seven.
        if (sparc && i > 1 && blocks[i - 1] != 0) {
            bool repeats = true;
            for (size_t j = i; j < SUN_PARTITIONS; ++j)
                repeats = repeats && starts[j] == starts[i - 1] && blocks[j] == blocks[i - 1];
            if (repeats) {
                slots[i] = SUN_REPEAT_NAME;
                last = i;
                break;
            }
        }
        uint64_t offset = starts[i] * BLOCK;
        uint64_t length = blocks[i] * BLOCK;
        if (!image_.at(offset, length)) {
            report_.damage.push_back(text_of(
                "Sun boot partition %zu (%llu bytes from byte %llu) runs past the image's end", i,
                static_cast<unsigned long long>(length), static_cast<unsigned long long>(offset)));
            continue;
        }
        files[i] = add_file(text_of("%s-boot-%zu.img", sparc ? "sparc" : "sunx86", i),
                            text_of("Sun boot partition %zu", i), offset, length);
        last = i;
    }
    bool any = false;
    // Builds one word of files and commas. An unused slot between two used ones leaves nothing
    // between its commas, so the later files keep their slots; nothing is written after the last
    // used slot.
    for (size_t i = sparc ? 1 : 0; i <= last; ++i) {
        if (i > (sparc ? 1u : 0u)) list.push_back({",", -1});
        if (files[i] >= 0) {
            list.push_back({"", files[i]});
            any = true;
        } else {
            list.push_back({slots[i], -1});
        }
    }
    if (any) {
        line.push_back(list);
        report_.options.push_back(line);
    } else {
        report_.notes.push_back("the Sun label lists no boot partition that the options rebuild");
    }
    // The label's text is written only when it is not the default for its kind.
    if (text != (sparc ? SPARC_DEFAULT_LABEL : X86_DEFAULT_LABEL))
        option({sparc ? "-sparc-label" : "-sunx86-label", text});
    return true;
}

// -partition_offset N: partition 1 (of the GPT where there is one, else of
// the MBR) starts at block 4 N, N at least 16, and the image's sector
// N + 16 holds the partition's own primary volume descriptor, whose volume
// space counts from sector N. Its tree, read from the partition's start,
// must list the image's files at their sectors N less; what differs is
// damage of the copy, which the rebuild makes anew.
void analyser::read_partition_offset() {
    // Sets partition_offset_, which stays 0 when any of the signs is missing. It has to run before
    // report_system_area chooses a case, as the expected start of partition 1 depends on it.
    if (!tree_.read) return;
    uint64_t first = 0;
    bool listed = false;
    if (has_gpt_) {
        for (const gpt_partition_facts& p : gpt_)
            if (p.number == 1) {
                first = p.first;
                listed = true;
            }
    } else {
        for (const mbr_partition& p : mbr_)
            if (p.number == 1) {
                first = p.first;
                listed = true;
            }
    }
    // The partition has to start on a sector: block 64 gives an offset of 16 sectors, while block
    // 63 is no candidate.
    if (!listed || first % BLOCKS_PER_SECTOR != 0) return;
    uint64_t offset = first / BLOCKS_PER_SECTOR;
    if (offset < PVD_SECTOR || offset >= tree_.volume_sectors) return;
    const uint8_t* d = image_.at((offset + PVD_SECTOR) * SECTOR, SECTOR);
    uint8_t type = 0;
    uint8_t version = 0;
    if (!d || !read_descriptor_header(d, SECTOR, type, version) || type != VD_TYPE_PRIMARY_ID)
        return;
    volume_descriptor_fields pvd;
    // The partition's volume ends where the whole one does, so its size is smaller by the offset:
    // 10000 sectors with an offset of 16 leave 9984.
    if (!read_volume_descriptor(d, SECTOR, pvd) ||
        uint64_t{pvd.space_size} + offset != tree_.volume_sectors)
        return;
    // Set ahead of the comparison of the trees, so a faulty copy is reported as damage and the
    // rebuild still gets its option.
    partition_offset_ = static_cast<uint32_t>(offset);

    // A view that begins at the partition, in which the copy's sector numbers can be followed
    // without conversion.
    image_bytes partition{image_.data + offset * SECTOR, image_.size - offset * SECTOR};
    tree_index copy;
    boot_report faults;
    index_tree(partition, pvd, false, copy, faults);
    for (const std::string& line : faults.damage)
        report_.damage.push_back("partition 1's copy of the tree: " + line);
    if (!faults.damage.empty()) return;
    // The offset is added back to the copy's sectors: with an offset of 16, a file at sector 200
    // of the image is listed at 184 in the copy. Starts and lengths must agree; names are not
    // compared.
    if (files_with_data(copy, offset) != iso_files_) {
        report_.damage.push_back(text_of(
            "partition 1's copy of the tree (from sector %u) does not list the image's files "
            "at their sectors %u less",
            partition_offset_, partition_offset_));
        return;
    }
    report_.notes.push_back(text_of(
        "partition 1 (from block %llu) is an ISO9660 volume of its own, with its volume "
        "descriptors at its sector 16 and a copy of the directories: a stick's first partition "
        "(/dev/sdX1) mounts as ISO9660",
        static_cast<unsigned long long>(first)));
}

// Explains the first 16 sectors by options. It tries an empty area, a Sun label and an Apple map
// in turn, then compares the MBR and GPT with the layouts that the options produce. What fits none
// of them is handed over whole through -G.
void analyser::report_system_area() {
    const uint8_t* area = image_.at(0, SYSTEM_AREA_BYTES);
    if (!area) return;
    if (all_zero(area, SYSTEM_AREA_BYTES)) return;
    if (report_sun_labels()) return;
    if (get_be16(area) == APPLE_MAP_SIGNATURE || get_be16(area + HFS_MDB_OFFSET) == HFS_SIGNATURE) {
        apple_ = true;
        option({"-hfs"});
        if (get_be16(area + BLOCK) == APPLE_PARTITION_SIGNATURE) option({"-part"});
        // PReP boot partitions, each over a file of the tree.
        for (const mbr_partition& p : mbr_) {
            if (p.type != PC_TYPE_PREP) continue;
            // The partition's start must be the start of a file, so it has to fall on a sector;
            // block 402 lies inside one and matches nothing.
            auto file = p.first % BLOCKS_PER_SECTOR == 0
                            ? tree_.files.find(static_cast<uint32_t>(p.first / BLOCKS_PER_SECTOR))
                            : tree_.files.end();
            if (file != tree_.files.end())
                option({"-prep-boot", file->second.path});
            else
                report_.notes.push_back(text_of(
                    "MBR partition %u of type 0x41 (PReP boot) lies over no file of the tree",
                    p.number));
        }
        report_.notes.push_back(
            "the image is an ISO9660/HFS hybrid: the options of its HFS side other than -hfs, "
            "-part and -prep-boot (names, types, -hfs-bless ...) are not reported");
        return;
    }
    read_partition_offset();
    // Where partition 1 over the volume starts, in the MBR and in a GPT.
    uint64_t offset_first = uint64_t{partition_offset_} * BLOCKS_PER_SECTOR;
    // Without an offset, the partition over the volume starts at a fixed block when there is a
    // GPT, and at block 0 in an MBR alone.
    uint64_t gpt_iso_first = partition_offset_ ? offset_first : GPT_ISO_FIRST_BLOCK;
    uint64_t end = appended_from_block();
    // Partitions from the end of the contents on are set aside, as report_appended deals with
    // them. The layouts below are compared with what remains, so the same case fits with and
    // without appended partitions. A start of 0 is not taken as appended, since that is how a
    // partition over the volume starts.
    std::vector<mbr_partition> core;
    bool appended = false;
    for (const mbr_partition& p : mbr_) {
        if (tree_.read && p.first >= end && p.first != 0)
            appended = true;
        else
            core.push_back(p);
    }
    // Whether core partition i exists with this type and start; a negative `first` accepts any
    // start.
    auto is = [&](size_t i, uint8_t type, int64_t first) {
        return i < core.size() && core[i].type == type &&
               (first < 0 || int64_t{core[i].first} == first);
    };
    const boot_entry_facts* efi = first_of(PLATFORM_EFI);
    // An unknown code is neither `code` nor `no_code`, so no case below applies to it and it ends
    // with -G.
    bool code = code_ == mbr_code::isolinux || code_ == mbr_code::grub;
    bool no_code = code_ == mbr_code::return_to_bios || code_ == mbr_code::empty;
    std::vector<std::vector<std::string>> chosen;
    bool known = false;
    bool force = false;
    int iso_type = -1;
    // The cases go from the most particular table to the most general. Each sets `known`, the
    // options to add, whether partition 1 is marked active where that takes an option, and the
    // type of the partition over the volume if it can be chosen.
    if (has_mbr_ && no_code && !has_gpt_ && core.size() == 1 && is(0, PC_TYPE_NONE, 0)) {
        known = true;
        chosen.push_back({"--protective-msdos-label"});
        force = core[0].status == PC_PARTITION_ACTIVE;
    } else if (has_mbr_ && no_code && has_gpt_ && core.size() == 1 &&
               is(0, PC_TYPE_GPT_PROTECTIVE, 1)) {
        known = true;
        chosen.push_back({"-isohybrid-gpt-basdat"});
        force = core[0].status == PC_PARTITION_ACTIVE;
    } else if (has_mbr_ && code && has_gpt_ &&
               is(0, core.empty() ? 0 : core[0].type, static_cast<int64_t>(gpt_iso_first)) &&
               core.back().type == PC_TYPE_GPT_PROTECTIVE && core.back().first == 1 &&
               (core.size() == 2 || (core.size() == 3 && is(1, PC_TYPE_EFI_SYSTEM, -1)))) {
        known = true;
        chosen.push_back({"-isohybrid-gpt-basdat"});
        force = core[0].status == PC_PARTITION_ACTIVE;
        iso_type = core[0].type;
    } else if (has_mbr_ && code && !has_gpt_ && !core.empty() && core[0].first == offset_first &&
               core[0].status == PC_PARTITION_ACTIVE &&
               (core.size() == 1 || (core.size() == 2 && is(1, PC_TYPE_EFI_SYSTEM, -1)))) {
        known = true;
        iso_type = core[0].type;
    } else if (has_mbr_ && no_code && !has_gpt_ && core.size() == 1 && efi &&
               is(0, PC_TYPE_EFI_SYSTEM, int64_t{efi->rba} * 4)) {
        known = true;
        chosen.push_back({"-efi-boot-partition"});
        force = core[0].status == PC_PARTITION_ACTIVE;
    } else if (has_mbr_ && no_code && !has_gpt_ && partition_offset_ && !core.empty() &&
               core[0].first == offset_first &&
               (core.size() == 1 ||
                (core.size() == 2 && efi && is(1, PC_TYPE_EFI_SYSTEM, int64_t{efi->rba} * 4)))) {
        // -partition_offset without MBR code: partition 1 over the volume's
        // copy, perhaps the EFI image's partition after it, and appended
        // partitions.
        known = true;
        if (core.size() == 2) chosen.push_back({"-efi-boot-partition"});
        force = core[0].status == PC_PARTITION_ACTIVE;
        iso_type = core[0].type;
    } else if (has_mbr_ && no_code && appended &&
               (core.empty() || (core.size() == 1 && core[0].first <= GPT_ISO_FIRST_BLOCK))) {
        // The table of -append_partition alone, perhaps with a partition
        // over the volume beside the appended ones.
        known = true;
    }
    // What the known tables leave of the system area must be zero.
    if (known) {
        // The known tables fill block 0 or, with a GPT, everything below its first usable block.
        // Further bytes get a note and no -G, which would replace the tables as a whole.
        uint64_t from = has_gpt_ ? gpt::first_usable_block * BLOCK : BLOCK;
        if (!all_zero(area + from, SYSTEM_AREA_BYTES - from))
            report_.notes.push_back(text_of(
                "the system area holds bytes from byte %llu on that the options do not rebuild",
                static_cast<unsigned long long>(from)));
    }
    if (!known) {
        option_with_file({"-G"}, add_file("system-area.bin", "the system area (sectors 0 to 15)", 0,
                                          SYSTEM_AREA_BYTES));
        if (has_mbr_)
            report_.notes.push_back(
                "the MBR's code and partitions are none that discpress makes from its options; "
                "-G copies the system area as it is");
        if (partition_offset_)
            report_.notes.push_back(text_of(
                "-G cannot be combined with -partition_offset %u: the rebuild's partition 1 "
                "holds no volume of its own",
                partition_offset_));
        return;
    }
    // Written after the fallback above has returned, because -G and the offset exclude each other.
    if (partition_offset_) option({"-partition_offset", std::to_string(partition_offset_)});
    // The code is extracted as a file, since neither option contains it. The range ends before the
    // partition table, which the rebuild makes anew.
    if (code) {
        const char* name = code_ == mbr_code::grub ? "--grub2-mbr" : "-isohybrid-mbr";
        option_with_file(
            {name}, add_file("mbr-code.bin",
                             code_ == mbr_code::grub ? "GRUB's MBR boot code (bytes 0 to 431)"
                                                     : "ISOLINUX's MBR boot code (bytes 0 to 431)",
                             0, mbr::code_size));
    }
    for (const std::vector<std::string>& words : chosen) {
        std::vector<report_word> line;
        for (const std::string& w : words) line.push_back({{w, -1}});
        report_.options.push_back(line);
    }
    if (iso_type >= 0 && iso_type != PC_TYPE_ISO9660)
        option({"-iso_mbr_part_type", text_of("0x%02x", static_cast<unsigned>(iso_type))});
    if (force) option({"--mbr-force-bootable"});
}

// The bytes of an appended partition to extract: the whole partition, but
// for one an El Torito entry loads, whose sector count was made from the
// file's size, only that many 512-byte sectors when the padding after them
// is zero: the rebuild then gets the same count and the same partition.
uint64_t analyser::booted_length(uint64_t first_block, uint64_t offset, uint64_t length) const {
    for (const boot_entry_facts& e : catalog_.entries) {
        // A count of 8 loads 4096 bytes. If the partition has 32768 and the other 28672 are zero,
        // 4096 is returned; one byte set among them makes it the whole partition.
        uint64_t loaded = uint64_t{e.count} * BLOCK;
        // Counts of 0 and 1 are passed over, as they do not tell the image's size.
        if (uint64_t{e.rba} * BLOCKS_PER_SECTOR != first_block || e.count <= 1 || loaded >= length)
            continue;
        // The caller has checked that this range lies in the image, so at() does not return null
        // here.
        if (all_zero(image_.at(offset, length) + loaded, length - loaded)) return loaded;
    }
    return length;
}

// Writes an option and a file for each partition behind the volume's contents. Images with a Sun
// label or an Apple map are left out, which is known once report_system_area has run.
void analyser::report_appended() {
    if (!tree_.read || sun_ || apple_) return;
    uint64_t end = appended_from_block();
    std::set<uint64_t> listed;
    for (const mbr_partition& p : mbr_) {
        if (p.first < end || p.first == 0) continue;
        // Remembered so that the same partition in the GPT is not reported a second time; the
        // start block identifies it.
        listed.insert(p.first);
        uint64_t offset = uint64_t{p.first} * BLOCK;
        uint64_t length = uint64_t{p.count} * BLOCK;
        if (!image_.at(offset, length)) continue;  // a damage line says so
        length = booted_length(p.first, offset, length);
        int file = add_file(text_of("appended-partition-%u.img", p.number),
                            text_of("MBR partition %u after the ISO9660 volume", p.number), offset,
                            length);
        option_with_file({"-append_partition", std::to_string(p.number), text_of("0x%02x", p.type)},
                         file);
    }
    bool as_gpt = false;
    for (const gpt_partition_facts& p : gpt_) {
        if (p.first < end || listed.count(p.first) || !p.addressable()) continue;
        uint64_t offset = p.first * BLOCK;
        uint64_t length = (p.last - p.first + 1) * BLOCK;
        if (!image_.at(offset, length)) continue;
        length = booted_length(p.first, offset, length);
        if (p.number > 4) {
            // The check comes after the one for the range, so the note is written for partitions
            // whose bytes are in the image.
            report_.notes.push_back(text_of(
                "GPT partition %u lies after the ISO9660 volume; -append_partition numbers only "
                "1 to 4",
                p.number));
            continue;
        }
        int file = add_file(text_of("appended-partition-%u.img", p.number),
                            text_of("GPT partition %u after the ISO9660 volume", p.number), offset,
                            length);
        option_with_file({"-append_partition", std::to_string(p.number), guid_text(p.type)}, file);
        // Set when a partition stands in the GPT and not in the MBR, which is what the option at
        // the end asks for.
        as_gpt = true;
    }
    if (as_gpt) option({"-appended_part_as_gpt"});
}

fat_probe analyser::probe_range(uint64_t offset, uint64_t length) const {
    if (offset > image_.size) return {};
    // Clips the range to the image, so a partition that runs past the end is still examined as far
    // as it goes.
    length = std::min(length, image_.size - offset);
    return probe_fat(image_.data + offset, length);
}

std::string analyser::fat_words(const fat_probe& probe) const {
    if (!probe.is_fat) return "does not hold a FAT file system";
    if (probe.loader.empty()) return "holds a FAT file system without EFI/BOOT/" + loader_names();
    return "holds a FAT file system with " + probe.loader;
}

// Answers four questions in a fixed order, one line each: BIOS and UEFI, from a disc and from a
// stick. Each chain of tests names the first obstacle, so their order decides which reason is
// shown. It runs last because it uses the facts of the earlier steps.
void analyser::report_firmware() {
    std::vector<std::string>& out = report_.firmware;
    const boot_entry_facts* initial = catalog_.entries.empty() ? nullptr : &catalog_.entries[0];

    // BIOS from a disc: the initial entry, of platform x86.
    std::string line = "BIOS from disc: ";
    if (!catalog_.present)
        line += "no: the image has no El Torito boot record";
    else if (!catalog_.readable)
        line += "no: the El Torito boot catalog cannot be read";
    else if (initial->platform != PLATFORM_X86)
        line += text_of(
            "no: the initial El Torito entry is of platform %s; a BIOS boots only an "
            "x86 initial entry",
            platform_name(initial->platform).c_str());
    else if (initial->indicator != BOOT_INDICATOR_BOOTABLE)
        line += "no: the initial El Torito entry is not marked bootable";
    else if (!image_.at(uint64_t{initial->rba} * SECTOR, 1))
        line += "no: the initial El Torito entry's image lies outside the image";
    else
        line +=
            text_of("yes, %s loads %s", entry_name(*initial).c_str(), image_path(*initial).c_str());
    out.push_back(line);

    // UEFI from a disc: an entry of platform efi that holds the loader.
    const boot_entry_facts* efi = first_of(PLATFORM_EFI);
    fat_probe efi_probe;
    if (efi) {
        // The file's length if it is known, otherwise the loaded sectors. A count of 0 or 1 says
        // nothing about the size, so everything up to the image's end is offered, and the FAT's
        // own fields set the limits.
        uint64_t length = efi->file        ? efi->file->length
                          : efi->count > 1 ? uint64_t{efi->count} * BLOCK
                                           : image_.size;
        efi_probe = probe_range(uint64_t{efi->rba} * SECTOR, length);
    }
    line = "UEFI from disc: ";
    if (!catalog_.readable)
        line += catalog_.present ? "no: the El Torito boot catalog cannot be read"
                                 : "no: the image has no El Torito boot record";
    else if (!efi)
        line += "no: no El Torito entry of platform efi";
    else if (efi->indicator != BOOT_INDICATOR_BOOTABLE)
        line += text_of("no: El Torito entry %u (efi) is not marked bootable", efi->number);
    else
        line += text_of("%s, El Torito entry %u (efi) %s", efi_probe.loader.empty() ? "no" : "yes",
                        efi->number, fat_words(efi_probe).c_str());
    out.push_back(line);

    // BIOS from a stick: the MBR's code.
    const boot_entry_facts* x86 = first_of(PLATFORM_X86);
    line = "BIOS from stick: ";
    // An Apple map is tested before the missing signature, so that the reader learns what block 0
    // holds and not just what it lacks.
    if (sun_ && !has_mbr_)
        line += "no: block 0 holds a Sun label, no master boot record";
    else if (apple_)
        line += "no: block 0 holds an Apple partition map, no master boot record";
    else if (!has_mbr_)
        line += "no: block 0 holds no master boot record (no 0x55 0xAA signature)";
    else
        switch (code_) {
            case mbr_code::no_mbr: break;
            case mbr_code::empty:
                line += "no: the MBR code area is empty (a BIOS runs the zeros and hangs)";
                break;
            case mbr_code::return_to_bios:
                line +=
                    "no: the MBR code hands back to the BIOS (int 0x18), which tries its next "
                    "device";
                break;
            case mbr_code::isolinux:
                // Code is classed as ISOLINUX or GRUB only when there is an x86 entry, so the
                // pointer is not null in these two cases.
                line += "yes, MBR code of ISOLINUX pointing at " + image_path(*x86);
                break;
            case mbr_code::grub:
                // GRUB's code in the MBR loads the boot image, which goes on by the block address
                // stored in it; without that address the start fails there.
                line += grub_boot_info_
                            ? "yes, MBR code of GRUB pointing at " + image_path(*x86)
                            : "no: MBR code of GRUB pointing at " + image_path(*x86) +
                                  ", whose copy lacks the block address of --grub2-boot-info";
                break;
            case mbr_code::unknown:
                line += "unknown: the MBR holds boot code that this report does not recognise";
                break;
        }
    out.push_back(line);

    // UEFI from a stick: an EFI system partition that holds the loader, in
    // the GPT where there is one, else in the MBR.
    line = "UEFI from stick: ";
    std::string found;
    std::string failed;
    // Looks at the EFI system partitions in turn and stops at the first with a loader. Of several
    // without one, the last is described.
    for (const gpt_partition_facts& p : gpt_) {
        if (p.type != GPT_TYPE_EFI_SYSTEM || !p.addressable()) continue;
        fat_probe probe = probe_range(p.first * BLOCK, (p.last - p.first + 1) * BLOCK);
        std::string words =
            text_of("GPT partition %u (EFI System) %s", p.number, fat_words(probe).c_str());
        (probe.loader.empty() ? failed : found) = words;
        if (!probe.loader.empty()) break;
    }
    // The MBR is consulted when there is no GPT; with one, its own partitions decide.
    if (found.empty() && !has_gpt_)
        for (const mbr_partition& p : mbr_) {
            if (p.type != PC_TYPE_EFI_SYSTEM) continue;
            fat_probe probe = probe_range(uint64_t{p.first} * BLOCK, uint64_t{p.count} * BLOCK);
            std::string words =
                text_of("partition %u of type 0xEF %s", p.number, fat_words(probe).c_str());
            (probe.loader.empty() ? failed : found) = words;
            if (!probe.loader.empty()) break;
        }
    if (!found.empty())
        line += "yes, " + found;
    else if (!failed.empty())
        line += "no: " + failed;
    else if (efi && !efi_probe.loader.empty() && efi->indicator == BOOT_INDICATOR_BOOTABLE)
        line += text_of(
            "only by El Torito: no partition table lists an EFI system partition; "
            "firmware that reads El Torito from a disk (as OVMF does) boots entry %u",
            efi->number);
    else
        line += "no: no partition table lists an EFI system partition";
    out.push_back(line);
}

// Runs the steps in the order of their needs. The catalog is matched to the tree's files, the
// tables to the catalog's x86 entry, the catalog's options to the partitions; the system area sets
// the flags that the last two steps test. The report is moved out, so an analyser serves for one
// run.
boot_report analyser::run() {
    if (image_.size < (PVD_SECTOR + 1) * SECTOR)
        report_.damage.push_back(
            text_of("the image of %llu bytes ends before its primary volume descriptor",
                    static_cast<unsigned long long>(image_.size)));
    read_descriptors();
    read_catalog();
    read_tables();
    report_catalog_options();
    report_system_area();
    // The option belongs with GRUB's MBR code. With other code the address is mentioned in a note,
    // as no option of the chosen layout depends on it.
    if (grub_boot_info_ && code_ == mbr_code::grub)
        option({"--grub2-boot-info"});
    else if (grub_boot_info_)
        report_.notes.push_back(
            "the x86 boot image holds GRUB's block address at byte 2548: --grub2-boot-info");
    report_appended();
    report_firmware();
    return std::move(report_);
}

bool needs_no_quotes(char c) {
    // strchr also finds the string's closing zero, so a zero character would pass; shell_quoted
    // tests for it first.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("_./:=,+@%-", c) != nullptr;
}

}  // namespace

// Makes a word that a shell reads back unchanged. Plain words stay as they are, an empty one
// becomes two quotes, and "it's" becomes 'it'\''s': the quoting is closed, an escaped quote added,
// and the quoting opened again.
std::string shell_quoted(const std::string& word) {
    if (!word.empty() &&
        std::all_of(word.begin(), word.end(), [](char c) { return c && needs_no_quotes(c); }))
        return word;
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The bytes are read during the call and not referred to by the result, which holds offsets and
// text. Extracting files from it still needs the image.
boot_report analyse_boot_image(const uint8_t* image, uint64_t size) {
    analyser a(image, size);
    return a.run();
}

// `names` holds the created files in the order of report.files; an index without a name is shown
// as "?", so a report can be formatted before or without extracting files.
std::string format_boot_report(const boot_report& report, const std::vector<std::string>& names) {
    std::string text;
    auto name_of = [&](int file) {
        return file >= 0 && static_cast<size_t>(file) < names.size()
                   ? names[static_cast<size_t>(file)]
                   : std::string("?");
    };
    for (const std::vector<report_word>& line : report.options) {
        text += "option:";
        for (const report_word& word : line) {
            // The pieces of a word are joined first and quoted as a whole, so a list of several
            // files stays one argument.
            std::string joined;
            for (const report_piece& piece : word)
                joined += piece.file >= 0 ? name_of(piece.file) : piece.text;
            text += " " + shell_quoted(joined);
        }
        text += "\n";
    }
    for (size_t i = 0; i < report.files.size(); ++i) {
        const report_file& f = report.files[i];
        text += text_of("file: %s: %s, %llu bytes from byte %llu\n",
                        shell_quoted(name_of(static_cast<int>(i))).c_str(), f.what.c_str(),
                        static_cast<unsigned long long>(f.length),
                        static_cast<unsigned long long>(f.offset));
    }
    // Firmware lines, notes and damage follow in fixed groups, each line with its prefix, whatever
    // the order in which they were found.
    for (const std::string& line : report.firmware) text += "firmware: " + line + "\n";
    for (const std::string& line : report.notes) text += "note: " + line + "\n";
    for (const std::string& line : report.damage) text += "damage: " + line + "\n";
    return text;
}

namespace {

// Creates a file for `stem` in `directory` that did not exist: the stem,
// else the stem with "-2", "-3" ... before its extension.
std::string create_free_file(const std::string& directory, const std::string& stem, int& fd) {
    std::string base = stem;
    std::string extension;
    size_t dot = stem.rfind('.');
    if (dot != std::string::npos) {
        base = stem.substr(0, dot);
        extension = stem.substr(dot);
    }
    std::string prefix = directory.empty() ? "" : directory + "/";
    for (unsigned n = 1; n < 10000; ++n) {
        std::string name = prefix + (n == 1 ? stem : base + "-" + std::to_string(n) + extension);
        // O_EXCL makes the test for existence and the creation one step, so an existing file is
        // not overwritten. If "mbr-code.bin" is taken, "mbr-code-2.bin" is tried next. Failures
        // other than an existing name end the program, as another name would not help.
        fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return name;
        if (errno != EEXIST) fatal_sys("Cannot create '%s'.\n", name.c_str());
    }
    fatal("Cannot find a free name for '%s%s' in the report's directory.\n", prefix.c_str(),
          stem.c_str());
}

// Takes over the descriptor: it is closed in each case, and a file that could not be written
// completely is removed before the program ends.
void write_whole(int fd, const uint8_t* data, uint64_t length, const std::string& name) {
    uint64_t done = 0;
    while (done < length) {
        // At most 1 MiB goes out per call, and a call may write less, so the loop goes on from
        // what was really written.
        ssize_t n =
            write(fd, data + done, static_cast<size_t>(std::min<uint64_t>(length - done, 1 << 20)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close and unlink may change errno, which fatal_sys needs for the reason of the first
            // failure.
            int saved = errno;
            close(fd);
            unlink(name.c_str());
            errno = saved;
            fatal_sys("Write error on '%s'.\n", name.c_str());
        }
        done += static_cast<uint64_t>(n);
    }
    // Some file systems report a write error only on closing, so its result counts as well.
    if (close(fd) != 0) {
        unlink(name.c_str());
        fatal_sys("Write error on '%s'.\n", name.c_str());
    }
}

}  // namespace

// Returns 0 for an image without damage and 1 with damage; faults in opening, reading or writing
// end the program with a message instead.
int run_boot_report(const std::string& image_path, const std::string& directory) {
    int fd = open(image_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fatal_sys("Cannot open '%s'.\n", image_path.c_str());
    struct stat st;
    if (fstat(fd, &st) != 0) fatal_sys("Cannot open '%s'.\n", image_path.c_str());
    // A regular file, or a disc or stick as a block device.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        fatal("'%s' is not an image file.\n", image_path.c_str());
    // fstat gives no size for a block device, so the end is found by seeking.
    off_t end = S_ISBLK(st.st_mode) ? lseek(fd, 0, SEEK_END) : st.st_size;
    if (end < 0) fatal_sys("Cannot read '%s'.\n", image_path.c_str());
    // An empty range cannot be mapped, so this gets its own message.
    if (end == 0) fatal("'%s' is empty: no image to report on.\n", image_path.c_str());
    uint64_t size = static_cast<uint64_t>(end);
    void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (map == MAP_FAILED) fatal_sys("Cannot read '%s'.\n", image_path.c_str());
    const auto* data = static_cast<const uint8_t*>(map);

    boot_report report = analyse_boot_image(data, size);
    std::vector<std::string> names;
    for (const report_file& f : report.files) {
        int out = -1;
        std::string name = create_free_file(directory, f.stem, out);
        // Each range was found to lie inside the image before it was added to the report, so it is
        // not checked again here.
        write_whole(out, data + f.offset, f.length, name);
        // Kept in step with report.files, since the options refer to the files by index.
        names.push_back(name);
    }
    // Must come after the last file is written; the report's text no longer needs the image.
    munmap(map, static_cast<size_t>(size));
    std::string text = format_boot_report(report, names);
    fwrite(text.data(), 1, text.size(), stdout);
    // Output is buffered, so a full disk or a closed pipe may show up only here.
    if (fflush(stdout) != 0) fatal_sys("Cannot write the report.\n");
    return report.damage.empty() ? 0 : 1;
}

}  // namespace dp
