#include "multi/old_directory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "iso9660/iso9660_format.hpp"
#include "iso9660/iso_reader.hpp"
#include "multi/old_area.hpp"
#include "multi/previous_session.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "susp/susp_format.hpp"
#include "susp/susp_reader.hpp"
#include "tree/iso_name.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// Largest old directory or translation table read into memory; a record
// claiming more is damaged.
constexpr uint32_t MAX_OLD_DIRECTORY_BYTES = 64u << 20;
// Longest identifier kept in an old entry's name area.
constexpr size_t MAX_OLD_IDENTIFIER = iso_dr::name_area - 1;

std::vector<uint8_t> read_old_bytes(old_session& session, uint32_t extent, uint32_t bytes) {
    std::vector<uint8_t> data(round_up_to_sector(bytes));
    if (!data.empty())
        read_old_sectors(session, extent, data.data(), static_cast<uint32_t>(sectors_for(bytes)));
    return data;
}

// One record of an old directory, where it lies and its raw bytes.
struct old_record {
    const uint8_t* raw = nullptr;
    directory_record_fields fields;
};

// The records of a directory: a zero length byte ends the records of its
// sector. Every record must fit in its sector and in the data length.
std::vector<old_record> split_records(const std::vector<uint8_t>& data, uint32_t data_length,
                                      uint32_t extent) {
    std::vector<old_record> records;
    size_t pos = 0;
    while (pos < data_length) {
        if (data[pos] == 0) {
            pos = static_cast<size_t>(sector_end(pos));
            continue;
        }
        size_t room = std::min<size_t>(data_length, sector_end(pos)) - pos;
        old_record r;
        r.raw = data.data() + pos;
        read_status s = read_directory_record(r.raw, room, r.fields);
        if (!s)
            fatal("Damaged directory in previous session at sector %u, byte %zu: %s\n", extent, pos,
                  s.error.c_str());
        pos += r.fields.length;
        records.push_back(std::move(r));
    }
    return records;
}

// One file of an old directory: its records, several when the file lies in
// several extents (every record but the last flagged as not final), and
// its whole size.
struct old_file {
    size_t first = 0;  // index of its first record
    size_t count = 1;
    int64_t size = 0;
};

// Joins the records of each file in several extents into one file. The
// extents must be what the writer of a session leaves: back to back on the
// medium, every one but the last a whole number of sectors, all records of
// one name and one kind, the last one not flagged; anything else is a
// damaged directory.
std::vector<old_file> join_extents(const std::vector<old_record>& records, uint32_t extent) {
    std::vector<old_file> files;
    files.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        old_file file{i, 1, records[i].fields.data_length};
        while (records[i].fields.flags & ISO_FLAG_MULTI_EXTENT) {
            const directory_record_fields& r = records[i].fields;
            const char* name = r.identifier.c_str();
            if (r.flags & ISO_FLAG_DIRECTORY)
                fatal(
                    "Damaged directory in previous session at sector %u: the directory '%s' is "
                    "flagged as going on in the next record\n",
                    extent, name);
            if (i + 1 == records.size())
                fatal(
                    "Damaged directory in previous session at sector %u: '%s' goes on in the "
                    "next record, but the directory ends\n",
                    extent, name);
            const directory_record_fields& next = records[i + 1].fields;
            if (next.identifier != r.identifier)
                fatal(
                    "Damaged directory in previous session at sector %u: '%s' goes on in a "
                    "record named '%s'\n",
                    extent, name, next.identifier.c_str());
            if ((next.flags ^ r.flags) & ~ISO_FLAG_MULTI_EXTENT)
                fatal(
                    "Damaged directory in previous session at sector %u: the records of '%s' "
                    "have different flags\n",
                    extent, name);
            if (r.data_length % SECTOR_SIZE != 0)
                fatal(
                    "Damaged directory in previous session at sector %u: '%s' goes on in the "
                    "next record, but its extent at sector %u holds %u bytes, not whole "
                    "sectors\n",
                    extent, name, r.extent, r.data_length);
            uint64_t follows = uint64_t{r.extent} + r.data_length / SECTOR_SIZE;
            if (follows > UINT32_MAX)
                fatal(
                    "Damaged directory in previous session at sector %u: the extents of '%s' "
                    "run past sector %u\n",
                    extent, name, UINT32_MAX);
            if (next.extent != follows)
                fatal(
                    "Damaged directory in previous session at sector %u: the extents of '%s' "
                    "are not back to back (sector %u after the %u bytes at sector %u)\n",
                    extent, name, next.extent, r.data_length, r.extent);
            if (file.size > INT64_MAX - int64_t{next.data_length})
                fatal(
                    "Damaged directory in previous session at sector %u: the size of '%s' "
                    "overflows\n",
                    extent, name);
            file.size += next.data_length;
            ++file.count;
            ++i;
        }
        files.push_back(file);
    }
    return files;
}

