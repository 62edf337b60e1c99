// Readers of the formats with fixed headers: CAP, EtherShare/UShare, SFM
// and MacBinary.
#include <cstring>

#include "apple/apple_common.hpp"
#include "apple/apple_headers.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// Reads formats whose fields sit at fixed offsets, copying names, dates and Finder information
// into the entry's record. Each reader loads the header into a zeroed local buffer and has it
// recognised by a check from the header parsers before using any field. An unrecognised header
// ends in `reader_not_applicable`, except that a CAP folder falls back to its name alone.
// EtherShare and MacBinary also place forks that share a file with the header. Only MacBinary can
// be probed with a null entry, through the shared probe buffer; the other readers return 0 for
// one.
int round_up_128(int64_t v) {
    return static_cast<int>((v + 127) / 128 * 128);
}

// The CAP info file of `path` in a zeroed buffer; false when it is no CAP
// info file.
bool read_cap(const std::string& path, uint8_t (&buffer)[cap_info::size]) {
    // Callers pass a zeroed buffer, so the bytes a short file does not supply stay zero and flag
    // bytes among them read as not set.
    long n = read_file_bytes(path, 0, buffer, sizeof buffer);
    return n > 0 && is_cap_info(buffer, static_cast<size_t>(n));
}

// The stored name is used only when its flag bit is set; otherwise the name is made from the Unix
// one.
void cap_name(apple_state& state, const uint8_t* p, const std::string& name, mac_info& info) {
    if (p[cap_info::name_flags] & cap_info::NAME_STORED)
        mac_name_from_stored(p + cap_info::name, MAC_NAME_MAX, info.mac_name);
    else
        mac_name_from_unix(state, name, info.mac_name);
}

int read_share(apple_state& state, const std::string& path, const std::string& name,
               tree_entry& entry, int kind, bool folder) {
    uint8_t h[ethershare::size] = {};
    long n = read_file_bytes(path, 0, h, sizeof h);
    // A failed read is passed on as length 0.
    share_header form = classify_share_header(h, n > 0 ? static_cast<size_t>(n) : 0);
    if (form == share_header::none) {
        // Without this the whole side file, header included, could stay in place as the resource
        // fork.
        if (!folder && entry.companion()) set_fork_extent(*entry.companion(), 0, 0);
        return reader_not_applicable(state, name, &entry, kind, !folder);
    }
    mac_info& info = entry_info(state, entry);
    // The 32 bytes of Finder information start at offset 32 in a UShare header and at 0 in an
    // EtherShare one.
    const uint8_t* finder =
        h + (form == share_header::ushare ? ushare::finder_info : ethershare::finder_info);
    if (folder)
        decode_folder_finder_info(state, finder, info);
    else
        decode_file_finder_info(state, finder, info);
    // Both dates are kept as the header has them.
    if (form == share_header::ushare) {
        // A UShare header has no modification date, so `info.modified` is left alone. The cast
        // makes the value signed: 0xFFFFFFFF becomes -1.
        info.created = static_cast<int32_t>(get_be32(h + ushare::created));
    } else {
        info.created = static_cast<int32_t>(get_be32(h + ethershare::created));
        info.modified = static_cast<int32_t>(get_be32(h + ethershare::modified));
    }
    mac_name_from_unix(state, name, info.mac_name);
    // The resource fork follows the 512-byte header.
    if (!folder && entry.companion()) {
        tree_entry& fork = *entry.companion();
        // A side file of 1512 bytes gives a fork of 1000 bytes at offset 512. One of 512 bytes or
        // fewer gives an empty fork at offset 0, never a negative length.
        int64_t size = fork.byte_size > static_cast<int64_t>(ethershare::size)
                           ? fork.byte_size - static_cast<int64_t>(ethershare::size)
                           : 0;
        set_fork_extent(fork, size > 0 ? static_cast<int64_t>(ethershare::size) : 0, size);
        info.rsrc_length = static_cast<uint32_t>(size);
    }
    return kind;
}

}  // namespace

int read_cap_file(apple_state& state, const std::string& path, const std::string& name,
                  tree_entry* entry, int kind) {
    if (!entry) return 0;
    uint8_t h[cap_info::size] = {};
    if (!read_cap(path, h)) return reader_not_applicable(state, name, entry, kind, true);
    mac_info& info = entry_info(state, *entry);
    cap_name(state, h, name, info);
    decode_file_finder_info(state, h + cap_info::finder_info, info);
    // The two dates have separate bits: a flag byte of 0x02 sets only the creation date and leaves
    // the modification date as it was.
    uint8_t dates = h[cap_info::date_flags];
    if (dates & cap_info::HAS_CREATED)
        info.created = unix_from_mac_date(state, get_be32(h + cap_info::created));
    if (dates & cap_info::HAS_MODIFIED)
        info.modified = unix_from_mac_date(state, get_be32(h + cap_info::modified));
    return kind;
}

