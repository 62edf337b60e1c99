/*
 * Decodes volume descriptors, directories and path tables from memory into plain field structs,
 * checking lengths and both-endian agreement on the way. The whole-directory and whole-table
 * readers loop over the single-record readers, and the descriptor reader uses the directory record
 * reader for its root record. Errors travel up as a read_status, with the outer reader adding the
 * offset or the part concerned. Output is filled as parsing proceeds, so after a failure it may
 * hold partial results.
 */
#include "iso9660/iso_reader.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "iso9660/iso9660_format.hpp"
#include "iso9660/volume_descriptors.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// Declared apart from its definition because GCC does not accept the attribute after a
// definition's parameter list. It makes the compiler check the arguments against the format.
read_status failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
read_status failure(const char* format, ...) {
    va_list args;
    va_start(args, format);
    read_status s{format_string_v(format, args)};
    va_end(args);
    return s;
}

// Both halves of a both-endian field must agree (ECMA-119 7.2.3, 7.3.3).
bool both16(const uint8_t* p, uint16_t& out) {
    // The little-endian half comes first and is stored even when the other half disagrees, so
    // callers must look at the result. The bytes 01 00 00 01 read as 1.
    out = static_cast<uint16_t>(get_le16(p));
    return get_be16(p + 2) == out;
}

// Same rule with four bytes a half: 00 08 00 00 00 00 08 00 reads as 2048.
bool both32(const uint8_t* p, uint32_t& out) {
    out = get_le32(p);
    return get_be32(p + 4) == out;
}

