// The volume descriptor set and path tables, and the ISO9660 and Joliet
// parts of the dump.
#include <cstring>
#include <string>

#include "boot/eltorito_records.hpp"
#include "dpdump/iso_tree.hpp"
#include "iso9660/volume_descriptors.hpp"
#include "joliet/joliet_descriptor_emitter.hpp"
#include "support/diagnostics.hpp"

namespace dpdump {

namespace {

// More descriptors than any image of ours carries; a set without a
// terminator within it is damaged.
constexpr uint32_t MAX_DESCRIPTORS = 64;
// Kept local because dump_iso merely names a partition descriptor by its sector and decodes none
// of its fields.
constexpr uint8_t VD_TYPE_PARTITION = 3;
// Length of the escape sequence field. is_joliet_descriptor scans it, and dump_joliet prints it
// whole, unused bytes included.
constexpr size_t ESCAPE_LENGTH = 32;
constexpr const char* VERSION_MAGIC = "DPR ";

// The form has to match the tree the field came from: the Joliet descriptor and its path tables
// hold UCS-2 text, the others single-byte text.
std::string text_of(const std::string& field, name_form form) {
    return form == name_form::ucs2 ? quoted_ucs2(field) : quoted(field);
}

std::string root_line(const dp::directory_record_fields& r) {
    return dp::format_string("root extent %u size %u flags 0x%02x seq %u", r.extent, r.data_length,
                             r.flags, r.volume_seqno);
}

// The pointer is not tested here. Callers pass sectors taken from descriptor_set, which has
// already read a header from each of them, so a new caller must bring a sector checked in the same
// way.
dp::volume_descriptor_fields read_descriptor(dump_writer& out, uint32_t sector) {
    const uint8_t* p = out.image.sectors(sector, SECTOR);
    dp::volume_descriptor_fields vd;
    dp::read_status s = dp::read_volume_descriptor(p, SECTOR, vd);
    if (!s) out.damage(1, "descriptor at sector %u: %s", sector, s.error.c_str());
    return vd;
}

// Returns the first match in set order. The pointer leads into `set`, so the vector must outlive
// it and must not grow while it is in use. A supplementary descriptor without a Joliet escape
// sequence is passed over, since an enhanced descriptor has the same type number.
const descriptor_slot* find_slot(const std::vector<descriptor_slot>& set, bool joliet,
                                 dump_writer& out) {
    for (const descriptor_slot& d : set) {
        if (joliet && d.type == dp::VD_TYPE_SUPPLEMENTARY &&
            is_joliet_descriptor(out.image.sectors(d.sector, SECTOR)))
            return &d;
        if (!joliet && d.type == dp::VD_TYPE_PRIMARY) return &d;
    }
    return nullptr;
}

// Looks at one sector for the tool's own block and stays silent when it is absent, because an
// image without the block is not damaged.
void dump_version_block(dump_writer& out, uint32_t sector) {
    const uint8_t* p = out.image.sectors(sector, SECTOR);
    // Four bytes are compared, so the blank that ends the magic has to match too. The null test
    // comes first because the sector after the terminator may lie past the end of the image.
    if (!p || memcmp(p + dp::version_block::magic, VERSION_MAGIC, 4) != 0) return;
    // Without the times option just the presence of the block is shown; both the stamp and the
    // text stay out of the dump.
    if (!out.options.times) {
        out.line(1, "sector %u: version block", sector);
        return;
    }
    // The stamp has no length of its own: it fills the bytes between two field offsets, so moving
    // either offset changes what is printed.
    std::string stamp(reinterpret_cast<const char*>(p + dp::version_block::start_time),
                      dp::version_block::version_text - dp::version_block::start_time);
    std::string rest(reinterpret_cast<const char*>(p + dp::version_block::version_text),
                     dp::version_block::last - dp::version_block::version_text);
    // Cuts the text at its first NUL. strnlen is bounded by the size of the field, so a text that
    // fills it without a NUL is kept whole.
    rest.resize(strnlen(rest.c_str(), rest.size()));
    out.line(1, "sector %u: version block time %s text %s", sector, quoted(stamp, true).c_str(),
             quoted(rest).c_str());
}

void dump_path_table_records(dump_writer& out, const std::vector<dp::path_table_record_fields>& t,
                             name_form form) {
    for (size_t i = 0; i < t.size(); ++i) {
        const dp::path_table_record_fields& r = t[i];
        // Records are numbered from 1 because the parent field refers to them that way: "parent 1"
        // means the first line printed, which is the root.
        out.line(2, "%zu: parent %u extent %u ea %u %s", i + 1, r.parent, r.extent,
                 r.ext_attr_length, text_of(r.identifier, form).c_str());
    }
}

// Compares decoded values rather than raw bytes, which is what lets a big-endian M table equal a
// little-endian L table.
bool same_records(const dp::path_table_record_fields& a, const dp::path_table_record_fields& b) {
    return a.identifier == b.identifier && a.extent == b.extent && a.parent == b.parent &&
           a.ext_attr_length == b.ext_attr_length;
}

// Reads one table in the given byte order. `which` serves the messages alone. Both a table outside
// the image and one that does not parse are reported as damage, unlike a table that merely differs
// from L, which dump_path_tables reports as a problem.
std::vector<dp::path_table_record_fields> read_table(dump_writer& out, const char* which,
                                                     uint32_t sector, uint32_t bytes,
                                                     dp::table_order order) {
    const uint8_t* p = out.image.sectors(sector, bytes);
    if (!p)
        out.damage(1, "%s path table at sector %u, %u bytes, lies outside the image", which, sector,
                   bytes);
    std::vector<dp::path_table_record_fields> records;
    dp::read_status s = dp::read_path_table(p, bytes, bytes, order, records);
    if (!s) out.damage(1, "%s path table at sector %u: %s", which, sector, s.error.c_str());
    return records;
}

}  // namespace

// On return the set is not empty and its last slot is the terminator; dump_iso relies on this to
// find the sector that follows. The set is read anew on each call, so dump_iso and dump_joliet can
// run independently of each other.
std::vector<descriptor_slot> descriptor_set(dump_writer& out) {
    std::vector<descriptor_slot> set;
    // With a start of 16 and a limit of 64 the loop tries sectors 16 to 79.
    for (uint32_t sector = DESCRIPTOR_START; sector < DESCRIPTOR_START + MAX_DESCRIPTORS;
         ++sector) {
        const uint8_t* p = out.image.sectors(sector, SECTOR);
        descriptor_slot d;
        d.sector = sector;
        // A sector outside the image gets a status made up here, so that it takes the same damage
        // path as a header that does not parse.
        dp::read_status s =
            p ? dp::read_descriptor_header(p, SECTOR, d.type, d.version)
              : dp::read_status{"sector " + std::to_string(sector) + " lies outside the image"};
        if (!s) out.damage(1, "volume descriptor at sector %u: %s", sector, s.error.c_str());
        // Stored before the type is tested, so that the terminator itself becomes part of the set.
        set.push_back(d);
        if (d.type == dp::VD_TYPE_TERMINATOR) return set;
    }
    // Nothing is returned after this call, so the function depends on damage() not coming back.
    out.damage(1, "no terminator within %u descriptors", MAX_DESCRIPTORS);
}

// Needs a pointer to a complete descriptor sector and does not test it for null. The type is not
// looked at either; callers check for a supplementary descriptor first.
bool is_joliet_descriptor(const uint8_t* sector) {
    const uint8_t* e = sector + dp::joliet_svd::escape_sequences;
    // The sequence may stand anywhere in the field. The last start tried is 29, where the three
    // bytes take up 29, 30 and 31. The endings '@', 'C' and 'E' stand for UCS-2 levels 1, 2 and 3.
    for (size_t i = 0; i + 3 <= ESCAPE_LENGTH; ++i)
        if (e[i] == '%' && e[i + 1] == '/' &&
            (e[i + 2] == '@' || e[i + 2] == 'C' || e[i + 2] == 'E'))
            return true;
    return false;
}

// Prints what the descriptor says first and judges it afterwards, so the values behind a reported
// problem are already in the dump. `form` applies to the text fields; numbers and dates look the
// same in both forms.
void dump_volume_fields(dump_writer& out, int indent, const dp::volume_descriptor_fields& vd,
                        name_form form) {
    out.line(indent, "system_id %s", text_of(vd.system_id, form).c_str());
    out.line(indent, "volume_id %s", text_of(vd.volume_id, form).c_str());
    out.line(indent, "space_size %u set_size %u seqno %u block_size %u", vd.space_size, vd.set_size,
             vd.seqno, vd.block_size);
    out.line(indent,
             "path_table_size %u l_table %u optional_l_table %u m_table %u "
             "optional_m_table %u",
             vd.path_table_size, vd.l_table, vd.optional_l_table, vd.m_table, vd.optional_m_table);
    out.line(indent, "%s", root_line(vd.root).c_str());
    out.line(indent, "volume_set_id %s", text_of(vd.volume_set_id, form).c_str());
    out.line(indent, "publisher_id %s", text_of(vd.publisher_id, form).c_str());
    out.line(indent, "preparer_id %s", text_of(vd.preparer_id, form).c_str());
    out.line(indent, "application_id %s", text_of(vd.application_id, form).c_str());
    out.line(indent, "copyright_file %s abstract_file %s biblio_file %s",
             text_of(vd.copyright_file, form).c_str(), text_of(vd.abstract_file, form).c_str(),
             text_of(vd.biblio_file, form).c_str());
    if (out.options.times) {
        // The date fields are strings that hold raw bytes, not printable text, so they go to
        // date17 by pointer instead of through text_of.
        auto d = [](const std::string& s) {
            return date17(reinterpret_cast<const uint8_t*>(s.data()));
        };
        out.line(indent, "created %s modified %s", d(vd.creation_date).c_str(),
                 d(vd.modification_date).c_str());
        out.line(indent, "expires %s effective %s", d(vd.expiration_date).c_str(),
                 d(vd.effective_date).c_str());
    }
    out.line(indent, "file_structure_version %u", vd.file_structure_version);
    // Positions in this dump are computed in units of SECTOR whatever the descriptor says, so
    // another block size means the extents below may be read from the wrong places.
    if (vd.block_size != SECTOR)
        out.problem(indent, "logical block size %u, not %u", vd.block_size, SECTOR);
    // The division drops a partial sector at the end. With 2048-byte sectors an image of 4100
    // bytes counts as 2, so a space size of 3 is reported. An image larger than the volume space
    // passes without a message.
    if (vd.space_size > out.image.size() / SECTOR)
        out.problem(indent, "volume space of %u sectors is larger than the image (%zu)",
                    vd.space_size, out.image.size() / SECTOR);
}

// The L table is the reference: it is printed in full, and another table is printed in full only
// when it differs. All tables of a descriptor share the one path_table_size.
std::vector<dp::path_table_record_fields> dump_path_tables(dump_writer& out,
                                                           const dp::volume_descriptor_fields& vd,
                                                           name_form form) {
    std::vector<dp::path_table_record_fields> l =
        read_table(out, "L", vd.l_table, vd.path_table_size, dp::table_order::little_endian);
    out.line(1, "L path table at sector %u: %zu records in %u bytes", vd.l_table, l.size(),
             vd.path_table_size);
    dump_path_table_records(out, l, form);

    struct other_table {
        const char* name;
        uint32_t sector;
        dp::table_order order;
        bool optional;  // a location of 0 means none
    };
    // The M table is not optional, so its location is read even when it is 0. Each row carries its
    // byte order; a wrong one would make every multi-byte field differ from L.
    const other_table others[] = {
        {"optional L", vd.optional_l_table, dp::table_order::little_endian, true},
        {"M", vd.m_table, dp::table_order::big_endian, false},
        {"optional M", vd.optional_m_table, dp::table_order::big_endian, true},
    };
    for (const other_table& t : others) {
        if (t.optional && t.sector == 0) continue;
        std::vector<dp::path_table_record_fields> m =
            read_table(out, t.name, t.sector, vd.path_table_size, t.order);
        // Comparing the sizes first keeps the loop from indexing past the end of `l`, since it
        // does not start when the sizes differ.
        bool same = m.size() == l.size();
        for (size_t i = 0; same && i < m.size(); ++i) same = same_records(l[i], m[i]);
        if (same) {
            out.line(1, "%s path table at sector %u: the same %zu records", t.name, t.sector,
                     m.size());
            continue;
        }
        out.problem(1, "%s path table at sector %u differs from the L table", t.name, t.sector);
        dump_path_table_records(out, m, form);
    }
    return l;
}

// Prints the descriptors in set order, then the path tables and the directories of the primary
// one. The order matters: the tree is checked against the table read before it, and the Rock Ridge
// listing comes last, when requested.
void dump_iso(dump_writer& out) {
    out.line(0, "iso: volume descriptors");
    std::vector<descriptor_slot> set = descriptor_set(out);
    const dp::volume_descriptor_fields* primary = nullptr;
    // Declared outside the loop because `primary` points at it and it is still read after the
    // loop.
    dp::volume_descriptor_fields primary_fields;
    for (const descriptor_slot& d : set) {
        const uint8_t* p = out.image.sectors(d.sector, SECTOR);
        switch (d.type) {
            case VD_TYPE_BOOT:
                out.line(1, "sector %u: boot record version %u system %s", d.sector, d.version,
                         quoted(std::string(
                                    reinterpret_cast<const char*>(p) + dp::boot_record::system_id,
                                    dp::boot_record::system_id_length),
                                true)
                             .c_str());
                break;
            case dp::VD_TYPE_PRIMARY:
                out.line(1, "sector %u: primary version %u", d.sector, d.version);
                // Tested before `primary` is set, so the first primary descriptor passes and any
                // later one is reported.
                if (primary) out.damage(2, "a second primary descriptor");
                primary_fields = read_descriptor(out, d.sector);
                primary = &primary_fields;
                dump_volume_fields(out, 2, primary_fields, name_form::iso);
                break;
            case dp::VD_TYPE_SUPPLEMENTARY:
                // A Joliet descriptor is only named here. Its fields are UCS-2 and would be
                // garbled by the iso form used in this function; dump_joliet prints them.
                if (is_joliet_descriptor(p)) {
                    out.line(1, "sector %u: supplementary version %u, Joliet (see joliet)",
                             d.sector, d.version);
                    break;
                }
                {
                    // Primary, supplementary and enhanced descriptors share one layout; type 2
                    // with version 2 is the enhanced kind, so the version byte alone picks the
                    // word.
                    out.line(1, "sector %u: %s version %u", d.sector,
                             d.version == 2 ? "enhanced" : "supplementary", d.version);
                    dp::volume_descriptor_fields vd = read_descriptor(out, d.sector);
                    dump_volume_fields(out, 2, vd, name_form::iso);
                    if (primary && vd.root.extent == primary->root.extent &&
                        vd.root.data_length == primary->root.data_length)
                        out.line(2, "root and path tables as the primary's");
                }
                break;
            case VD_TYPE_PARTITION: out.line(1, "sector %u: partition", d.sector); break;
            case dp::VD_TYPE_TERMINATOR: out.line(1, "sector %u: terminator", d.sector); break;
            default: out.line(1, "sector %u: type %u version %u", d.sector, d.type, d.version);
        }
    }
    // The last slot is the terminator, so this looks at the sector directly behind it. A
    // terminator in sector 18 means a look at sector 19.
    dump_version_block(out, set.back().sector + 1);
    // The lines below use primary_fields without another test, so they count on damage() ending
    // the dump here.
    if (!primary) out.damage(1, "no primary volume descriptor");
    out.line(0, "iso: path tables");
    std::vector<dp::path_table_record_fields> table =
        dump_path_tables(out, primary_fields, name_form::iso);
    out.line(0, "iso: directories");
    dump_tree(out, primary_fields, name_form::iso, table);
    if (out.options.list) list_rock_tree(out, primary_fields);
}

// Finds its own descriptor and returns early when there is none. The absence is mentioned only
// when parts were asked for explicitly, since an image without Joliet is a normal one.
void dump_joliet(dump_writer& out) {
    std::vector<descriptor_slot> set = descriptor_set(out);
    const descriptor_slot* d = find_slot(set, true, out);
    if (!d) {
        if (out.options.explicit_parts) out.line(0, "joliet: none");
        return;
    }
    out.line(0, "joliet: supplementary descriptor at sector %u version %u", d->sector, d->version);
    // Not tested for null because find_slot has already read the escape sequences of this same
    // sector.
    const uint8_t* p = out.image.sectors(d->sector, SECTOR);
    out.line(1, "escape sequences %s",
             quoted(std::string(reinterpret_cast<const char*>(p) + dp::joliet_svd::escape_sequences,
                                ESCAPE_LENGTH),
                    true)
                 .c_str());
    dp::volume_descriptor_fields vd = read_descriptor(out, d->sector);
    dump_volume_fields(out, 1, vd, name_form::ucs2);
    out.line(0, "joliet: path tables");
    std::vector<dp::path_table_record_fields> table = dump_path_tables(out, vd, name_form::ucs2);
    out.line(0, "joliet: directories");
    // The ucs2 form also keeps dump_tree from looking for SUSP entries, which it does for the iso
    // form alone.
    dump_tree(out, vd, name_form::ucs2, table);
}

}  // namespace dpdump
