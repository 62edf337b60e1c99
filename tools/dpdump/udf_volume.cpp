// The UDF volume structures of the dump: the volume recognition sequence,
// the anchors, the main and reserve volume descriptor sequences and the
// logical volume integrity descriptor.
#include <cstring>
#include <string>
#include <vector>

#include "dpdump/iso_tree.hpp"
#include "dpdump/udf_parts.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "udf/udf_fields.hpp"
#include "udf/udf_tag.hpp"
#include "udf/udf_volume_descriptors.hpp"

namespace dpdump {

namespace {

// Prints the volume side of a UDF image and finds what the file dump needs. dump_udf first looks
// for an NSR descriptor in the recognition sequence, then takes the main and reserve extents from
// the anchor at sector 256. dump_descriptor walks the main sequence and fills in the partition and
// the logical volume, which lead to the integrity descriptor and the file set. The reserve
// sequence is only compared with the main one. As in the file dump, code after damage relies on it
// not returning.
constexpr uint32_t ANCHOR_SECTOR = 256;
// Bounds the scan, since a long run of CD001 descriptors would otherwise keep it going as far as
// the image allows.
constexpr uint32_t MAX_RECOGNITION = 64;
// More descriptors than a sequence of ours holds.
constexpr uint32_t MAX_SEQUENCE_SECTORS = 64;
// The five-character identifier follows a single type byte.
constexpr size_t STANDARD_ID = 1;
constexpr size_t STANDARD_ID_LENGTH = 5;

// length is in bytes and location is an absolute sector, unlike the partition blocks used for the
// file structures.
struct udf_extent {
    uint32_t length = 0;
    uint32_t location = 0;
};

udf_extent read_extent(const uint8_t* p) {
    return {dp::get_le32(p), dp::get_le32(p + 4)};
}

// The recognition sequence: true when it names an NSR descriptor.
bool dump_recognition(dump_writer& out) {
    // Lines are collected first and printed only once an NSR descriptor has turned up, so a plain
    // ISO 9660 image gets no heading here.
    std::vector<std::string> found;
    bool nsr = false;
    for (uint32_t s = DESCRIPTOR_START; s < DESCRIPTOR_START + MAX_RECOGNITION; ++s) {
        const uint8_t* p = out.image.sectors(s, SECTOR);
        if (!p) break;
        std::string id(reinterpret_cast<const char*>(p) + STANDARD_ID, STANDARD_ID_LENGTH);
        // ISO 9660 descriptors share this area, so they are stepped over rather than taken as its
        // end.
        if (id == "CD001") continue;
        // An unknown identifier ends the sequence without a message; what was found before it
        // still counts.
        if (id != "BEA01" && id != "NSR02" && id != "NSR03" && id != "TEA01") break;
        nsr = nsr || id.compare(0, 3, "NSR") == 0;
        found.push_back(dp::format_string("sector %u %s", s, id.c_str()));
        if (id == "TEA01") break;
    }
    if (!nsr) return false;
    out.line(0, "udf: volume recognition");
    for (const std::string& f : found) out.line(1, "%s", f.c_str());
    return true;
}

// dump_descriptor has already checked the tag and made sure that d spans a sector, so the fields
// are read directly.
void dump_primary(dump_writer& out, const uint8_t* d) {
    namespace f = dp::udf_pvd;
    out.line(2, "volume_id %s volume_seqno %u max %u interchange %u max %u",
             udf_dstring(d + f::volume_id, f::volume_id_length).c_str(),
             dp::get_le16(d + f::volume_seqno), dp::get_le16(d + f::max_volume_seqno),
             dp::get_le16(d + f::interchange_level), dp::get_le16(d + f::max_interchange_level));
    // The volume set identifier starts with a unique part made from the
    // moment of the build.
    if (out.options.times)
        out.line(2, "volume_set_id %s recorded %s",
                 udf_dstring(d + f::volume_set_id, f::volume_set_id_length).c_str(),
                 udf_timestamp(d + f::recording_time).c_str());
    out.line(2, "implementation %s", udf_regid(d + f::implementation_id).c_str());
}

// Fills part for the caller as well as printing. If the sequence holds several partition
// descriptors, the last one wins.
void dump_partition(dump_writer& out, const uint8_t* d, udf_partition& part) {
    namespace f = dp::udf_pd;
    part.found = true;
    part.start = dp::get_le32(d + f::start);
    part.blocks = dp::get_le32(d + f::blocks);
    out.line(2, "number %u flags 0x%04x contents %s access %u start %u blocks %u",
             dp::get_le16(d + f::number), dp::get_le16(d + f::flags),
             udf_regid(d + f::contents).c_str(), dp::get_le32(d + f::access_type), part.start,
             part.blocks);
    // Only a problem, because each later read of a partition block is checked against the image
    // again. The size is multiplied in 64 bits, as a 32-bit block count times the sector size can
    // overflow.
    if (!out.image.sectors(part.start, uint64_t{part.blocks} * SECTOR))
        out.problem(2, "partition of %u blocks at sector %u reaches past the image", part.blocks,
                    part.start);
}

// What dump_udf keeps from the logical volume descriptor. file_set_block counts from the start of
// the partition, while integrity is an extent in absolute sectors.
struct logical_volume {
    bool found = false;
    uint32_t file_set_block = 0;
    udf_extent integrity;
};

void dump_logical_volume(dump_writer& out, const uint8_t* d, logical_volume& lv) {
    namespace f = dp::udf_lvd;
    lv.found = true;
    // The contents use field is read as a long allocation descriptor: length at byte 0, block at
    // 4, partition number at 8. The partition number is printed but not used to pick a partition.
    lv.file_set_block = dp::get_le32(d + f::contents_use + 4);
    lv.integrity = read_extent(d + f::integrity_extent);
    uint32_t block_size = dp::get_le32(d + f::block_size);
    out.line(2, "logical_volume_id %s block_size %u",
             udf_dstring(d + f::logical_volume_id, f::logical_volume_id_length).c_str(),
             block_size);
    out.line(2, "domain %s", udf_regid(d + f::domain_id).c_str());
    out.line(2, "file set length %u block %u partition %u", dp::get_le32(d + f::contents_use),
             lv.file_set_block, dp::get_le16(d + f::contents_use + 8));
    // maps may be more than one, but only the fields of the first map are printed.
    uint32_t maps = dp::get_le32(d + f::partition_maps);
    out.line(2, "maps %u table_length %u: type %u length %u volume_seqno %u partition %u", maps,
             dp::get_le32(d + f::map_table_length), d[f::map_type], d[f::map_length],
             dp::get_le16(d + f::map_volume_seqno), dp::get_le16(d + f::map_partition));
    out.line(2, "integrity extent length %u location %u", lv.integrity.length,
             lv.integrity.location);
    // Comes last so that the descriptor is printed before the dump gives up. The file dump turns
    // blocks into sectors one to one, which holds only when both have the same size.
    if (block_size != SECTOR) out.damage(2, "logical block size %u", block_size);
}

// One descriptor of a sequence; false at its end.
bool dump_descriptor(dump_writer& out, uint32_t sector, udf_partition& part, logical_volume& lv) {
    const uint8_t* d = out.image.sectors(sector, SECTOR);
    if (!d) out.damage(1, "descriptor sector %u lies outside the image", sector);
    // Passes 0 as the expected identifier, since the descriptors may come in any order; the switch
    // below turns away those that do not belong here.
    uint16_t id = check_udf_tag(out, 1, d, SECTOR, sector, 0, "descriptor");
    const char* name = nullptr;
    switch (id) {
        case dp::UDF_TAG_PRIMARY: name = "primary"; break;
        case dp::UDF_TAG_IMPLEMENTATION_USE: name = "implementation use"; break;
        case dp::UDF_TAG_PARTITION: name = "partition"; break;
        case dp::UDF_TAG_LOGICAL_VOLUME: name = "logical volume"; break;
        case dp::UDF_TAG_UNALLOCATED_SPACE: name = "unallocated space"; break;
        case dp::UDF_TAG_TERMINATING: name = "terminating"; break;
        // name is still null in this case, so the print below must not be reached.
        default: out.damage(1, "sector %u: descriptor tag %u in a volume sequence", sector, id);
    }
    // The sequence number follows the 16-byte tag. A terminating descriptor has none, so 0 is
    // shown for it.
    out.line(1, "sector %u: %s (sequence number %u)", sector, name,
             id == dp::UDF_TAG_TERMINATING ? 0 : dp::get_le32(d + 16));
    switch (id) {
        case dp::UDF_TAG_PRIMARY: dump_primary(out, d); break;
        case dp::UDF_TAG_IMPLEMENTATION_USE:
            out.line(2, "%s logical_volume_id %s",
                     udf_regid(d + dp::udf_iuvd::implementation_id).c_str(),
                     udf_dstring(d + dp::udf_iuvd::logical_volume_id,
                                 dp::udf_iuvd::logical_volume_id_length)
                         .c_str());
            break;
        case dp::UDF_TAG_PARTITION: dump_partition(out, d, part); break;
        case dp::UDF_TAG_LOGICAL_VOLUME: dump_logical_volume(out, d, lv); break;
        case dp::UDF_TAG_UNALLOCATED_SPACE:
            out.line(2, "extents %u", dp::get_le32(d + dp::udf_usd::descriptors));
            break;
        default: break;
    }
    return id != dp::UDF_TAG_TERMINATING;
}

// Returns the number of whole sectors in the extent; a partial one at the end is dropped, so 16
// sectors and 100 bytes give 16. An empty extent, one over MAX_SEQUENCE_SECTORS or one outside the
// image is damage, so callers may read every sector counted.
uint32_t sequence_sectors(dump_writer& out, udf_extent e, const char* what) {
    uint32_t n = e.length / SECTOR;
    if (n == 0 || n > MAX_SEQUENCE_SECTORS || !out.image.sectors(e.location, uint64_t{n} * SECTOR))
        out.damage(1, "%s sequence of %u bytes at sector %u", what, e.length, e.location);
    return n;
}

// The reserve sequence holds the main one's descriptors at other sectors:
// every descriptor body past its tag is the same.
void compare_reserve(dump_writer& out, udf_extent main, udf_extent reserve, uint32_t count) {
    // count is the number of main descriptors to match, the terminating one included. Reserve
    // sectors beyond it are not looked at.
    uint32_t n = sequence_sectors(out, reserve, "reserve");
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* a = out.image.sectors(main.location + i, SECTOR);
        // Null once the reserve runs out. The main sector needs no such test, because
        // dump_descriptor has already read it.
        const uint8_t* b = i < n ? out.image.sectors(reserve.location + i, SECTOR) : nullptr;
        if (!b) {
            out.problem(1, "reserve sequence is shorter than the main one");
            return;
        }
        // The reserve copy must carry the main one's identifier but its own sector as location.
        // That is why the tags differ and the comparison starts behind them.
        check_udf_tag(out, 1, b, SECTOR, reserve.location + i, dp::get_le16(a), "reserve");
        // Compares only what the main descriptor's CRC covers: a CRC length of 496 behind the
        // 16-byte tag means bytes 16 to 511. Differences after that are not reported.
        size_t body = dp::udf_tag_field::length + dp::get_le16(a + dp::udf_tag_field::crc_length);
        size_t at = dp::udf_tag_field::length;
        while (at < body && at < SECTOR && a[at] == b[at]) ++at;
        if (at < body) {
            out.problem(1, "reserve descriptor at sector %u differs from the main one at byte %zu",
                        reserve.location + i, at);
            return;
        }
    }
    out.line(1, "reserve sequence at sector %u: the same %u descriptors", reserve.location, count);
}

// Reads only the first descriptor of the extent. The link to a next extent is printed but not
// followed.
void dump_integrity(dump_writer& out, udf_extent e) {
    namespace f = dp::udf_lvid;
    const uint8_t* d = out.image.sectors(e.location, SECTOR);
    if (!d || e.length < SECTOR) out.damage(1, "integrity extent at sector %u", e.location);
    out.line(0, "udf: integrity at sector %u", e.location);
    check_udf_tag(out, 1, d, SECTOR, e.location, dp::UDF_TAG_INTEGRITY, "integrity");
    udf_extent next = read_extent(d + f::next_extent);
    uint32_t partitions = dp::get_le32(d + f::partitions);
    out.line(1, "type %u next length %u location %u unique_id %llu partitions %u",
             dp::get_le32(d + f::integrity_type), next.length, next.location,
             static_cast<unsigned long long>(dp::get_le32(d + f::unique_id)) |
                 static_cast<unsigned long long>(dp::get_le32(d + f::unique_id + 4)) << 32,
             partitions);
    // The free space and size tables hold one value per partition, and what follows them moves
    // with their length. The fixed offsets used below fit only a single partition, so other counts
    // stop here.
    if (partitions != 1) {
        out.line(1, "(%u partitions: the tables are not shown)", partitions);
        return;
    }
    out.line(1, "free %u size %u implementation_use %u", dp::get_le32(d + f::free_space),
             dp::get_le32(d + f::size_table), dp::get_le32(d + f::implementation_use_length));
    out.line(1, "implementation %s files %u directories %u revisions %04x %04x %04x",
             udf_regid(d + f::implementation_id).c_str(), dp::get_le32(d + f::files),
             dp::get_le32(d + f::directories), dp::get_le16(d + f::min_read_revision),
             dp::get_le16(d + f::min_write_revision), dp::get_le16(d + f::max_write_revision));
    if (out.options.times) out.line(1, "recorded %s", udf_timestamp(d + f::recording_time).c_str());
}

// Prints an anchor if the sector holds one and stays silent otherwise, since not every place has
// to be filled. The quick look at the identifier comes first because check_udf_tag would report
// damage on a sector of other data.
void dump_anchor(dump_writer& out, uint32_t sector, const char* where) {
    const uint8_t* d = out.image.sectors(sector, SECTOR);
    if (!d || udf_tag_id(d) != dp::UDF_TAG_ANCHOR) return;
    check_udf_tag(out, 1, d, SECTOR, sector, dp::UDF_TAG_ANCHOR, "anchor");
    udf_extent m = read_extent(d + dp::udf_avdp::main_sequence);
    udf_extent r = read_extent(d + dp::udf_avdp::reserve_sequence);
    out.line(1,
             "anchor at sector %u (%s): main length %u location %u reserve length %u "
             "location %u",
             sector, where, m.length, m.location, r.length, r.location);
}

}  // namespace