// The entry's record image: the 33 fixed bytes and the identifier, cut to
// what the name area holds; the rest of the name area stays zero.
void copy_record_image(tree_entry& e, const old_record& r) {
    size_t n = std::min(r.fields.identifier.size(), MAX_OLD_IDENTIFIER);
    memcpy(e.iso_record, r.raw, iso_dr::fixed_length);
    e.set_iso_name(std::string_view(reinterpret_cast<const char*>(r.fields.identifier.data()), n));
    e.iso_record[iso_dr::name_length] = static_cast<uint8_t>(n);
}

// The "." and ".." records: one identifier byte, 0 or 1.
bool is_dot_record(const uint8_t* record) {
    return record[iso_dr::name_length] == 1 && record[iso_dr::name] <= 1;
}

// A name a reader can create in a directory: no "/" or NUL, not "." or "..".
bool sound_file_name(const std::string& name) {
    return name.find_first_of(std::string("/\0", 2)) == std::string::npos && name != "." &&
           name != "..";
}

bool is_special(const old_record& r, char byte) {
    return r.fields.identifier.size() == 1 && r.fields.identifier[0] == byte;
}

tree_entry* make_old_entry(old_session& session, const settings& opts, image_tree& tree,
                           const old_record& r, const iso_charset_hook* charsets, bool& had_su) {
    const directory_record_fields& f = r.fields;
    if (!(f.flags & ISO_FLAG_DIRECTORY) && f.extent == 0 && f.data_length != 0)
        fatal("Damaged directory in previous session: '%s' has %u bytes of data but no extent\n",
              f.identifier.c_str(), f.data_length);
    tree_entry* e = tree.new_entry();
    copy_record_image(*e, r);
    e->first_sector = static_cast<int32_t>(f.extent);
    e->byte_size = f.data_length;
    e->source_inode = f.extent;
    e->source_device = OLD_SESSION_DEVICE;
    e->entry_flags = ENTRY_OLD_SESSION;
    if (!session.old_rr_off && !f.system_use.empty()) {
        e->rr_area = f.system_use;
        e->rr_inline_length = e->rr_total_length = static_cast<int32_t>(f.system_use.size());
        had_su = true;
        gather_old_area(session, *e);
    }
    if (f.identifier.size() >= 32 || opts.check_oldnames) check_old_name(opts, r.raw, *e, charsets);
    if (!old_name_from_rr(session, *e, r.raw))
        fatal("Cannot parse Rock Ridge attributes for '%s'.\n", f.identifier.c_str());
    // assign() rather than a literal: GCC 12 warns falsely (-Wrestrict) here.
    if (is_special(r, '\0')) e->source_name.assign(1, '.');
    if (is_special(r, '\1')) e->source_name.assign(2, '.');
    return e;
}

// An associated file (ECMA-119 9.1.6) is the companion of the first
// ordinary entry whose identifier starts with its own.
void pair_associated_files(std::vector<tree_entry*>& entries) {
    for (tree_entry* assoc : entries) {
        if (!(assoc->iso_flags() & ISO_FLAG_ASSOCIATED)) continue;
        size_t n = assoc->iso_record[iso_dr::name_length];
        for (tree_entry* e : entries) {
            if (e->iso_flags() & ISO_FLAG_ASSOCIATED) continue;
            if (e->iso_record[iso_dr::name_length] < n ||
                memcmp(e->iso_name(), assoc->iso_name(), n) != 0)
                continue;
            e->set_companion(assoc);
            assoc->entry_flags |= ENTRY_NO_JOLIET;
            break;
        }
    }
}

// A line of an old translation table that gives an entry its long name.
struct table_line {
    tree_entry* entry = nullptr;
    char type = 0;
    std::string long_name;
};

