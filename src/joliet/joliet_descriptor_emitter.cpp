/*
 * Makes the Joliet descriptor by copying the finished primary descriptor and replacing what
 * differs: type, escape sequence, path tables, root record and text encoding. Everything else,
 * such as the volume size and dates, carries over, so the primary has to be finalized first. The
 * result is kept in the emitter until write.
 */
#include "joliet/joliet_descriptor_emitter.hpp"

#include <cstring>
#include <span>
#include <vector>

#include "charset/ucs2.hpp"
#include "joliet/joliet_state.hpp"
#include "joliet/joliet_tree.hpp"
#include "output/output_sink.hpp"
#include "iso9660/partition_copy.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

// The text fields, converted in place: a field of n bytes holds n / 2
// characters (a 37-byte field 18 and a zero byte).
struct text_field {
    // No value pointer is needed here, as the text is already in the sector.
    size_t offset;
    size_t width;
};

constexpr text_field TEXT_FIELDS[] = {
    {iso_pvd::system_id, iso_pvd::short_text},     {iso_pvd::volume_id, iso_pvd::short_text},
    {iso_pvd::volume_set_id, iso_pvd::long_text},  {iso_pvd::publisher_id, iso_pvd::long_text},
    {iso_pvd::preparer_id, iso_pvd::long_text},    {iso_pvd::application_id, iso_pvd::long_text},
    {iso_pvd::copyright_file, iso_pvd::file_text}, {iso_pvd::abstract_file, iso_pvd::file_text},
    {iso_pvd::biblio_file, iso_pvd::file_text},
};

}  // namespace

uint8_t ucs_level_escape(int ucs_level) {
    switch (ucs_level) {
        // Any level other than 1 or 2 is treated as 3.
        case 1: return '@';
        case 2: return 'C';
        default: return 'E';
    }
}

void make_joliet_descriptor(const build_context& ctx, const joliet_state& joliet,
                            const charset& input, const uint8_t* root_record, uint8_t* sector) {
    // The version byte stays 1 from the primary; the enhanced descriptor shares type 2 but has
    // version 2.
    set_u8(sector + iso_pvd::type, VD_TYPE_SUPPLEMENTARY);
    uint8_t* escape = sector + joliet_svd::escape_sequences;
    // Only three of the field's 32 bytes are set; the others keep the zeros of the primary.
    escape[0] = '%';
    escape[1] = '/';
    escape[2] = ucs_level_escape(ctx.opts.ucs_level);
    put_path_table_fields(sector, joliet.path_table_bytes, joliet.path_table_le,
                          joliet.path_table_be);
    memcpy(sector + iso_pvd::root_record, root_record, ROOT_RECORD_LENGTH);
    // Must run just once per sector, since a second pass would take the converted text for input
    // again.
    for (const text_field& f : TEXT_FIELDS)
        to_ucs2_in_place(std::span<uint8_t>(sector + f.offset, f.width), input);
}

void joliet_descriptor_emitter::finalize() {
    // Starts from the primary descriptor, finalized before it.
    const tree_dir* root = ctx_.tree.root_dir;
    uint8_t root_record[ROOT_RECORD_LENGTH] = {};
    build_root_record(root_record, root ? root->joliet_extent : 0, root ? root->joliet_size : 0,
                      ctx_.iso.root_mtime, static_cast<unsigned>(ctx_.opts.volume_set_seqno));
    // A copy, so the primary's sector stays unchanged for the other descriptors.
    sector_ = ctx_.iso.primary_descriptor;
    sector_.resize(SECTOR_SIZE, 0);
    make_joliet_descriptor(ctx_, joliet_, joliet_.naming->input, root_record, sector_.data());
    if (partition_copy_on(ctx_.opts)) add_partition_descriptor(ctx_, sector_);
}

void joliet_descriptor_emitter::write(output_sink& out) {
    out.write_bytes_padded(sector_.data(), SECTOR_SIZE, false);
}

}  // namespace dp