void dump_udf(dump_writer& out) {
    if (!dump_recognition(out)) {
        // A missing UDF part is worth a line only when explicit_parts is set.
        if (out.options.explicit_parts) out.line(0, "udf: none");
        return;
    }
    const uint8_t* anchor = out.image.sectors(ANCHOR_SECTOR, SECTOR);
    if (!anchor) out.damage(1, "no anchor: sector %u lies outside the image", ANCHOR_SECTOR);
    out.line(0, "udf: anchors");
    // The anchor at 256 is required here, so it is checked directly: dump_anchor alone would pass
    // over a bad one in silence, and the sequences are read from this one.
    check_udf_tag(out, 1, anchor, SECTOR, ANCHOR_SECTOR, dp::UDF_TAG_ANCHOR, "anchor");
    // Cannot wrap, as sector 256 was just read and the image therefore has at least 257 sectors.
    uint32_t last = static_cast<uint32_t>(out.image.size() / SECTOR) - 1;
    dump_anchor(out, ANCHOR_SECTOR, "256");
    // Keeps the probe from falling before sector 256. With last at 600 it looks at sector 344.
    if (last >= ANCHOR_SECTOR * 2) dump_anchor(out, last - ANCHOR_SECTOR, "last - 256");
    // When the image ends at sector 256, the last sector is the anchor already printed.
    if (last > ANCHOR_SECTOR) dump_anchor(out, last, "last");

    udf_extent main = read_extent(anchor + dp::udf_avdp::main_sequence);
    udf_extent reserve = read_extent(anchor + dp::udf_avdp::reserve_sequence);
    out.line(0, "udf: main volume descriptor sequence at sector %u", main.location);
    uint32_t n = sequence_sectors(out, main, "main");
    udf_partition part;
    logical_volume lv;
    // Ends as the index of the terminating descriptor, or as n if there is none, because the loop
    // does not count the descriptor that stops it.
    uint32_t count = 0;
    while (count < n && dump_descriptor(out, main.location + count, part, lv)) ++count;
    if (count == n) out.problem(1, "no terminating descriptor in the sequence");
    // Adds the terminating descriptor back: if it has index 5, count is 5 and six descriptors are
    // compared.
    compare_reserve(out, main, reserve, count < n ? count + 1 : n);
    // Both must be known before going on: the logical volume gives the integrity extent and the
    // file set block, and the partition turns that block into a sector.
    if (!part.found || !lv.found)
        out.damage(1, "the sequence has no %s descriptor",
                   part.found ? "logical volume" : "partition");
    dump_integrity(out, lv.integrity);
    dump_udf_files(out, part, lv.file_set_block);
}

}  // namespace dpdump
