// Building one entry's System Use area: XA record, "AA", and the Rock
// Ridge entries in the order readers expect, split between the directory
// record and continuation areas.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "rock/area_builder.hpp"
#include "rock/rock_ridge.hpp"
#include "rock/symlink_entries.hpp"
#include "rock/zisofs_header.hpp"
#include "scan/scan.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "susp/susp_format.hpp"
#include "susp/susp_reader.hpp"
#include "tree/rr_requests.hpp"

namespace dp {

namespace {

// Room checked before each entry: its size plus 28 for a possible "CE".
constexpr int AA_RESERVE = 42;
constexpr int RR_RESERVE = 33;
constexpr int NM_RESERVE = 34;
constexpr int PX_RESERVE = 64;
constexpr int PN_RESERVE = 48;
constexpr int TF_RESERVE = 54;
constexpr int RE_RESERVE = 32;
constexpr int PL_RESERVE = 40;
constexpr int CL_RESERVE = 40;
constexpr int ZF_RESERVE = 44;
constexpr int SL_RESERVE = 48;
constexpr int NM_PIECE_OVERHEAD = 33;  // "NM" header plus "CE"
// With the 5-byte header a full piece makes a 253-byte entry, which the 8-bit length field can
// hold.
constexpr int MAX_NAME_PIECE = 248;
// Records are kept at least this long before their System Use area, so
// that a name made longer by the uniqueness pass still fits.
constexpr int MIN_RECORD_BEFORE_AREA = 70;

// Call-site numbers of the overflow message.
enum : int {
    SITE_AA = 1,
    SITE_RR,
    SITE_NM,
    SITE_NM_PIECE,
    SITE_PX,
    SITE_PN,
    SITE_TF,
    SITE_RE,
    SITE_PL,
    SITE_CL,
    SITE_ZF,
    SITE_ER,
    SITE_KEPT,
};

// Write permission has no row in the table below, so modes 0644 and 0444 give the same attributes.
struct mode_bit {
    mode_t mode;
    unsigned xa;
};
constexpr mode_bit XA_MODE_BITS[] = {
    {S_IRUSR, susp::XA_OWNER_READ}, {S_IXUSR, susp::XA_OWNER_EXEC}, {S_IRGRP, susp::XA_GROUP_READ},
    {S_IXGRP, susp::XA_GROUP_EXEC}, {S_IROTH, susp::XA_OTHER_READ}, {S_IXOTH, susp::XA_OTHER_EXEC},
};

unsigned xa_attributes(mode_t mode) {
    unsigned bits = susp::XA_FORM1;
    for (const mode_bit& m : XA_MODE_BITS)
        if (mode & m.mode) bits |= m.xa;
    if (S_ISDIR(mode)) bits |= susp::XA_DIRECTORY;
    return bits;
}

// Raw bytes without a SUSP header, and without a reserve call: the area is still empty when this
// runs. Bytes not set here stay zero.
void add_xa_record(area_builder& area, const file_attributes& link) {
    uint8_t* p = area.at(area.add_bytes(susp::XA_LENGTH));
    set_be16(p + susp::xa::group_id, static_cast<unsigned>(link.gid));
    set_be16(p + susp::xa::owner_id, static_cast<unsigned>(link.uid));
    set_be16(p + susp::xa::attributes, xa_attributes(link.mode));
    p[susp::xa::signature] = 'X';
    p[susp::xa::signature + 1] = 'A';
    set_u8(p + susp::xa::file_number, 0);
}

void add_aa(area_builder& area, const rr_apple_data& apple) {
    area.reserve(AA_RESERVE, "AA", SITE_AA);
    uint8_t* p = area.at(area.add_entry("AA", susp::AA_LENGTH, 2));
    std::copy(apple.type, apple.type + 4, p + susp::aa::type);
    std::copy(apple.creator, apple.creator + 4, p + susp::aa::creator);
    set_be16(p + susp::aa::finder_flags, apple.finder_flags);
}

// The skip byte tells readers how many bytes stand before the entries in the other areas, so it
// has to agree with whether build_rr_area puts an XA record first.
void add_sp(area_builder& area, bool xa) {
    uint8_t* p = area.at(area.add_entry("SP", susp::SP_LENGTH));
    p[susp::sp::check] = 0xBE;
    p[susp::sp::check + 1] = 0xEF;
    set_u8(p + susp::sp::skip, xa ? susp::XA_LENGTH : 0);
}

// The "NM" name: converted to the output character set, "/" made "_".
std::string nm_name(const settings& opts, const std::string& short_name, const rr_request& req) {
    bool mac = opts.mac_name && req.apple && req.apple->recognized && !req.apple->mac_name.empty();
    const std::string& source = mac ? req.apple->mac_name : short_name;
    std::string name = req.convert_name ? req.convert_name->convert(source, mac) : source;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// Cuts a long name into several "NM" entries, each but the last flagged as continued. Example: 70
// bytes before the area and a 5-byte "RR" leave 179, so a 255-byte name gets a first piece of 179
// - 33 = 146 bytes. That entry ends at 226, and the 28-byte "CE" fills the part to exactly 254.
// The other 109 bytes go into the continuation area in one piece.
void add_nm(area_builder& area, const std::string& name) {
    area.reserve(NM_RESERVE, "NM", SITE_NM);
    size_t done = 0;
    // Runs at least once, so an empty name still gets an "NM" with only its header.
    do {
        int space = area.space_left() - NM_PIECE_OVERHEAD;
        if (space < 0) fatal("Negative RR name length residual: %d\n", space);
        int rest = static_cast<int>(name.size() - done);
        int piece = std::min({rest, space, MAX_NAME_PIECE});
        bool cut = piece < rest;
        uint8_t* p = area.at(area.add_entry("NM", susp::NM_HEADER + piece));
        set_u8(p + susp::NM_FLAGS, cut ? susp::NM_CONTINUE : 0);
        std::copy_n(name.data() + done, piece, p + susp::NM_HEADER);
        done += piece;
        if (cut) area.start_continuation("NM", SITE_NM_PIECE);
    } while (done < name.size());
}

void add_px(area_builder& area, const file_attributes& link) {
    area.reserve(PX_RESERVE, "PX", SITE_PX);
    uint8_t* p = area.at(area.add_entry("PX", susp::PX_LENGTH));
    set_both32(p + susp::px::mode, static_cast<uint32_t>(link.mode));
    set_both32(p + susp::px::links, static_cast<uint32_t>(link.links));
    set_both32(p + susp::px::uid, static_cast<uint32_t>(link.uid));
    set_both32(p + susp::px::gid, static_cast<uint32_t>(link.gid));
}

void add_pn(area_builder& area, const file_attributes& link) {
    area.reserve(PN_RESERVE, "PN", SITE_PN);
    uint8_t* p = area.at(area.add_entry("PN", susp::PN_LENGTH));
    set_both32(p + susp::pn::high, static_cast<uint32_t>(device_major(link.special_device)));
    set_both32(p + susp::pn::low, static_cast<uint32_t>(device_minor(link.special_device)));
}

// The three 7-byte dates follow the flags byte without tags, so their order and FLAGS_WRITTEN must
// agree: 5 + 3 * 7 = 26 bytes.
void add_tf(area_builder& area, const file_attributes& link) {
    area.reserve(TF_RESERVE, "TF", SITE_TF);
    uint8_t* p = area.at(area.add_entry("TF", susp::TF_LENGTH));
    set_u8(p + susp::tf::flags, susp::tf::FLAGS_WRITTEN);
    iso_date7(p + susp::tf::modify, link.mtime);
    iso_date7(p + susp::tf::access, link.atime);
    iso_date7(p + susp::tf::attributes, link.ctime);
}

// "RE", "PL" and "CL" are written with location 0; the relocation pass
// fills them in once directory extents are known.
struct request_entry {
    unsigned request;
    const char* signature;
    size_t length;
    int reserve;
    int site;
    uint8_t rr_flag;
};
constexpr request_entry RELOCATION_ENTRIES[] = {
    {RR_REQUEST_RE, "RE", susp::RE_LENGTH, RE_RESERVE, SITE_RE, susp::RR_RE},
    {RR_REQUEST_PL, "PL", susp::PL_LENGTH, PL_RESERVE, SITE_PL, susp::RR_PL},
    {RR_REQUEST_CL, "CL", susp::CL_LENGTH, CL_RESERVE, SITE_CL, susp::RR_CL},
};

// "ZF" for a file that already carries a compressed-file header.
void add_zf(area_builder& area, const std::string& source_path) {
    std::optional<zisofs_header> header = read_zisofs_header(source_path);
    // A file without that header gets no entry and may not start a continuation on its account.
    if (!header) return;
    area.reserve(ZF_RESERVE, "ZF", SITE_ZF);
    uint8_t* p = area.at(area.add_entry("ZF", susp::ZF_LENGTH));
    p[susp::zf::algorithm] = 'p';
    p[susp::zf::algorithm + 1] = 'z';
    set_u8(p + susp::zf::header_size, header->header_units);
    set_u8(p + susp::zf::block_log2, header->block_log2);
    set_both32(p + susp::zf::real_size, header->uncompressed_size);
}

bool is_dot_name(const std::string& name) {
    return name == "." || name == "..";
}

// Sets identifier and record length; returns the record length before the
// System Use area that the space accounting starts from.
int set_record_lengths(tree_entry& entry, bool dot) {
    // The identifier of "." and ".." is a single byte, 0 or 1, which a string length would not
    // measure properly; hence the fixed 1.
    int id_length = dot ? 1 : static_cast<int>(strnlen(entry.iso_name(), iso_dr::name_area - 1));
    int record = iso_dr::fixed_length + id_length;
    // Padded to an even length: 33 fixed bytes and a 12-byte identifier make 45, stored as 46.
    record += record & 1;
    set_u8(entry.iso_record + iso_dr::name_length, static_cast<unsigned>(id_length));
    set_u8(entry.iso_record + iso_dr::length, static_cast<unsigned>(record));
    // Only the space accounting sees the minimum; in the example the record keeps 46 while 70 is
    // returned, leaving 254 - 70 = 184 bytes for the area's first part.
    return std::max(record, MIN_RECORD_BEFORE_AREA);
}

// The Rock Ridge entries proper, "RR" first with the flags of the others.
void add_rock_ridge(const settings& opts, area_builder& area, tree_entry& entry,
                    const std::string& source_path, const std::string& short_name,
                    const file_attributes& link, const rr_request& req, bool xa) {
    // Has to come before the other entries, since readers look for "SP" at the very start of the
    // root's area, after an XA record if there is one.
    if (req.flags & RR_REQUEST_SP) add_sp(area, xa);
    area.reserve(RR_RESERVE, "RR", SITE_RR);
    // Kept as an offset, because the entries appended below may move the buffer before the flags
    // are stored.
    size_t rr = area.add_entry("RR", susp::RR_LENGTH);
    uint8_t flags = 0;
    if (!is_dot_name(short_name)) {
        add_nm(area, nm_name(opts, short_name, req));
        flags |= susp::RR_NM;
    }
    add_px(area, link);
    flags |= susp::RR_PX;
    if (S_ISCHR(link.mode) || S_ISBLK(link.mode)) {
        add_pn(area, link);
        flags |= susp::RR_PN;
    }
    if (S_ISLNK(link.mode)) {
        // The target is held in the symlink entries, not in file data, so the directory record
        // must claim no bytes.
        set_both32(entry.iso_record + iso_dr::size, 0);
        add_symlink_entries(opts, area, read_link_target(source_path));
        flags |= susp::RR_SL;
    }
    add_tf(area, link);
    flags |= susp::RR_TF;
    for (const request_entry& r : RELOCATION_ENTRIES) {
        if (!(req.flags & r.request)) continue;
        area.reserve(r.reserve, r.signature, r.site);
        area.add_entry(r.signature, r.length);
        flags |= r.rr_flag;
    }
    // add_zf may add nothing, and no bit in the "RR" flags tells whether it did.
    if (opts.transparent_compression && S_ISREG(link.mode)) add_zf(area, source_path);
    // The "CE" that the extension record emitter points at its sector.
    if (req.flags & RR_REQUEST_ER) area.start_continuation("ER", SITE_ER);
    // Stored last, when the entries actually added are known; the "RR" entry was zeroed until now.
    set_u8(area.at(rr) + susp::RR_FLAGS, flags);
}

// The room build_rr_area checks before an entry of this signature.
struct kept_entry {
    const char* signature;
    int reserve;
    int site;
};
constexpr kept_entry KEPT_ENTRIES[] = {
    {"AA", AA_RESERVE, SITE_AA}, {"RR", RR_RESERVE, SITE_RR}, {"PX", PX_RESERVE, SITE_PX},
    {"PN", PN_RESERVE, SITE_PN}, {"TF", TF_RESERVE, SITE_TF}, {"RE", RE_RESERVE, SITE_RE},
    {"PL", PL_RESERVE, SITE_PL}, {"CL", CL_RESERVE, SITE_CL}, {"ZF", ZF_RESERVE, SITE_ZF},
};

// Copies an entry of the old area into the new one after the check
// build_rr_area makes before it. Any other entry (an "SL" whose link can no
// longer be read, or one of a previous session's area) needs room for
// itself and a "CE", and at least what an "SL" is given.
void copy_entry(area_builder& area, const susp_entry_view& e) {
    const kept_entry* kept = nullptr;
    for (const kept_entry& k : KEPT_ENTRIES)
        if (e.is(k.signature)) kept = &k;
    if (kept)
        area.reserve(kept->reserve, kept->signature, kept->site);
    else
        area.reserve(std::max<int>(SL_RESERVE, static_cast<int>(e.length) + area.CE_RESERVE),
                     "kept entry", SITE_KEPT);
    std::copy_n(e.data, e.length, area.at(area.add_bytes(e.length)));
}

}  // namespace

void rename_rr_area(const settings& opts, tree_entry& entry, const std::string& name) {
    const uint8_t* old = entry.rr_area.data();
    size_t length =
        std::min(entry.rr_area.size(), static_cast<size_t>(std::max(0, entry.rr_total_length)));
    area_builder area;
    size_t start = susp_start(old, length);
    if (start > 0) std::copy_n(old, start, area.at(area.add_bytes(start)));
    area.set_record_start(set_record_lengths(entry, false));

    // The link's target is read again, so that its "SL" entries split as
    // they would after this name; one that cannot be read keeps its own.
    std::string target;
    if (entry.has_whole_path() && find_susp_entry(old, length, "SL"))
        target = read_link_target(entry.whole_path());
    bool named = false, linked = false;
    walk_susp_entries(old + start, length - start, [&](const susp_entry_view& e) {
        if (e.is("CE")) return true;  // the split is made again
        if (e.is("NM")) {
            if (!named) add_nm(area, name);
            named = true;
        } else if (e.is("SL") && !target.empty()) {
            if (!linked) add_symlink_entries(opts, area, target);
            linked = true;
        } else {
            copy_entry(area, e);
        }
        return true;
    });
    entry.rr_area = area.finish(entry.rr_inline_length);
    entry.rr_area.shrink_to_fit();
    entry.rr_total_length = static_cast<int32_t>(entry.rr_area.size());
}

int build_rr_area(const settings& opts, tree_entry& entry, const std::string& source_path,
                  const std::string& short_name, const file_attributes& /*followed*/,
                  const file_attributes& link, const rr_request& request) {
    if (entry.entry_flags & ENTRY_NO_ISO9660) {
        entry.rr_area.clear();
        entry.rr_inline_length = entry.rr_total_length = 0;
        return 0;
    }
    area_builder area;
    bool xa = opts.xa_records;
    if (xa) add_xa_record(area, link);
    area.set_record_start(set_record_lengths(entry, is_dot_name(short_name)));
    if (opts.apple && request.apple && request.apple->has_info && S_ISREG(link.mode))
        add_aa(area, *request.apple);
    if (opts.rock_ridge)
        add_rock_ridge(opts, area, entry, source_path, short_name, link, request, xa);
    entry.rr_area = area.finish(entry.rr_inline_length);
    // The area lives as long as the tree: no room to spare beyond its bytes.
    entry.rr_area.shrink_to_fit();
    entry.rr_total_length = static_cast<int32_t>(entry.rr_area.size());
    return entry.rr_total_length;
}

}  // namespace dp
