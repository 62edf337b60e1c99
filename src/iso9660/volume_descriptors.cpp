/*
 * Fills the primary, enhanced and terminator descriptor sectors and the version block that ends
 * with the command line. The emitters work in two phases: finalize builds a sector in memory once
 * the layout is known, write sends it out, and only the terminator is built while writing. The
 * primary descriptor has to be finalized first, because it leaves its sector and the volume time
 * in ctx.iso, where the enhanced descriptor and the version block pick them up.
 */
#include "iso9660/volume_descriptors.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "output/output_sink.hpp"
#include "iso9660/partition_copy.hpp"
#include "support/encoders.hpp"
#include "support/version.hpp"

namespace dp {

namespace {

constexpr uint8_t BLANK = 0x20;
constexpr const char* VERSION_BLOCK_MAGIC = "DPR ";
constexpr const char* XA_SIGNATURE = "CD-XA001";

// A text field: the value's bytes cut at the width, blanks after them.
void put_text(uint8_t* field, size_t width, const std::string& value) {
    // The blank fill comes first, so an empty value gives an all-blank field and a full one
    // carries no terminating zero.
    memset(field, BLANK, width);
    memcpy(field, value.data(), std::min(width, value.size()));
}

struct text_field {
    size_t offset;
    size_t width;
    // A pointer to member, so one constant table serves whichever settings object the descriptor
    // is built from.
    const std::string settings::*value;
};

constexpr text_field TEXT_FIELDS[] = {
    {iso_pvd::system_id, iso_pvd::short_text, &settings::system_id},
    {iso_pvd::volume_id, iso_pvd::short_text, &settings::volume_id},
    {iso_pvd::volume_set_id, iso_pvd::long_text, &settings::volume_set_id},
    {iso_pvd::publisher_id, iso_pvd::long_text, &settings::publisher},
    {iso_pvd::preparer_id, iso_pvd::long_text, &settings::preparer},
    {iso_pvd::application_id, iso_pvd::long_text, &settings::application_id},
    {iso_pvd::copyright_file, iso_pvd::file_text, &settings::copyright_file},
    {iso_pvd::abstract_file, iso_pvd::file_text, &settings::abstract_file},
    {iso_pvd::biblio_file, iso_pvd::file_text, &settings::biblio_file},
};

void put_descriptor_header(uint8_t* sector, uint8_t type) {
    set_u8(sector + iso_pvd::type, type);
    // Five bytes exactly; the string's terminating zero is not part of the field.
    memcpy(sector + iso_pvd::standard_id, VD_STANDARD_ID, 5);
    set_u8(sector + iso_pvd::version, 1);
}

// The expiration date "not specified": sixteen "0" digits, offset 0.
void put_unspecified_date(uint8_t* field) {
    // These are digit characters, not zero bytes; only the 17th byte, the offset, is binary.
    memset(field, '0', 16);
    field[16] = 0;
}

void put_application_use(const settings& opts, uint8_t* sector) {
    // The blanks must go in before the XA signature, which lies inside this area, 141 bytes from
    // its start (1024 - 883).
    memset(sector + iso_pvd::application_use, BLANK, iso_pvd::application_use_length);
    if (opts.xa_records) {
        memcpy(sector + iso_pvd::xa_signature, XA_SIGNATURE, 8);
        memset(sector + iso_pvd::xa_reserved, 0, iso_pvd::xa_reserved_length);
    }
}

// The first "=" that is neither the first character nor escaped by "\".
size_t graft_separator(const std::string& arg) {
    // Starting at 1 also keeps arg[i - 1] valid. In "a\=b=c" the "=" at 2 is escaped, so the
    // result is 4.
    for (size_t i = 1; i < arg.size(); ++i)
        if (arg[i] == '=' && arg[i - 1] != '\\') return i;
    return std::string::npos;
}

// How one command-line argument appears in the version block.
std::string argument_form(const settings& opts, size_t index, const std::string& arg) {
    if (opts.debug) return arg;
    // A first_pathspec of 0 means there are no path arguments; without the first test, 0 would
    // turn every argument into one.
    bool pathspec = opts.first_pathspec > 0 && index >= static_cast<size_t>(opts.first_pathspec);
    if (pathspec) {
        size_t sep = opts.graft_points ? graft_separator(arg) : std::string::npos;
        if (sep == std::string::npos) return shorten_path(arg);
        // The part up to and including "=" stays whole and only the source is shortened:
        // "boot=/src/x/boot" becomes "boot=.../boot".
        return arg.substr(0, sep + 1) + shorten_path(arg.substr(sep + 1));
    }
    if (!arg.empty() && arg[0] == '/') return shorten_path(arg);
    return arg;
}

}  // namespace

std::string ctime_text(time_t moment) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm t{};
    // The substitute is 25 characters long like the normal text, so it fills the same space in the
    // version block.
    if (!localtime_r(&moment, &t)) return std::string(24, '?') + "\n";
    char text[64];
    // The double modulo keeps the table index in range even for a negative value: -1 gives 6.
    snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[(t.tm_wday % 7 + 7) % 7],
             months[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
             t.tm_year + 1900);
    return text;
}

