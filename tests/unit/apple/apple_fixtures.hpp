// Side files and containers of each Apple format, built from their field
// layouts.
#pragma once

#include <utility>

#include "apple/apple_headers.hpp"
#include "apple_test_support.hpp"

namespace apple_test {

// Builds whole side files and containers in memory as byte vectors for the Apple format tests.
// Each file builder sizes a byte_builder to the fixed header, writes fields at their offsets, and
// adds the variable parts behind it, so a fork's position follows from the header size and what
// was added before it. AppleDouble files take one more step: standard_double gathers entry_payload
// items and double_file lays them out, while standard_fork_offset repeats that arithmetic
// independently, so the two must change together. Finder information comes from finder_info and is
// copied in as a block.
struct entry_payload {
    uint32_t id;
    bytes data;
};

// An AppleSingle/AppleDouble file: header, descriptors, then each payload
// in order. `offsets` receives each payload's offset.
inline bytes double_file(uint32_t magic, uint32_t version,
                         const std::vector<entry_payload>& entries,
                         std::vector<uint32_t>* offsets = nullptr) {
    using namespace dp::apple_header;
    // Payloads start right after the descriptor table, so its size must be known before an offset
    // can be written. With a 26-byte header and three 12-byte descriptors the first payload is at
    // 62.
    size_t table_end = size + entries.size() * descriptor_size;
    byte_builder f(table_end);
    // The parameters hide the layout constants of the same name, so the field offsets need their
    // full qualification here.
    f.be32(dp::apple_header::magic, magic).be32(dp::apple_header::version, version);
    f.be16(count, static_cast<unsigned>(entries.size()));
    uint32_t at = static_cast<uint32_t>(table_end);
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t d = size + i * descriptor_size;
        f.be32(d, entries[i].id)
            .be32(d + 4, at)
            .be32(d + 8, static_cast<uint32_t>(entries[i].data.size()));
        // Offsets are added to the caller's vector, which is not cleared first.
        if (offsets) offsets->push_back(at);
        // The running offset must advance exactly as the insertion loop below appends, in the same
        // order and with no padding, or the descriptors would point at the wrong bytes.
        at += static_cast<uint32_t>(entries[i].data.size());
    }
    for (const entry_payload& e : entries) f.b.insert(f.b.end(), e.data.begin(), e.data.end());
    return f.b;
}

inline bytes text_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// Dates entry: creation and modification (version-2 dates), backup, access.
inline bytes dates_entry(int32_t created, int32_t modified) {
    // The backup and access dates at offsets 8 and 12 are not written.
    byte_builder d(16);
    d.be32(0, static_cast<uint32_t>(created)).be32(4, static_cast<uint32_t>(modified));
    return d.b;
}

// A usual AppleDouble header: Finder information, a real name, dates and
// the resource fork "RSRC".
inline bytes standard_double(uint32_t magic, const std::string& real_name = "") {
    std::vector<entry_payload> e = {
        {dp::APPLE_ID_FINDER_INFO, finder_info("TEXT", "ttxt", 0x0120, 5, 6)},
        {dp::APPLE_ID_FILE_DATES, dates_entry(100, 200)},
        {dp::APPLE_ID_RESOURCE_FORK, text_bytes("RSRC")},
    };
    // The name goes last, so its length does not move the fork; only its additional descriptor
    // does.
    if (!real_name.empty()) e.push_back({dp::APPLE_ID_REAL_NAME, text_bytes(real_name)});
    return double_file(magic, dp::APPLE_VERSION_2, e);
}

// Where standard_double puts the fork: header, 3 or 4 descriptors, 32
// bytes of Finder information and 16 of dates.
inline uint32_t standard_fork_offset(bool with_name) {
    // Gives 110 without a name and 122 with one. A change to the entries or their order in
    // standard_double must be repeated here.
    return static_cast<uint32_t>(26 + (with_name ? 4 : 3) * 12 + 32 + 16);
}

