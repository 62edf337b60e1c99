/*
 * Encodes the file set descriptor, file entries and file identifiers into buffers the caller
 * provides. Each builder fills the fields at their fixed offsets and writes the descriptor tag
 * last, because an ECMA-167 tag carries a CRC of the descriptor's bytes. Fields that are not set
 * rely on a zeroed buffer: build_udf_file_set() clears its own, while the other two builders
 * expect the caller to have done so.
 */
#include "udf/udf_file_structures.hpp"

#include <cstring>

#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "udf/udf_fields.hpp"
#include "udf/udf_tag.hpp"

namespace dp {

namespace {

// A bit mask with one bit per character set; bit 0 alone stands for CS0.
constexpr unsigned CS0_LIST = 1;

// Short allocation descriptors of `length` bytes from `first_block` on, in
// extents of at most UDF_MAX_EXTENT bytes that follow each other. Returns
// the bytes they take.
size_t put_allocation(uint8_t* out, uint64_t length, uint32_t first_block) {
    // A length of 0 skips the loop, so an empty file gets no descriptor and the result is 0.
    size_t pos = 0;
    uint32_t block = first_block;
    for (uint64_t left = length; left > 0;) {
        // A file of 3 GiB (3221225472 bytes) gives three full extents of 1073739776 bytes and a
        // last one of 6144 bytes, so four descriptors and 32 bytes.
        uint32_t piece = static_cast<uint32_t>(left < UDF_MAX_EXTENT ? left : UDF_MAX_EXTENT);
        udf_put_short_ad(out + pos, piece, block);
        pos += UDF_SHORT_AD_LENGTH;
        // A full extent is exactly 524287 blocks, so only the last piece can end inside a block
        // and the extents join without a gap.
        block += static_cast<uint32_t>(sectors_for(piece));
        left -= piece;
    }
    return pos;
}

}  // namespace

void build_udf_file_set(uint8_t* sector, const udf_volume_info& info, uint32_t root_block) {
    memset(sector, 0, SECTOR_SIZE);
    udf_put_timestamp(sector + udf_fsd::recording_time, info.creation_date);
    set_le16(sector + udf_fsd::interchange_level, udf_fsd::interchange_level_value);
    set_le16(sector + udf_fsd::max_interchange_level, udf_fsd::interchange_level_value);
    set_le32(sector + udf_fsd::charset_list, CS0_LIST);
    set_le32(sector + udf_fsd::max_charset_list, CS0_LIST);
    set_le32(sector + udf_fsd::file_set_number, 0);
    set_le32(sector + udf_fsd::descriptor_number, 0);
    udf_put_charspec(sector + udf_fsd::lvi_charset);
    udf_put_dstring(sector + udf_fsd::logical_volume_id, udf_fsd::logical_volume_id_length,
                    info.volume_name);
    udf_put_charspec(sector + udf_fsd::file_set_charset);
    udf_put_dstring(sector + udf_fsd::file_set_id, udf_fsd::file_set_id_length, info.volume_name);
    udf_put_long_ad(sector + udf_fsd::root_icb, SECTOR_SIZE, root_block, 0);
    udf_put_domain_id(sector + udf_fsd::domain_id);
    udf_tag(sector, UDF_TAG_FILE_SET, 0, udf_fsd::length);
}

// The sector has room for 234 allocation descriptors and nothing here checks that;
// place_udf_file_entries() stops the build for files that would need more.
size_t build_udf_file_entry(uint8_t* sector, const udf_file_entry_fields& f) {
    set_le16(sector + udf_fe::icb_strategy, udf_fe::strategy_4);
    set_le16(sector + udf_fe::icb_max_entries, 1);
    set_u8(sector + udf_fe::icb_file_type,
           f.directory ? udf_fe::type_directory : udf_fe::type_file);
    set_le16(sector + udf_fe::icb_flags, udf_fe::flags_value);
    set_le32(sector + udf_fe::uid, udf_fe::no_id);
    set_le32(sector + udf_fe::gid, udf_fe::no_id);
    set_le32(sector + udf_fe::permissions,
             f.directory ? udf_fe::directory_permissions : udf_fe::file_permissions);
    set_le16(sector + udf_fe::link_count, f.link_count);
    set_le64(sector + udf_fe::information_length, f.data_length);
    set_le64(sector + udf_fe::blocks_recorded, sectors_for(f.data_length));
    // The source has a single date, so all three times get the same value.
    udf_put_timestamp(sector + udf_fe::access_time, f.date);
    udf_put_timestamp(sector + udf_fe::modification_time, f.date);
    udf_put_timestamp(sector + udf_fe::attribute_time, f.date);
    set_le32(sector + udf_fe::checkpoint, 1);
    udf_put_implementation_id(sector + udf_fe::implementation_id);
    set_le64(sector + udf_fe::unique_id, f.unique_id);
    set_le32(sector + udf_fe::extended_attr_length, 0);
    size_t ads = put_allocation(sector + udf_fe::allocation, f.data_length, f.first_block);
    set_le32(sector + udf_fe::allocation_length, static_cast<uint32_t>(ads));
    // The descriptor ends after its last allocation descriptor: 176 + 32 = 208 bytes for the four
    // extents of a 3 GiB file.
    size_t length = udf_fe::allocation + ads;
    udf_tag(sector, UDF_TAG_FILE_ENTRY, f.location, length);
    return length;
}

size_t udf_file_ident_length(size_t identifier_length) {
    // Rounds up to a multiple of 4. A name of 5 bytes gives 38 + 5 = 43, so 44; an empty one gives
    // 40, the length of the parent entry.
    return (udf_fid::identifier + identifier_length + 3) & ~size_t{3};
}

size_t build_udf_file_ident(uint8_t* out, uint32_t location, std::span<const uint8_t> identifier,
                            bool directory, uint32_t target_block, uint32_t unique_id) {
    // The length field is a single byte, so a longer identifier is cut to 255 bytes.
    size_t n = identifier.size() > UDF_FILE_IDENT_ROOM ? UDF_FILE_IDENT_ROOM : identifier.size();
    uint8_t characteristics = directory ? udf_fid::directory : 0;
    // An empty identifier marks the parent entry, whatever `directory` says.
    if (n == 0) characteristics = udf_fid::directory | udf_fid::parent;
    set_le16(out + udf_fid::version, 1);
    set_u8(out + udf_fid::characteristics, characteristics);
    set_u8(out + udf_fid::identifier_length, static_cast<unsigned>(n));
    udf_put_long_ad(out + udf_fid::icb, SECTOR_SIZE, target_block, 0);
    // These four bytes lie inside the long_ad just written, so they must be set after it.
    set_le32(out + udf_fid::icb_unique_id, unique_id);
    set_le16(out + udf_fid::implementation_use_length, 0);
    if (n) memcpy(out + udf_fid::identifier, identifier.data(), n);
    // The length includes the padding, whose bytes stay as the caller zeroed them, and tells the
    // caller where the next identifier starts.
    size_t length = udf_file_ident_length(n);
    udf_tag(out, UDF_TAG_FILE_IDENTIFIER, location, length);
    return length;
}

}  // namespace dp
