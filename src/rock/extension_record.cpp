// The extension reference ("ER", SUSP 5.5) that names Rock Ridge, kept in a
// sector of its own and reached through the root "." area's last "CE".
#include <algorithm>

#include "rock/rock_ridge.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "susp/susp_format.hpp"
#include "susp/susp_reader.hpp"

namespace dp {

namespace {

constexpr const char* RRIP_IDENTIFIER = "RRIP_1991A";
constexpr const char* RRIP_DESCRIPTOR =
    "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
constexpr const char* RRIP_SOURCE =
    "PLEASE CONTACT DISC PUBLISHER FOR SPECIFICATION SOURCE.  SEE PUBLISHER IDENTIFIER IN "
    "PRIMARY VOLUME DESCRIPTOR FOR CONTACT INFORMATION.";

}  // namespace

extension_record build_extension_record(const std::string& identifier,
                                        const std::string& descriptor, const std::string& source) {
    // For Rock Ridge the texts have 10, 84 and 135 bytes; with the 8-byte header that makes 237.
    size_t length = susp::ER_HEADER + identifier.size() + descriptor.size() + source.size();
    // The entry's length field has 8 bits, so the block's 2048 bytes are
    // never the binding limit.
    if (length > susp::MAX_ENTRY_LENGTH || identifier.size() > 255 || descriptor.size() > 255 ||
        source.size() > 255 || length > SECTOR_SIZE)
        fatal("Extension record too long\n");
    extension_record er;
    // The block is a whole zeroed sector, but er.length covers only the entry; the root's "CE"
    // must give that shorter length.
    er.block.assign(SECTOR_SIZE, 0);
    er.length = static_cast<uint32_t>(length);
    uint8_t* p = er.block.data();
    p[susp::sig] = 'E';
    p[susp::sig + 1] = 'R';
    set_u8(p + susp::length, static_cast<unsigned>(length));
    set_u8(p + susp::version, 1);
    set_u8(p + susp::er::id_length, static_cast<unsigned>(identifier.size()));
    set_u8(p + susp::er::descriptor_length, static_cast<unsigned>(descriptor.size()));
    set_u8(p + susp::er::source_length, static_cast<unsigned>(source.size()));
    set_u8(p + susp::er::extension_version, 1);
    uint8_t* text = p + susp::er::texts;
    // The texts follow one another without terminators; readers split them by the three length
    // bytes set above.
    text = std::copy(identifier.begin(), identifier.end(), text);
    text = std::copy(descriptor.begin(), descriptor.end(), text);
    std::copy(source.begin(), source.end(), text);
    return er;
}

extension_record rock_ridge_extension_record() {
    return build_extension_record(RRIP_IDENTIFIER, RRIP_DESCRIPTOR, RRIP_SOURCE);
}

// Gives null when there is no root directory or no "." in it, and the emitter then leaves the
// areas alone.
tree_entry* root_dot_entry(const image_tree& tree) {
    if (!tree.root_dir) return nullptr;
    for (tree_entry* e = tree.root_dir->entries; e; e = e->next_in_dir)
        if (e->source_name == ".") return e;
    return nullptr;
}

void point_root_continuation(tree_entry& root_dot, uint32_t sector, uint32_t length) {
    // A negative total counts as 0, and a total beyond the stored bytes is cut to them, so the
    // walk stays inside the area.
    size_t total = std::min(root_dot.rr_area.size(),
                            static_cast<size_t>(std::max(0, root_dot.rr_total_length)));
    uint8_t* last_ce = nullptr;
    walk_susp_entries(root_dot.rr_area.data(), total, [&](const susp_entry_view& e) {
        // Earlier "CE" entries lead to ordinary continuation areas and must keep their targets.
        // The last one is meant for this record because add_rock_ridge appends it after the other
        // entries. One too short to hold the three fields is passed over.
        if (e.is("CE") && e.length >= susp::CE_LENGTH) last_ce = root_dot.rr_area.data() + e.offset;
        return true;
    });
    if (!last_ce) return;
    set_both32(last_ce + susp::ce::block, sector);
    set_both32(last_ce + susp::ce::offset, 0);
    // Replaces the 0 that finish left there, since nothing was appended after that "CE".
    set_both32(last_ce + susp::ce::length, length);
}

}  // namespace dp