std::string shorten_path(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    // With a trailing "/" the last name lies before it: in "src/dir/" the search resumes at index
    // 6 and finds the "/" at 3. The test for 0 keeps slash - 1 from wrapping around.
    if (slash + 1 == path.size()) {
        if (slash == 0) return path;
        slash = path.rfind('/', slash - 1);
        // "dir/" has no other "/", so it stays as it is.
        if (slash == std::string::npos) return path;
    }
    return "..." + path.substr(slash);
}

void put_path_table_fields(uint8_t* sector, uint32_t bytes, uint32_t le, uint32_t be) {
    set_both32(sector + iso_pvd::path_table_size, bytes);
    set_le32(sector + iso_pvd::l_table, le);
    set_le32(sector + iso_pvd::optional_l_table, 0);
    set_be32(sector + iso_pvd::m_table, be);
    set_be32(sector + iso_pvd::optional_m_table, 0);
}

void build_primary_descriptor(const build_context& ctx, time_t when, const uint8_t* root_record,
                              uint8_t* sector) {
    const settings& opts = ctx.opts;
    // Fields not set below, such as the unused and reserved ones, must be zero, whatever the
    // buffer held before.
    memset(sector, 0, SECTOR_SIZE);
    put_descriptor_header(sector, VD_TYPE_PRIMARY);
    for (const text_field& f : TEXT_FIELDS) put_text(sector + f.offset, f.width, opts.*f.value);
    // The volume a new session describes runs from sector 0 of the medium to
    // the end of this session: its tree points at the old sessions' data too,
    // and readers refuse extents beyond the volume space.
    set_both32(sector + iso_pvd::space_size, ctx.counters.next_free_sector);
    set_both16(sector + iso_pvd::set_size, static_cast<unsigned>(opts.volume_set_size));
    set_both16(sector + iso_pvd::seqno, static_cast<unsigned>(opts.volume_set_seqno));
    set_both16(sector + iso_pvd::block_size, SECTOR_SIZE);
    // The table size and locations are only read here, so they must be settled before this
    // descriptor is finalized.
    put_path_table_fields(sector, ctx.iso.path_table_bytes, ctx.iso.path_table_le,
                          ctx.iso.path_table_be);
    memcpy(sector + iso_pvd::root_record, root_record, ROOT_RECORD_LENGTH);
    iso_date17(sector + iso_pvd::creation_date, when);
    iso_date17(sector + iso_pvd::modification_date, when);
    put_unspecified_date(sector + iso_pvd::expiration_date);
    iso_date17(sector + iso_pvd::effective_date, when);
    set_u8(sector + iso_pvd::file_structure_version, 1);
    put_application_use(opts, sector);
}

// Changes three bytes and nothing else, so the sector must already hold a primary descriptor; path
// tables and root record stay the same, and both descriptors lead to one tree.
void make_enhanced_descriptor(uint8_t* sector) {
    set_u8(sector + iso_pvd::type, VD_TYPE_ENHANCED);
    set_u8(sector + iso_pvd::version, 2);
    set_u8(sector + iso_pvd::file_structure_version, 2);
}