// The lines of the file `table` that give entries other than the file itself
// their long names: a line "T ID<blanks>\tLONG" names the first entry whose
// ISO9660 name stands at its third byte and is followed by a space.
std::vector<table_line> read_translation_lines(old_session& session, const tree_entry* table,
                                               const std::vector<tree_entry*>& entries) {
    std::vector<table_line> lines;
    uint32_t extent = get_le32(table->iso_record + iso_dr::extent);
    if (extent == 0 || table->byte_size <= 0 || table->byte_size > MAX_OLD_DIRECTORY_BYTES)
        return lines;
    uint32_t length = static_cast<uint32_t>(table->byte_size);
    std::vector<uint8_t> text = read_old_bytes(session, extent, length);
    const uint8_t* t = text.data();
    size_t end = length;
    // Names are looked up by the text up to each space after the line's
    // start (a name may hold spaces itself), the first entry of a name
    // standing for it, so a table costs its length rather than its lines
    // times the entries.
    std::unordered_map<std::string_view, size_t> first_of_name;
    size_t longest = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == table) continue;
        size_t n = entries[i]->iso_record[iso_dr::name_length];
        first_of_name.emplace(std::string_view(entries[i]->iso_name(), n), i);
        longest = std::max(longest, n);
    }
    size_t line = 0;
    while (line < end) {
        size_t line_end = line;
        while (line_end < end && t[line_end] != '\n' && t[line_end] != '\0') ++line_end;
        size_t found = entries.size();
        for (size_t at = line + 2; at < end && at <= line + 2 + longest; ++at) {
            if (t[at] != ' ') continue;
            auto match = first_of_name.find(
                std::string_view(reinterpret_cast<const char*>(t + line + 2), at - line - 2));
            if (match != first_of_name.end()) found = std::min(found, match->second);
        }
        if (found < entries.size()) {
            tree_entry* e = entries[found];
            size_t n = e->iso_record[iso_dr::name_length];
            const uint8_t* tab = static_cast<const uint8_t*>(memchr(
                t + line + 2 + n, '\t', line_end > line + 2 + n ? line_end - line - 2 - n : 0));
            if (tab && t + line_end > tab + 1)
                lines.push_back({e, static_cast<char>(t[line]),
                                 std::string(reinterpret_cast<const char*>(tab + 1),
                                             static_cast<size_t>(t + line_end - tab - 1))});
        }
        line = line_end + 1;
    }
    return lines;
}

// The old translation table of the directory, if it has one: the first file
// named as -table-name gives whose lines give at least one other entry its
// long name. Only such a file is what a run with -T wrote; a file of that
// name without such lines is a file like any other and keeps its own name.
// The table's lines are applied to the entries.
tree_entry* apply_translation_table(old_session& session, const settings& opts,
                                    const std::vector<old_record>& records,
                                    std::vector<tree_entry*>& entries) {
    const std::string& table_name = opts.table_name;
    if (table_name.empty()) return nullptr;
    for (size_t i = 0; i < records.size(); ++i) {
        const directory_record_fields& f = records[i].fields;
        if ((f.flags & ISO_FLAG_DIRECTORY) ||
            f.identifier.compare(0, table_name.size(), table_name) != 0)
            continue;
        std::vector<table_line> lines = read_translation_lines(session, entries[i], entries);
        if (lines.empty()) continue;
        for (const table_line& l : lines) {
            l.entry->set_table_text(format_string("%c\t%s\n", l.type, l.long_name.c_str()));
            if (!l.entry->name_from_rr) l.entry->source_name = l.long_name;
        }
        entries[i]->source_name = table_name;
        session.translation_tables.insert(entries[i]);
        return entries[i];
    }
    return nullptr;
}

}  // namespace

