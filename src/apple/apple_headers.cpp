// Header checks of Apple side files and containers.
#include "apple/apple_headers.hpp"

#include <algorithm>
#include <cstring>

#include "apple/apple_common.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

// Recognises Apple headers in raw bytes and copies their fields into plain records. The two
// container parsers bound the descriptor count against the bytes given before they call
// read_descriptors, which does no checking itself. The probe and classify functions only answer
// whether, or as what, the bytes are accepted. The directory record parsers take no length, so
// their caller must supply a whole record: 92 bytes for PC Exchange, 300 for XINET.
void read_descriptors(const uint8_t* p, size_t count, std::vector<apple_entry_descriptor>& out) {
    out.clear();
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* d = p + apple_header::size + i * apple_header::descriptor_size;
        out.push_back({get_be32(d), get_be32(d + 4), get_be32(d + 8)});
    }
}

bool known_version(uint32_t v) {
    return v == APPLE_VERSION_1 || v == APPLE_VERSION_2;
}

// Copies `n` characters of a space-padded field up to its first space.
std::string padded_field(const uint8_t* p, size_t n) {
    // The copy is cut at the first space and then at the first NUL, so whichever comes first ends
    // the text.
    std::string s(reinterpret_cast<const char*>(p), n);
    size_t space = s.find(' ');
    if (space != std::string::npos) s.resize(space);
    size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

}  // namespace

bool parse_double_header(const uint8_t* p, size_t n, bool any_magic, double_header& out) {
    if (n < apple_header::size) return false;
    out.magic = get_be32(p + apple_header::magic);
    out.version = get_be32(p + apple_header::version);
    if (!any_magic && (out.magic != APPLE_DOUBLE_MAGIC || !known_version(out.version)))
        return false;
    size_t declared = get_be16(p + apple_header::count);
    // The size test above keeps this subtraction from wrapping. With 100 bytes, (100 - 26) / 12
    // lets 6 descriptors fit, so a declared 9 is cut to 6.
    size_t fit =
        std::min((n - apple_header::size) / apple_header::descriptor_size, APPLE_MAX_DESCRIPTORS);
    read_descriptors(p, std::min(declared, fit), out.entries);
    return !out.entries.empty();
}

bool parse_single_header(const uint8_t* p, size_t n, double_header& out) {
    if (n < apple_header::size) return false;
    out.magic = get_be32(p + apple_header::magic);
    out.version = get_be32(p + apple_header::version);
    if (out.magic != APPLE_SINGLE_MAGIC || !known_version(out.version)) return false;
    size_t declared = get_be16(p + apple_header::count);
    // Unlike the AppleDouble parser, this one rejects a cut-off table: 3 descriptors need 62
    // bytes. A declared count of 0 is accepted and leaves the list empty.
    if (apple_header::size + declared * apple_header::descriptor_size > n) return false;
    read_descriptors(p, declared, out.entries);
    return true;
}

bool probe_macbinary(const uint8_t* p, size_t n) {
    using namespace macbinary;
    if (n < size || p[old_version] != 0 || p[zero_1] != 0 || p[zero_2] != 0) return false;
    size_t len = p[name_length];
    if (len < 1 || len > max_name) return false;
    auto nonzero = [](const uint8_t* from, size_t count) {
        // True when the range holds no zero byte at all, not merely when some byte differs from
        // zero.
        return std::none_of(from, from + count, [](uint8_t b) { return b == 0; });
    };
    return nonzero(p + name, len) && nonzero(p + type, 4) && nonzero(p + creator, 4);
}

bool is_cap_info(const uint8_t* p, size_t n) {
    return n > cap_info::version && p[cap_info::magic] == cap_info::MAGIC &&
           p[cap_info::version] == cap_info::VERSION;
}

share_header classify_share_header(const uint8_t* p, size_t n) {
    // UShare must be tested first, because the EtherShare test below looks at length alone and
    // would claim any UShare file of 512 bytes or more.
    if (n >= ushare::min_size && get_be32(p + ushare::magic) == ushare::MAGIC &&
        get_be16(p + ushare::version) == ushare::VERSION)
        return share_header::ushare;
    if (n >= ethershare::size) return share_header::ethershare;
    return share_header::none;
}

bool is_sfm_info(const uint8_t* p, size_t n) {
    static const uint8_t signature[4] = {'A', 'F', 'P', 0};
    static const uint8_t version[4] = {0, 0, 1, 0};
    // The size must match exactly, so a caller has to try to read more than 60 bytes to notice a
    // longer stream.
    return n == sfm_info::size && std::memcmp(p + sfm_info::signature, signature, 4) == 0 &&
           std::memcmp(p + sfm_info::version, version, 4) == 0;
}

bool parse_exchange_record(const uint8_t* p, dir_info_record& out) {
    using namespace exchange_record;
    size_t len = p[name_length];
    if (len == 0) return false;
    // The name field holds 31 characters before the Finder information.
    mac_name_from_stored(p + name, std::min<size_t>(len, finder_info - name), out.mac_name);
    std::memcpy(out.finder_info, p + finder_info, sizeof out.finder_info);
    out.key = padded_field(p + short_name, 8);
    // A blank extension adds no dot: "README  " with "TXT" gives "README.TXT", and with three
    // spaces just "README".
    if (std::memcmp(p + extension, "   ", 3) != 0) out.key += "." + padded_field(p + extension, 3);
    return true;
}

void parse_xinet_record(const uint8_t* p, dir_info_record& out) {
    using namespace xinet_record;
    std::memcpy(out.finder_info, p + finder_info, sizeof out.finder_info);
    mac_name_from_stored(p + name, size - name, out.mac_name);
    // These records have no short name, so the Macintosh name itself serves as the key.
    out.key = out.mac_name;
}

}  // namespace dp