int read_cap_folder(apple_state& state, const std::string& path, const std::string& name,
                    tree_entry* entry, int kind) {
    if (!entry) return 0;
    uint8_t h[cap_info::size] = {};
    // An info file without a stored name is treated like a missing one, so its Finder information
    // is not used either. The fallback runs with APPLE_KIND_NONE, not as CAP.
    if (!read_cap(path, h) || !(h[cap_info::name_flags] & cap_info::NAME_STORED))
        return read_name_only(state, path, name, entry, APPLE_KIND_NONE);
    mac_info& info = entry_info(state, *entry);
    cap_name(state, h, name, info);
    decode_folder_finder_info(state, h + cap_info::finder_info, info);
    return kind;
}

int read_ethershare_file(apple_state& state, const std::string& path, const std::string& name,
                         tree_entry* entry, int kind) {
    if (!entry) return 0;
    return read_share(state, path, name, *entry, kind, false);
}

int read_ethershare_folder(apple_state& state, const std::string& path, const std::string& name,
                           tree_entry* entry, int kind) {
    if (!entry) return 0;
    return read_share(state, path, name, *entry, kind, true);
}

int read_sfm_file(apple_state& state, const std::string& path, const std::string& name,
                  tree_entry* entry, int kind) {
    if (!entry) return 0;
    // One byte more than the stream should hold, to tell a longer one.
    uint8_t h[sfm_info::size + 1] = {};
    long n = read_file_bytes(path, 0, h, sizeof h);
    // Must be given the real count, not the buffer size: 61 bytes read means that the stream is
    // longer than the 60 it should hold.
    if (n <= 0 || !is_sfm_info(h, static_cast<size_t>(n)))
        return reader_not_applicable(state, name, entry, kind, true);
    mac_info& info = entry_info(state, *entry);
    mac_name_from_unix(state, name, info.mac_name);
    decode_file_finder_info(state, h + sfm_info::finder_info, info);
    return kind;
}

// MacBinary: a 128-byte header, the data fork, then the resource fork from
// the next multiple of 128.
int read_macbinary_file(apple_state& state, const std::string& path, const std::string& name,
                        tree_entry* entry, int kind) {
    // A probe looks only at the shared buffer, while a read fetches the header again into its own,
    // so it does not depend on what was probed last.
    if (!entry) return probe_macbinary(state.probe.data(), state.probe_length) ? kind : 0;
    if (!entry->companion()) fatal("TYPE_MBIN error - shouldn't happen!\n");
    uint8_t h[macbinary::size] = {};
    long n = read_file_bytes(path, 0, h, sizeof h);
    if (n <= 0 || !probe_macbinary(h, static_cast<size_t>(n))) {
        // The fork would have been part of this same file, so a file that is not MacBinary leaves
        // the companion empty.
        set_fork_extent(*entry->companion(), 0, 0);
        return reader_not_applicable(state, name, entry, kind, true);
    }
    using namespace macbinary;
    int64_t data = get_be32(h + data_length);
    int64_t rsrc = get_be32(h + rsrc_length);
    // With 300 data bytes the fork area is rounded up to 384, and the 128-byte header puts the
    // resource fork at 512. A length that is already a multiple of 128 gets no padding.
    int64_t rsrc_offset = round_up_128(data) + static_cast<int64_t>(size);
    int64_t file = entry->byte_size;
    // The resource fork is checked only when it has a length, because a file without one may end
    // right after its data: 300 data bytes in a 428-byte file pass, although the computed offset
    // is 512. Nothing in the entry has been changed yet.
    if (static_cast<int64_t>(size) + data > file || (rsrc > 0 && rsrc_offset + rsrc > file))
        return reader_damaged(state, name, entry, kind, "fork lengths past the end");

    mac_info& info = entry_info(state, *entry);
    std::memcpy(info.mac_type, h + type, 4);
    std::memcpy(info.mac_creator, h + creator, 4);
    // The two halves of the flags are not adjacent in the header: a high byte of 0x21 and a low
    // byte of 0x40 give 0x2140.
    info.finder_flags = static_cast<uint16_t>(h[flags_high] * 256 + h[flags_low]);
    if (icon_position_kept(state)) {
        info.icon_v = static_cast<int16_t>(get_be16(h + icon_v));
        info.icon_h = static_cast<int16_t>(get_be16(h + icon_h));
    } else {
        // The position is not taken over, so the flag that marks the item as already placed is
        // cleared with it.
        info.finder_flags &= static_cast<uint16_t>(~FINDER_FLAG_INITED);
    }
    info.created = unix_from_mac_date(state, get_be32(h + created));
    info.modified = unix_from_mac_date(state, get_be32(h + modified));
    // The stored name goes through the Unix-name conversion.
    size_t len = std::min<size_t>(h[name_length], MAC_NAME_MAX);
    // `name` has to be qualified here, because the plain word means the function's parameter. The
    // stored bytes are taken by length, not up to a NUL.
    std::string stored(reinterpret_cast<const char*>(h + macbinary::name), len);
    mac_name_from_unix(state, stored, info.mac_name);
    info.data_length = static_cast<uint32_t>(data);
    info.rsrc_length = static_cast<uint32_t>(rsrc);
    // Both forks are ranges of the same file: the data starts right behind the header, and the
    // companion gets the resource fork at its rounded offset.
    set_fork_extent(*entry, static_cast<int64_t>(size), data);
    set_fork_extent(*entry->companion(), rsrc_offset, rsrc);
    return kind;
}

}  // namespace dp