inline bytes cap_info_file(const std::string& stored_name) {
    using namespace dp::cap_info;
    byte_builder f(size);
    bytes fi = finder_info("TEXT", "CAPc", 0x0120);
    // The Finder information fills the start of the record; the fields after it are then set one
    // by one.
    std::copy(fi.begin(), fi.end(), f.b.begin());
    f.u8(magic, MAGIC).u8(version, VERSION);
    // The flag and the name are written together, so an empty argument gives a record that does
    // not claim a stored name.
    if (!stored_name.empty()) f.u8(name_flags, NAME_STORED).text(name, stored_name);
    f.u8(date_flags, HAS_CREATED | HAS_MODIFIED);
    // unix_from_mac_date maps 2082844800 to 0, so these dates read back as 1000 and 2000 when the
    // UTC offset is zero.
    f.be32(created, 2082844800u + 1000).be32(modified, 2082844800u + 2000);
    return f.b;
}

inline bytes ethershare_file(const std::string& fork) {
    byte_builder f(dp::ethershare::size);
    bytes fi = finder_info("ESHt", "ESHc", 0x0020);
    std::copy(fi.begin(), fi.end(), f.b.begin());
    f.be32(dp::ethershare::created, 111).be32(dp::ethershare::modified, 222);
    return f.append(fork).b;
}

inline bytes ushare_file(const std::string& fork) {
    byte_builder f(dp::ethershare::size);
    f.be32(dp::ushare::magic, dp::ushare::MAGIC).be16(dp::ushare::version, dp::ushare::VERSION);
    f.be32(dp::ushare::created, 333);
    bytes fi = finder_info("USHt", "USHc", 0x0001);
    // Unlike the EtherShare header above, which starts with the Finder information, this one has
    // it at its own offset. Both use the same header size, and the fork follows directly.
    std::copy(fi.begin(), fi.end(), f.b.begin() + dp::ushare::finder_info);
    return f.append(fork).b;
}

// One FINDER.DAT record.
inline bytes exchange_dat_record(const std::string& mac_name, const std::string& short_name,
                                 const std::string& ext, const bytes& finder) {
    namespace rec = dp::exchange_record;
    byte_builder r(rec::size);
    r.u8(rec::name_length, static_cast<unsigned>(mac_name.size())).text(rec::name, mac_name);
    std::copy(finder.begin(), finder.end(), r.b.begin() + rec::finder_info);
    // Both parts are padded with spaces and then cut to their fixed width of 8 and 3, so "README"
    // becomes "README" and two spaces, and an empty extension becomes three spaces.
    std::string s = (short_name + "        ").substr(0, 8), e = (ext + "   ").substr(0, 3);
    r.text(rec::short_name, s).text(rec::extension, e);
    return r.b;
}

inline bytes xinet_dat_record(const std::string& mac_name, const bytes& finder) {
    byte_builder r(dp::xinet_record::size);
    std::copy(finder.begin(), finder.end(), r.b.begin() + dp::xinet_record::finder_info);
    r.text(dp::xinet_record::name, mac_name);
    return r.b;
}

// MacBinary: header, data fork, padding to 128, resource fork.
inline bytes macbinary_file(const std::string& name, const std::string& data,
                            const std::string& rsrc) {
    using namespace dp::macbinary;
    byte_builder f(dp::macbinary::size);
    // The length byte and the name are separate fields, and the length is one byte, so callers
    // pass short names.
    f.u8(name_length, static_cast<unsigned>(name.size())).text(dp::macbinary::name, name);
    f.text(type, "APPL").text(creator, "MBcr").u8(flags_high, 0x01).u8(flags_low, 0x20);
    f.be16(icon_v, 7).be16(icon_h, 8);
    f.be32(data_length, static_cast<uint32_t>(data.size()));
    f.be32(rsrc_length, static_cast<uint32_t>(rsrc.size()));
    f.be32(created, 2082844800u + 500).be32(modified, 2082844800u + 600);
    f.append(data);
    // Rounds up to a multiple of 128: five data bytes end at 133, so the resource fork starts at
    // 256. With no data the size is 128 already and nothing is added.
    f.b.resize((f.b.size() + 127) / 128 * 128, 0);
    return f.append(rsrc).b;
}

inline bytes sfm_info_file() {
    byte_builder f(dp::sfm_info::size);
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after three characters.
    f.text(0, std::string("AFP\0", 4)).u8(6, 1);
    bytes fi = finder_info("SFMt", "SFMc", 0x0004);
    std::copy(fi.begin(), fi.end(), f.b.begin() + dp::sfm_info::finder_info);
    return f.b;
}

}  // namespace apple_test