bool old_name_from_rr(old_session& session, tree_entry& entry, const uint8_t* record) {
    bool bad = false;
    const std::string given = entry.source_name;
    nm_name name;
    std::string joined;  // every "NM" part, as a reader joins them
    if (!entry.rr_area.empty()) {
        area_span span =
            skip_xa_header(session, entry.rr_area.data(), entry.rr_area.size(), &entry, record);
        // The area is gathered: the pieces of every continuation follow the
        // "CE" that leads to them, so one walk meets the name's pieces in
        // their order.
        walk_susp_entries(span.data, span.length, [&](const susp_entry_view& e) {
            if (!name.found() && !good_entry_version(e)) {
                warn_bad_version(e);
                bad = true;
                return false;
            }
            name.add(e);
            if (e.is("NM") && e.length > susp::NM_HEADER)
                joined.append(reinterpret_cast<const char*>(e.data + susp::NM_HEADER),
                              e.length - susp::NM_HEADER);
            return true;
        });
        if (bad) return false;
    }
    bool found = name.found();
    if (found) {
        entry.source_name = name.name();
        entry.name_from_rr = 1;
    }
    // A name whose last piece says it goes on (its continuation was lost
    // or never written) is as damaged as one no reader can create.
    if (found && !is_dot_record(record) && (!name.whole() || !sound_file_name(joined))) {
        warning(
            "Previous session entry '%s' has a damaged Rock Ridge name; its ISO9660 name is "
            "used.\n",
            entry.iso_name());
        drop_old_entries(entry, "NM");
        entry.source_name = given;
        entry.name_from_rr = 0;
        found = false;
    }
    if (!found && entry.source_name.empty()) {
        size_t n = std::min<size_t>(record[iso_dr::name_length], MAX_OLD_IDENTIFIER);
        std::string id(reinterpret_cast<const char*>(record + iso_dr::name), n);
        entry.source_name = id.substr(0, id.find(';'));
    }
    return true;
}

std::vector<tree_entry*> read_old_directory(old_session& session, const settings& opts,
                                            image_tree& tree, uint32_t extent, uint32_t data_length,
                                            const iso_charset_hook* charsets) {
    if (data_length > MAX_OLD_DIRECTORY_BYTES)
        fatal("Damaged directory in previous session at sector %u: %u bytes long\n", extent,
              data_length);
    if (!session.directories_read.insert(extent).second)
        fatal("Damaged directory in previous session: the directory at sector %u is met twice\n",
              extent);
    std::vector<uint8_t> data = read_old_bytes(session, extent, data_length);
    std::vector<old_record> records = split_records(data, data_length, extent);
    std::vector<old_file> files = join_extents(records, extent);

    // One entry per file, made from its first record; `heads` holds those
    // records in the order of the entries.
    std::vector<tree_entry*> entries;
    std::vector<old_record> heads;
    entries.reserve(files.size());
    heads.reserve(files.size());
    bool had_su = false;
    for (const old_file& f : files) {
        const old_record& head = records[f.first];
        if (f.size > int64_t{UINT32_MAX} && opts.iso_level < 3) {
            // Levels 1 and 2 give a file one extent; the file stays on the
            // medium but is not in the new session's tree.
            warning("Previous session file '%s' is too large - ignoring (-iso-level 3 keeps it)\n",
                    head.fields.identifier.c_str());
            continue;
        }
        tree_entry* e = make_old_entry(session, opts, tree, head, charsets, had_su);
        if (f.count > 1) {
            // The entry stands for the whole file, its extents back to back
            // from its first sector: the new session writes the records
            // from there (one per extent of at most MAX_EXTENT_BYTES), all
            // pointing at the old data. The record image is the whole file,
            // no longer a piece of a chain; its data length is the file's
            // where that fits one record.
            e->byte_size = f.size;
            e->iso_record[iso_dr::flags] &= static_cast<uint8_t>(~ISO_FLAG_MULTI_EXTENT);
            set_both32(
                e->iso_record + iso_dr::size,
                static_cast<uint32_t>(f.size <= int64_t{UINT32_MAX} ? f.size : MAX_EXTENT_BYTES));
        }
        entries.push_back(e);
        heads.push_back(std::move(records[f.first]));
    }
    pair_associated_files(entries);
    const tree_entry* table = apply_translation_table(session, opts, heads, entries);
    if (!table && !had_su && !session.translation_warning_shown) {
        session.translation_warning_shown = true;
        plain_message("Warning: Neither Rock Ridge (-R) nor TRANS.TBL (-T) \n");
        plain_message("name translations were found on previous session.\n");
        plain_message("ISO (8.3) file names have been used instead.\n");
    }
    return entries;
}

std::vector<tree_entry*> read_old_directory(old_session& session, const settings& opts,
                                            image_tree& tree, const uint8_t* record,
                                            const iso_charset_hook* charsets) {
    return read_old_directory(session, opts, tree, get_le32(record + iso_dr::extent),
                              get_le32(record + iso_dr::size), charsets);
}

}  // namespace dp
