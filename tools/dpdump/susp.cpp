// The SUSP and Rock Ridge entries of a record's system use area, decoded
// one per line, with the continuation areas that "CE" entries lead to.
#include <set>
#include <string>
#include <utility>

#include "dpdump/iso_tree.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "susp/susp_format.hpp"
#include "susp/susp_reader.hpp"

namespace dpdump {

namespace sf = dp::susp;

namespace {

// Longest chain of continuation areas followed from one record.
constexpr unsigned MAX_CHAIN = 32;
// Size of one stamp in a TF entry. The long-form flag picks between the two sizes for the whole
// entry, so they are never mixed within one.
constexpr size_t TF_SHORT = 7;
constexpr size_t TF_LONG = 17;
constexpr uint8_t TF_LONG_FORM = 0x80;
// The serial number is a both-endian field of 8 bytes at offset 36, so an entry must reach 36 + 8
// = 44 bytes to hold it. Shorter PX entries are valid and come without it.
constexpr size_t PX_SERIAL = 36;
constexpr size_t PX_WITH_SERIAL = 44;
// Four bytes of entry header and the sequence number at offset 4.
constexpr size_t ES_LENGTH = 5;
// Four bytes of entry header and the flags byte; the stamps that follow depend on the flags, so
// they cannot be part of a fixed minimum.
constexpr size_t TF_HEADER = 5;

// Where a CE entry leads. `found` and not the length says whether there is one, so it has to be
// cleared before the next area is read, or the same area would be followed again.
struct continuation {
    uint32_t block = 0, offset = 0, length = 0;
    bool found = false;
};

// Both halves of a both-endian 32-bit field; a disagreement is a problem.
uint32_t both32(dump_writer& out, int indent, const uint8_t* p, const char* what) {
    // Reads eight bytes, little-endian half first, so the caller must have checked that many. When
    // the halves disagree the little-endian value is the one returned and printed.
    uint32_t le = dp::get_le32(p);
    if (dp::get_be32(p + 4) != le)
        out.problem(indent, "%s: halves differ (%u, %u)", what, le, dp::get_be32(p + 4));
    return le;
}

// Each name brings its own leading blank, so the result can be appended directly and is empty when
// no flag matches. Bits without a name are dropped; callers print the raw flags in hex beside the
// names, so such bits remain visible.
std::string flag_names(unsigned flags, const std::pair<unsigned, const char*>* names, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i)
        if (flags & names[i].first) text += std::string(" ") + names[i].second;
    return text;
}

// Copies by length, so NUL bytes inside a name or identifier are kept and reach quoted().
std::string bytes_of(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The length goes unused because decode_entry has already held the entry to the minimum in its
// row, and the flags byte lies within that.
std::string decode_rr(const uint8_t* e, size_t) {
    static const std::pair<unsigned, const char*> names[] = {
        {sf::RR_PX, "PX"}, {sf::RR_PN, "PN"}, {sf::RR_SL, "SL"}, {sf::RR_NM, "NM"},
        {sf::RR_CL, "CL"}, {sf::RR_PL, "PL"}, {sf::RR_RE, "RE"}, {sf::RR_TF, "TF"},
    };
    return dp::format_string("flags 0x%02x%s", e[sf::RR_FLAGS],
                             flag_names(e[sf::RR_FLAGS], names, 8).c_str());
}

// The subtraction cannot wrap, since decode_entry turns away an NM entry shorter than its header.
// An entry of exactly that length shows an empty name.
std::string decode_nm(const uint8_t* e, size_t n) {
    std::string flags = e[sf::NM_FLAGS] ? dp::format_string("flags 0x%02x ", e[sf::NM_FLAGS]) : "";
    return flags + quoted(bytes_of(e + sf::NM_HEADER, n - sf::NM_HEADER));
}

// Walks the components of a symbolic link target and joins them with blanks, not slashes, so the
// dump shows how the target is divided. What was decoded before a bad component is still returned.
std::string decode_sl(dump_writer& out, int indent, const uint8_t* e, size_t n) {
    std::string text = e[sf::SL_FLAGS] ? dp::format_string("flags 0x%02x", e[sf::SL_FLAGS]) : "";
    size_t pos = sf::SL_HEADER;
    while (pos < n) {
        // The order of the two tests matters: the first makes sure the length byte can be read and
        // keeps the second subtraction from wrapping. With a 2-byte component header, a component
        // at byte 5 of a 12-byte entry may hold 12 - 5 - 2 = 5 bytes; a length of 6 is reported.
        if (n - pos < sf::COMPONENT_HEADER || n - pos - sf::COMPONENT_HEADER < e[pos + 1]) {
            out.problem(indent, "SL component at byte %zu overruns the entry", pos);
            break;
        }
        uint8_t flags = e[pos];
        size_t length = e[pos + 1];
        if (!text.empty()) text += ' ';
        // Root, parent and current are expressed by flags and not by text, so any bytes such a
        // component carries are not shown, though the step below still skips them.
        if (flags & sf::COMPONENT_ROOT)
            text += "/";
        else if (flags & sf::COMPONENT_PARENT)
            text += "..";
        else if (flags & sf::COMPONENT_CURRENT)
            text += ".";
        else
            text += quoted(bytes_of(e + pos + sf::COMPONENT_HEADER, length));
        // The plus sign marks a name that is not complete yet and goes on in the next component.
        if (flags & sf::COMPONENT_CONTINUE) text += "+";
        pos += sf::COMPONENT_HEADER + length;
    }
    return text;
}

// Stamps carry no label. A stamp is identified by its place among the flags that are set, so the
// table must stay in ascending bit order. Short-form flags 0x0e put modify first, access 7 bytes
// later and attributes 14 bytes later.
std::string decode_tf(dump_writer& out, int indent, const uint8_t* e, size_t n) {
    static const std::pair<unsigned, const char*> names[] = {
        {0x01, "creation"}, {0x02, "modify"},     {0x04, "access"},    {0x08, "attributes"},
        {0x10, "backup"},   {0x20, "expiration"}, {0x40, "effective"},
    };
    uint8_t flags = e[sf::tf::flags];
    size_t stamp = flags & TF_LONG_FORM ? TF_LONG : TF_SHORT;
    std::string text = dp::format_string("flags 0x%02x", flags);
    size_t pos = sf::tf::modify;
    for (const auto& [bit, name] : names) {
        if (!(flags & bit)) continue;
        // Tested before the stamp is named or read, so the text lists just the stamps that are
        // really there.
        if (n < pos + stamp) {
            out.problem(indent, "TF entry of %zu bytes is too short for its flags", n);
            break;
        }
        text += std::string(" ") + name;
        // The names are printed without the times option as well, so the dump still shows which
        // stamps exist.
        if (out.options.times) text += " " + (stamp == TF_SHORT ? date7(e + pos) : date17(e + pos));
        pos += stamp;
    }
    return text;
}

// The three texts follow one another without separators, so each start is the sum of the lengths
// before it. The lengths are single bytes, so the sum cannot overflow, and it is checked before
// any text is read.
std::string decode_er(dump_writer& out, int indent, const uint8_t* e, size_t n) {
    size_t id = e[sf::er::id_length], des = e[sf::er::descriptor_length],
           src = e[sf::er::source_length];
    if (sf::er::texts + id + des + src > n) {
        out.problem(indent, "ER texts overrun the entry of %zu bytes", n);
        return "";
    }
    const uint8_t* t = e + sf::er::texts;
    return dp::format_string("version %u id %s descriptor %s source %s",
                             e[sf::er::extension_version], quoted(bytes_of(t, id)).c_str(),
                             quoted(bytes_of(t + id, des)).c_str(),
                             quoted(bytes_of(t + id + des, src)).c_str());
}

// The entries this dump decodes, with the least length each needs; an entry
// of a fixed length that is longer shows its length.
struct entry_row {
    // Two letters, compared through is() on the entry. Each signature has one row, and row_of
    // takes the first match.
    const char* signature;
    // For a fixed entry this is also its normal length, which dump_area compares against.
    size_t min_length;
    bool fixed;
};
// The decoders read their fixed fields without further tests because of these minimums. A decoder
// that comes to read a later field needs a larger minimum here or a test of its own, as PX has for
// its serial number. PX is not fixed because both of its lengths are in use.
constexpr entry_row ENTRY_ROWS[] = {
    {"SP", sf::SP_LENGTH, true},  {"RR", sf::RR_LENGTH, true}, {"NM", sf::NM_HEADER, false},
    {"PX", sf::PX_LENGTH, false}, {"PN", sf::PN_LENGTH, true}, {"SL", sf::SL_HEADER, false},
    {"TF", TF_HEADER, false},     {"RE", sf::RE_LENGTH, true}, {"PL", sf::PL_LENGTH, true},
    {"CL", sf::CL_LENGTH, true},  {"ZF", sf::ZF_LENGTH, true}, {"CE", sf::CE_LENGTH, true},
    {"ER", sf::ER_HEADER, false}, {"AA", sf::AA_LENGTH, true}, {"ES", ES_LENGTH, true},
};

// Null means the signature is not in the table. Such an entry is not an error: decode_entry shows
// it as hex.
const entry_row* row_of(const dp::susp_entry_view& v) {
    for (const entry_row& r : ENTRY_ROWS)
        if (v.is(r.signature)) return &r;
    return nullptr;
}

// One entry as text; a CE entry is remembered in `next`.
std::string decode_entry(dump_writer& out, int indent, const dp::susp_entry_view& v,
                         continuation& next) {
    const uint8_t* e = v.data;
    size_t n = v.length;
    // A short entry yields an empty body, so dump_area still prints its signature after the
    // problem. A short CE returns here too, before `next` is touched, and is therefore not
    // followed.
    if (const entry_row* r = row_of(v); r && n < r->min_length) {
        out.problem(indent, "%s entry of %zu bytes, at least %zu expected", r->signature, n,
                    r->min_length);
        return "";
    }
    if (v.is("SP")) {
        // Wrong check bytes are reported but do not stop the decoding; find_susp does not look at
        // them when it decides that SUSP is in use.
        if (e[sf::sp::check] != 0xBE || e[sf::sp::check + 1] != 0xEF)
            out.problem(indent, "SP check bytes %s", hex(e + sf::sp::check, 2).c_str());
        return dp::format_string("skip %u", e[sf::sp::skip]);
    }
    if (v.is("RR")) return decode_rr(e, n);
    if (v.is("NM")) return decode_nm(e, n);
    if (v.is("PX")) {
        std::string text = dp::format_string("mode 0%o links %u uid %u gid %u",
                                             both32(out, indent, e + sf::px::mode, "PX mode"),
                                             both32(out, indent, e + sf::px::links, "PX links"),
                                             both32(out, indent, e + sf::px::uid, "PX uid"),
                                             both32(out, indent, e + sf::px::gid, "PX gid"));
        // Looks at the full 44 bytes, not just the start of the field, because both32 reads both
        // halves.
        if (n >= PX_WITH_SERIAL)
            text +=
                dp::format_string(" serial %u", both32(out, indent, e + PX_SERIAL, "PX serial"));
        return text;
    }
    if (v.is("PN"))
        return dp::format_string("high %u low %u", both32(out, indent, e + sf::pn::high, "PN high"),
                                 both32(out, indent, e + sf::pn::low, "PN low"));
    if (v.is("SL")) return decode_sl(out, indent, e, n);
    if (v.is("TF")) return decode_tf(out, indent, e, n);
    // An RE entry has no fields; its presence alone marks a relocated directory.
    if (v.is("RE")) return "";
    if (v.is("PL") || v.is("CL"))
        return dp::format_string("location %u",
                                 both32(out, indent, e + sf::LINK_LOCATION, "link location"));
    if (v.is("ZF"))
        return dp::format_string("algorithm %s header_size %u block_log2 %u real_size %u",
                                 quoted(bytes_of(e + sf::zf::algorithm, 2)).c_str(),
                                 e[sf::zf::header_size], e[sf::zf::block_log2],
                                 both32(out, indent, e + sf::zf::real_size, "ZF real size"));
    // Sets `next` for the caller to follow after the current area is finished. If an area holds
    // two CE entries, the later one replaces the earlier.
    if (v.is("CE")) {
        next.block = both32(out, indent, e + sf::ce::block, "CE block");
        next.offset = both32(out, indent, e + sf::ce::offset, "CE offset");
        next.length = both32(out, indent, e + sf::ce::length, "CE length");
        next.found = true;
        return dp::format_string("block %u offset %u length %u", next.block, next.offset,
                                 next.length);
    }
    if (v.is("ER")) return decode_er(out, indent, e, n);
    if (v.is("AA"))
        return dp::format_string("type %s creator %s finder_flags 0x%04x",
                                 quoted(bytes_of(e + sf::aa::type, 4)).c_str(),
                                 quoted(bytes_of(e + sf::aa::creator, 4)).c_str(),
                                 dp::get_be16(e + sf::aa::finder_flags));
    if (v.is("ES")) return dp::format_string("sequence %u", e[4]);
    // Entries without a row end up here, so no minimum has been checked. The subtraction counts on
    // walk_susp_entries handing over entries with a complete four-byte header.
    return dp::format_string("length %zu data %s", n, hex(e + 4, n - 4).c_str());
}

// Prints the entries of a single area and does not follow a CE itself; dump_system_use does that
// through `next`. `next` is left alone when the area has no CE, so it must come in cleared.
void dump_area(dump_writer& out, int indent, const uint8_t* area, size_t length,
               continuation& next) {
    // End of the last entry that was read, which is where a malformed one begins. It stays 0 when
    // the very first entry is bad.
    size_t end = 0;
    bool sound = dp::walk_susp_entries(area, length, [&](const dp::susp_entry_view& v) {
        std::string body = decode_entry(out, indent, v, next);
        const entry_row* r = row_of(v);
        // A longer entry of a fixed kind is not a problem, but its extra bytes are not decoded, so
        // the length is shown to give them away.
        if (r && r->fixed && v.length > r->min_length)
            body += dp::format_string("%slength %zu", body.empty() ? "" : " ", v.length);
        // Version 2 is the usual one for AA and version 1 for the rest, so a version appears in
        // the dump only when it is unusual.
        std::string version = v.version == (v.is("AA") ? 2u : 1u)
                                  ? std::string()
                                  : dp::format_string(" version %u", v.version);
        out.line(indent, "%c%c%s%s%s", v.data[0], v.data[1], version.c_str(),
                 body.empty() ? "" : " ", body.c_str());
        end = v.offset + v.length;
        return true;
    });
    if (!sound) out.problem(indent, "malformed SUSP entry at byte %zu of the area", end);
}

}  // namespace

// The quiet counterpart of dump_system_use for the listing. Trouble ends the reading, and whatever
// was collected up to then is returned, so the caller may get a partial name or none.
rock_facts read_rock_facts(const image_view& image, const uint8_t* area, size_t length,
                           const susp_state& susp) {
    constexpr uint8_t NM_CURRENT = 0x02;
    constexpr uint8_t NM_PARENT = 0x04;
    rock_facts facts;
    // The second test keeps `length - susp.skip` below from wrapping. Empty facts make the caller
    // fall back to the ISO identifier.
    if (!susp.present || susp.skip > length) return facts;
    continuation next;
    auto read_area = [&](const uint8_t* p, size_t n) {
        dp::walk_susp_entries(p, n, [&](const dp::susp_entry_view& v) {
            const uint8_t* e = v.data;
            // Names flagged as current or parent directory stand for "." and "..", so they add
            // nothing. Other pieces are appended in the order met, also across continuation areas:
            // "long" and "name" give "longname".
            if (v.is("NM") && v.length >= sf::NM_HEADER &&
                !(e[sf::NM_FLAGS] & (NM_CURRENT | NM_PARENT))) {
                facts.name.append(reinterpret_cast<const char*>(e) + sf::NM_HEADER,
                                  v.length - sf::NM_HEADER);
                facts.has_name = true;
            } else if (v.is("SL")) {
                facts.symlink = true;
            } else if (v.is("RE")) {
                facts.relocated = true;
            } else if (v.is("CL") && v.length >= sf::CL_LENGTH) {
                facts.child_link = true;
                // Just the little-endian half is read; dump_system_use is the place where
                // differing halves are reported.
                facts.child_location = dp::get_le32(e + sf::LINK_LOCATION);
            } else if (v.is("CE") && v.length >= sf::CE_LENGTH) {
                next.block = dp::get_le32(e + sf::ce::block);
                next.offset = dp::get_le32(e + sf::ce::offset);
                next.length = dp::get_le32(e + sf::ce::length);
                next.found = true;
            }
            return true;
        });
    };
    // The SP skip applies to the record's own area. Continuation areas are read from their first
    // byte.
    read_area(area + susp.skip, length - susp.skip);
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (unsigned hops = 0; next.found && hops < MAX_CHAIN; ++hops) {
        continuation here = next;
        // Cleared before the area is read, so `found` becomes true again only if that area has a
        // CE of its own.
        next = continuation{};
        // Stops at an area already visited and at one that leaves its block. The offset is tested
        // before it is subtracted. With 2048-byte sectors, offset 2000 allows a length of 48 but
        // not 49.
        if (!seen.insert({here.block, here.offset}).second || here.offset >= SECTOR ||
            here.length > SECTOR - here.offset)
            break;
        // Widened before the multiplication: block 2097152 times 2048 is 2^32, which would become
        // 0 in 32 bits.
        const uint8_t* p = image.bytes(uint64_t{here.block} * SECTOR + here.offset, here.length);
        if (!p) break;
        read_area(p, here.length);
    }
    return facts;
}

// Decides for the whole tree whether SUSP entries are decoded, and is therefore called with the
// root's "." record before other records are read. An empty area gives a state with `present`
// false.
susp_state find_susp(const uint8_t* area, size_t length) {
    susp_state s;
    size_t start = dp::susp_start(area, length);
    const uint8_t* e = area + start;
    // The remaining length is tested first, so the signature and length bytes are not read from an
    // area too small to hold them.
    if (length - start >= sf::SP_LENGTH && e[0] == 'S' && e[1] == 'P' &&
        e[sf::length] >= sf::SP_LENGTH) {
        s.present = true;
        s.skip = e[sf::sp::skip];
    }
    return s;
}

void dump_system_use(dump_writer& out, int indent, const uint8_t* area, size_t length,
                     bool root_dot, susp_state& susp) {
    if (dp::has_xa_record(area, length))
        out.line(indent, "XA group %u owner %u attributes 0x%04x",
                 dp::get_be16(area + sf::xa::group_id), dp::get_be16(area + sf::xa::owner_id),
                 dp::get_be16(area + sf::xa::attributes));
    // Without an SP entry the bytes have no agreed meaning, so they are shown raw. Nothing is
    // printed when the area ends where they would start.
    if (!susp.present) {
        size_t start = dp::susp_start(area, length);
        if (start < length)
            out.line(indent, "system use %s", hex(area + start, length - start).c_str());
        return;
    }
    size_t skip = root_dot ? 0 : susp.skip;
    // Has to come before `length - skip`, which would wrap to a huge length.
    if (skip > length) {
        out.problem(indent, "system use area of %zu bytes is shorter than the SP skip %zu", length,
                    skip);
        return;
    }
    continuation next;
    dump_area(out, indent, area + skip, length - skip, next);
    std::set<std::pair<uint32_t, uint32_t>> seen;
    // The limit is tested inside the loop and not in its condition, so that reaching it is
    // reported. 32 areas are followed; a 33rd gives the problem.
    for (unsigned hops = 0; next.found; ++hops) {
        continuation here = next;
        next = continuation{};
        if (hops >= MAX_CHAIN || !seen.insert({here.block, here.offset}).second) {
            out.problem(indent, "continuation areas loop or chain more than %u deep", MAX_CHAIN);
            return;
        }
        // Fetched before the block test because the message needs it to tell an area that leaves
        // its block from one outside the image. Nothing is read through the pointer until both
        // tests have passed.
        const uint8_t* p =
            out.image.bytes(uint64_t{here.block} * SECTOR + here.offset, here.length);
        if (!p || here.offset >= SECTOR || here.length > SECTOR - here.offset) {
            out.problem(indent, "continuation area at block %u offset %u length %u lies outside %s",
                        here.block, here.offset, here.length, p ? "its block" : "the image");
            return;
        }
        out.line(indent, "continuation at block %u offset %u", here.block, here.offset);
        // All continuation areas are printed one level deeper than the record's own entries,
        // however long the chain, since `indent` itself does not change.
        dump_area(out, indent + 1, p, here.length, next);
    }
}

}  // namespace dpdump