void build_terminator(uint8_t* sector) {
    memset(sector, 0, SECTOR_SIZE);
    put_descriptor_header(sector, VD_TYPE_TERMINATOR);
}

void build_version_block(const settings& opts, time_t when, uint8_t* sector) {
    memset(sector, 0, SECTOR_SIZE);
    memcpy(sector + version_block::magic, VERSION_BLOCK_MAGIC, 4);
    std::string stamp = ctime_text(when);
    // The limit is 29 - 4 = 25 bytes, exactly the usual text with its line end; a longer one is
    // cut before the version text.
    memcpy(sector + version_block::start_time, stamp.data(),
           std::min<size_t>(stamp.size(), version_block::version_text - version_block::start_time));
    size_t pos = version_block::version_text;
    size_t version_length = strlen(PROGRAM_VERSION_TEXT);
    memcpy(sector + pos, PROGRAM_VERSION_TEXT, version_length);
    pos += version_length;

    const size_t end = version_block::last;  // nothing is written at or after it
    // Argument 0 is left out.
    for (size_t i = 1; i < opts.arguments.size(); ++i) {
        const std::string& arg = opts.arguments[i];
        // The test takes the unshortened length, and the first argument that fails it ends the
        // list. At pos 2000, 45 characters still pass (2047) and 46 do not.
        if (pos + arg.size() + 2 > end) break;
        sector[pos++] = BLANK;
        std::string form = argument_form(opts, i, arg);
        // Shortening can lengthen a short path, "/a" to ".../a", so the copy needs its own limit
        // to keep the last byte zero.
        size_t n = std::min(form.size(), end - pos);
        memcpy(sector + pos, form.data(), n);
        pos += n;
    }
}

void primary_descriptor_emitter::finalize() {
    synthetic_attributes(ctx_.tree, ctx_.opts);
    const tree_dir* root = ctx_.tree.root_dir;
    uint8_t root_record[ROOT_RECORD_LENGTH] = {};
    // Without a root directory the record gets extent and size 0.
    build_root_record(root_record, root ? root->iso_extent : 0, root ? root->iso_size : 0,
                      ctx_.iso.root_mtime, static_cast<unsigned>(ctx_.opts.volume_set_seqno));
    // The descriptor dates use the build time when the driver fixed one
    // (reproducible images), else the moment the layout is complete.
    ctx_.iso.volume_time = ctx_.build_time.value_or(time(nullptr));
    ctx_.iso.primary_descriptor.assign(SECTOR_SIZE, 0);
    build_primary_descriptor(ctx_, ctx_.iso.volume_time, root_record,
                             ctx_.iso.primary_descriptor.data());
    if (partition_copy_on(ctx_.opts)) add_partition_descriptor(ctx_, ctx_.iso.primary_descriptor);
}

void primary_descriptor_emitter::write(output_sink& out) {
    // The progress estimate runs on the real clock.
    out.start_time = time(nullptr);
    out.write_bytes_padded(ctx_.iso.primary_descriptor.data(), SECTOR_SIZE, false);
}

void enhanced_descriptor_emitter::finalize() {
    sector_ = ctx_.iso.primary_descriptor;
    // Brings the copy to one sector whatever the length of the primary's vector, since write sends
    // SECTOR_SIZE bytes from it.
    sector_.resize(SECTOR_SIZE, 0);
    make_enhanced_descriptor(sector_.data());
    if (partition_copy_on(ctx_.opts)) add_partition_descriptor(ctx_, sector_);
}

void enhanced_descriptor_emitter::write(output_sink& out) {
    out.write_bytes_padded(sector_.data(), SECTOR_SIZE, false);
}

void end_descriptor_emitter::write(output_sink& out) {
    uint8_t sector[SECTOR_SIZE];
    build_terminator(sector);
    out.write_bytes_padded(sector, SECTOR_SIZE, true);
}

void version_block_emitter::finalize() {
    // Uses the time stored by the primary descriptor, so the stamp and the volume dates show the
    // same moment.
    build_version_block(ctx_.opts, ctx_.iso.volume_time, sector_);
}

void version_block_emitter::write(output_sink& out) {
    out.write_bytes_padded(sector_, SECTOR_SIZE, true);
}

}  // namespace dp