// Takes exactly n bytes, padding and NULs included, so the one-byte identifier 0x00 of "."
// survives as a string of length 1.
std::string text(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

read_status read_descriptor_header(const uint8_t* data, size_t size, uint8_t& type,
                                   uint8_t& version) {
    // Requiring a full sector here lets read_volume_descriptor fetch its fields at fixed offsets
    // without further bounds checks.
    if (size < SECTOR_SIZE) return failure("volume descriptor truncated: %zu bytes", size);
    if (memcmp(data + iso_pvd::standard_id, VD_STANDARD_ID, 5) != 0)
        return failure("no CD001 standard identifier");
    type = data[iso_pvd::type];
    version = data[iso_pvd::version];
    return {};
}

// `size` is the number of bytes the record may occupy, not its length, which comes from its first
// byte. The length checks run in order, so no field is read before the record is known to contain
// it.
read_status read_directory_record(const uint8_t* data, size_t size, directory_record_fields& out) {
    out = directory_record_fields{};
    if (size < 1) return failure("directory record truncated: no length byte");
    size_t length = data[iso_dr::length];
    // The shortest record is 34 bytes: the fixed 33 and a one-byte identifier.
    if (length < iso_dr::fixed_length + 1)
        return failure("directory record length %zu below %zu", length, iso_dr::fixed_length + 1);
    if (length > size)
        return failure("directory record of %zu bytes truncated at %zu", length, size);
    size_t n = data[iso_dr::name_length];
    if (n == 0) return failure("directory record without identifier");
    // Compares without the pad byte, so a record that ends right after its identifier is accepted.
    if (iso_dr::fixed_length + n > length)
        return failure("identifier of %zu bytes overruns record of %zu", n, length);

    out.length = static_cast<uint8_t>(length);
    out.ext_attr_length = data[iso_dr::ext_attr_length];
    if (!both32(data + iso_dr::extent, out.extent)) return failure("extent halves differ");
    if (!both32(data + iso_dr::size, out.data_length)) return failure("data length halves differ");
    memcpy(out.date, data + iso_dr::date, sizeof out.date);
    out.flags = data[iso_dr::flags];
    out.unit_size = data[iso_dr::file_unit_size];
    out.interleave = data[iso_dr::interleave];
    if (!both16(data + iso_dr::volume_seqno, out.volume_seqno))
        return failure("volume sequence number halves differ");
    out.identifier = text(data + iso_dr::name, n);
    size_t su = system_use_offset(n);
    // The offset can lie past the record's end: a 12-byte identifier in a 45-byte record puts it
    // at 46. The comparison then leaves system_use empty instead of forming a reversed range.
    if (su < length) out.system_use.assign(data + su, data + length);
    return {};
}

read_status read_directory(const uint8_t* data, size_t size,
                           std::vector<directory_record_fields>& out) {
    out.clear();
    size_t pos = 0;
    while (pos < size) {
        // A record's length byte cannot be zero, so a zero here means no further record starts in
        // this sector.
        if (data[pos] == 0) {
            // The rest of this sector is padding.
            pos = static_cast<size_t>(sector_end(pos));
            continue;
        }
        // Room ends at the sector boundary as well as at the buffer's end, because records may not
        // cross sectors. A 34-byte record at offset 2040 has 8 bytes of room and is reported as
        // truncated.
        size_t room = std::min<size_t>(size, sector_end(pos)) - pos;
        directory_record_fields record;
        read_status s = read_directory_record(data + pos, room, record);
        if (!s) return failure("record at offset %zu: %s", pos, s.error.c_str());
        // An accepted record is at least 34 bytes long, so the loop moves forward.
        pos += record.length;
        out.push_back(std::move(record));
    }
    return {};
}

// Accepts the primary and enhanced types only; other descriptors fail even with a valid header.
// Fields are read through tables that pair an offset with a member pointer, so a new field of a
// known kind needs just one more row.
read_status read_volume_descriptor(const uint8_t* data, size_t size,
                                   volume_descriptor_fields& out) {
    out = volume_descriptor_fields{};
    read_status s = read_descriptor_header(data, size, out.type, out.version);
    if (!s) return s;
    if (out.type != VD_TYPE_PRIMARY && out.type != VD_TYPE_ENHANCED)
        return failure("descriptor type %u is not a volume descriptor", out.type);
    out.standard_id = text(data + iso_pvd::standard_id, 5);

    struct both32_field {
        size_t offset;
        uint32_t volume_descriptor_fields::*value;
        const char* name;
    };
    static constexpr both32_field both32_fields[] = {
        {iso_pvd::space_size, &volume_descriptor_fields::space_size, "volume space size"},
        {iso_pvd::path_table_size, &volume_descriptor_fields::path_table_size, "path table size"},
    };
    for (const both32_field& f : both32_fields)
        if (!both32(data + f.offset, out.*f.value)) return failure("%s halves differ", f.name);

    struct both16_field {
        size_t offset;
        uint16_t volume_descriptor_fields::*value;
        const char* name;
    };
    static constexpr both16_field both16_fields[] = {
        {iso_pvd::set_size, &volume_descriptor_fields::set_size, "volume set size"},
        {iso_pvd::seqno, &volume_descriptor_fields::seqno, "volume sequence number"},
        {iso_pvd::block_size, &volume_descriptor_fields::block_size, "logical block size"},
    };
    for (const both16_field& f : both16_fields)
        if (!both16(data + f.offset, out.*f.value)) return failure("%s halves differ", f.name);

    // Each path table location is stored in a single byte order, that of the table it points to,
    // so there is no second half to compare.
    out.l_table = get_le32(data + iso_pvd::l_table);
    out.optional_l_table = get_le32(data + iso_pvd::optional_l_table);
    out.m_table = get_be32(data + iso_pvd::m_table);
    out.optional_m_table = get_be32(data + iso_pvd::optional_m_table);

    // The limit of 34 is the root record's fixed space in the descriptor; a length byte claiming
    // more fails as truncated.
    s = read_directory_record(data + iso_pvd::root_record, 34, out.root);
    if (!s) return failure("root record: %s", s.error.c_str());

    struct text_field {
        size_t offset;
        size_t width;
        std::string volume_descriptor_fields::*value;
    };
    static const text_field text_fields[] = {
        {iso_pvd::system_id, iso_pvd::short_text, &volume_descriptor_fields::system_id},
        {iso_pvd::volume_id, iso_pvd::short_text, &volume_descriptor_fields::volume_id},
        {iso_pvd::volume_set_id, iso_pvd::long_text, &volume_descriptor_fields::volume_set_id},
        {iso_pvd::publisher_id, iso_pvd::long_text, &volume_descriptor_fields::publisher_id},
        {iso_pvd::preparer_id, iso_pvd::long_text, &volume_descriptor_fields::preparer_id},
        {iso_pvd::application_id, iso_pvd::long_text, &volume_descriptor_fields::application_id},
        {iso_pvd::copyright_file, iso_pvd::file_text, &volume_descriptor_fields::copyright_file},
        {iso_pvd::abstract_file, iso_pvd::file_text, &volume_descriptor_fields::abstract_file},
        {iso_pvd::biblio_file, iso_pvd::file_text, &volume_descriptor_fields::biblio_file},
        {iso_pvd::creation_date, iso_pvd::date_length, &volume_descriptor_fields::creation_date},
        {iso_pvd::modification_date, iso_pvd::date_length,
         &volume_descriptor_fields::modification_date},
        {iso_pvd::expiration_date, iso_pvd::date_length,
         &volume_descriptor_fields::expiration_date},
        {iso_pvd::effective_date, iso_pvd::date_length, &volume_descriptor_fields::effective_date},
    };
    // Values keep their full field width, padding included, and the dates stay undecoded.
    for (const text_field& f : text_fields) out.*f.value = text(data + f.offset, f.width);
    out.file_structure_version = data[iso_pvd::file_structure_version];
    return {};
}

read_status read_path_table_record(const uint8_t* data, size_t size, table_order order,
                                   path_table_record_fields& out) {
    out = path_table_record_fields{};
    if (size < iso_pt::fixed_length) return failure("path table record truncated: %zu bytes", size);
    size_t n = data[iso_pt::name_length];
    if (n == 0) return failure("path table record without identifier");
    size_t length = path_table_record_length(n);
    // Checks the length without padding, so a last record whose pad byte falls outside the table
    // still passes.
    if (iso_pt::fixed_length + n > size)
        return failure("identifier of %zu bytes overruns the table", n);
    bool le = order == table_order::little_endian;
    out.identifier_length = static_cast<uint8_t>(n);
    out.ext_attr_length = data[iso_pt::ext_attr_length];
    out.extent = le ? get_le32(data + iso_pt::extent) : get_be32(data + iso_pt::extent);
    out.parent = static_cast<uint16_t>(le ? get_le16(data + iso_pt::parent)
                                          : get_be16(data + iso_pt::parent));
    out.identifier = text(data + iso_pt::name, n);
    // A 3-byte identifier needs 8 + 3 + 1 = 12 bytes; with only 11 left the length becomes 11,
    // which keeps the caller's position within the table.
    out.length = std::min(length, size);
    return {};
}

read_status read_path_table(const uint8_t* data, size_t size, uint32_t table_bytes,
                            table_order order, std::vector<path_table_record_fields>& out) {
    out.clear();
    // `table_bytes` is the table's stated length and `size` what the buffer holds; bytes beyond
    // the table are not parsed.
    if (table_bytes > size)
        return failure("path table of %u bytes truncated at %zu", table_bytes, size);
    size_t pos = 0;
    while (pos < table_bytes) {
        path_table_record_fields record;
        read_status s = read_path_table_record(data + pos, table_bytes - pos, order, record);
        if (!s) return failure("record at offset %zu: %s", pos, s.error.c_str());
        // Parent numbers count from 1, and out.size() + 1 is the current record's number. A record
        // may name itself, as the root does, or an earlier one: the third record may name 1 to 3,
        // but not 0 or 4.
        if (record.parent == 0 || record.parent > out.size() + 1)
            return failure("record %zu names parent %u", out.size() + 1, record.parent);
        pos += record.length;
        out.push_back(std::move(record));
    }
    return {};
}

}  // namespace dp
