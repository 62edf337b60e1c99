// The directory tree of a primary or Joliet descriptor, walked breadth
// first so that directories come in path-table order and each can be
// checked against its path-table record.
#include "tree/tree.hpp"

#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dpdump/iso_tree.hpp"
#include "support/diagnostics.hpp"

namespace dpdump {

namespace {

// A directory found but not yet read, with what its parent said about it. That is kept to be
// compared with the directory's own "." and ".." records and with its path-table record. The
// parent number defaults to 1 because the root is its own parent.
struct pending_dir {
    uint32_t extent = 0;
    uint32_t size = 0;
    uint32_t parent_extent = 0;
    size_t parent_number = 1;
    std::string identifier;  // as recorded; "\0" for the root
    std::string path;
};

// The identifiers of "." and ".." are the single bytes 0 and 1. The cast matters where char is
// signed: a one-byte name of 0x80 would be negative there and pass as a dot.
bool is_dot(const dp::directory_record_fields& r) {
    return r.identifier.size() == 1 && static_cast<uint8_t>(r.identifier[0]) <= 1;
}

// The dots come back without quotes, which tells them from a file whose name really is a dot.
std::string shown_name(const std::string& identifier, name_form form) {
    if (identifier.size() == 1 && identifier[0] == '\0') return ".";
    if (identifier.size() == 1 && identifier[0] == '\1') return "..";
    return form == name_form::ucs2 ? quoted_ucs2(identifier) : quoted(identifier);
}

// A name inside a path: the quotes of the shown form left out.
std::string path_part(const std::string& identifier, name_form form) {
    // The quotes are removed only when present, because the dot names have none. Escapes made by
    // the quoting stay in the path.
    std::string q = shown_name(identifier, form);
    return q.size() >= 2 && q.front() == '"' ? q.substr(1, q.size() - 2) : q;
}

void dump_record(dump_writer& out, const dp::directory_record_fields& r, name_form form) {
    std::string line = dp::format_string("%s length %u extent %u size %u flags 0x%02x seq %u",
                                         shown_name(r.identifier, form).c_str(), r.length, r.extent,
                                         r.data_length, r.flags, r.volume_seqno);
    // The less usual fields are appended only when they are not zero, which keeps ordinary records
    // short.
    if (r.ext_attr_length) line += dp::format_string(" ea %u", r.ext_attr_length);
    if (r.unit_size || r.interleave)
        line += dp::format_string(" unit %u gap %u", r.unit_size, r.interleave);
    if (out.options.times) line += " date " + date7(r.date);
    out.line(2, "%s", line.c_str());
    bool directory = (r.flags & dp::ISO_FLAG_DIRECTORY) != 0;
    // Directories are left out because dump_tree checks their range when it reads them. An empty
    // file is left out too: it has no data, so its extent may be any number.
    if (!directory && r.data_length > 0 && !out.image.sectors(r.extent, r.data_length))
        out.problem(3, "data of %u bytes at sector %u lies outside the image", r.data_length,
                    r.extent);
}

// `number` is the directory's place in the walk, counted from 1, and is compared with the record
// at that same place. One missing or extra record therefore shifts, and reports, the directories
// after it as well.
void check_against_table(dump_writer& out, size_t number, const pending_dir& dir,
                         const std::vector<dp::path_table_record_fields>& table) {
    if (number > table.size()) {
        out.problem(1, "directory %zu has no path-table record", number);
        return;
    }
    const dp::path_table_record_fields& t = table[number - 1];
    // Identifiers are compared as recorded, not as shown, so the same test serves both name forms
    // and the root's zero byte.
    if (t.extent != dir.extent || t.parent != dir.parent_number || t.identifier != dir.identifier)
        out.problem(1, "path-table record %zu (parent %u extent %u) differs from the directory",
                    number, t.parent, t.extent);
}

}  // namespace

// Every record lands in exactly one group, in order, and a faulty record still gets one, so
// callers can print the whole directory by walking the groups. Records A, A and A with the flag on
// the first two give one group with first 0 and count 3.
std::vector<record_group> group_records(const std::vector<dp::directory_record_fields>& records) {
    std::vector<record_group> groups;
    groups.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        record_group g;
        g.first = i;
        g.size = records[i].data_length;
        // `i` moves inside the loop, so the condition looks at the newest record of the group and
        // ends at the first one without the flag.
        while (records[i].flags & dp::ISO_FLAG_MULTI_EXTENT) {
            const dp::directory_record_fields& r = records[i];
            if (r.flags & dp::ISO_FLAG_DIRECTORY) {
                g.faults.push_back("a directory flagged as going on in the next record");
                break;
            }
            // This fault does not end the group: the next record may still belong to the file, and
            // its size is still added.
            if (r.data_length % SECTOR != 0)
                g.faults.push_back(dp::format_string(
                    "the extent at sector %u goes on in the next record but holds %u bytes, not "
                    "whole sectors",
                    r.extent, r.data_length));
            // Must come before the access to records[i + 1].
            if (i + 1 == records.size()) {
                g.faults.push_back("the file goes on in the next record, but the directory ends");
                break;
            }
            const dp::directory_record_fields& next = records[i + 1];
            if (next.identifier != r.identifier || (next.flags & dp::ISO_FLAG_DIRECTORY)) {
                g.faults.push_back(
                    "the file goes on in the next record, but that record is another file's");
                break;
            }
            // Rounds the length up to whole sectors. With 2048-byte sectors, 5000 bytes at sector
            // 100 take 3 sectors, so the next extent should be 103. The sum is done in 64 bits
            // because extent and length may both be near the 32-bit limit.
            if (uint64_t{r.extent} + (uint64_t{r.data_length} + SECTOR - 1) / SECTOR != next.extent)
                g.back_to_back = false;
            g.size += next.data_length;
            ++g.count;
            // Also advances the outer loop, so a record taken into this group does not start
            // another.
            ++i;
        }
        // Two extents of 4096 and 10 bytes at sectors 100 and 102 give "100:4096,102:10". A single
        // extent leaves the string empty, as its place and size are in the entry already.
        if (g.count > 1)
            for (size_t k = g.first; k < g.first + g.count; ++k)
                g.extents += dp::format_string("%s%u:%u", k == g.first ? "" : ",",
                                               records[k].extent, records[k].data_length);
        groups.push_back(std::move(g));
    }
    return groups;
}

// Reads directories from a first-in, first-out queue and numbers them as they come out. Children
// carry the number of their parent, which is what the path table records, so replacing the queue
// with a stack would break the comparison.
void dump_tree(dump_writer& out, const dp::volume_descriptor_fields& vd, name_form form,
               const std::vector<dp::path_table_record_fields>& table) {
    std::deque<pending_dir> queue;
    pending_dir root;
    root.extent = vd.root.extent;
    root.size = vd.root.data_length;
    // The root's ".." names the root itself, so this lets it pass the same test as other
    // directories.
    root.parent_extent = vd.root.extent;
    // Built by count because a "\0" literal would give an empty string, which would match neither
    // the path table nor the root's record.
    root.identifier = std::string(1, '\0');
    root.path = "/";
    queue.push_back(root);
    const char* tree_name = form == name_form::ucs2 ? "joliet" : "iso";
    out.entry(tree_name, 'd', root.extent, root.size, root.path);
    // Extents already queued. A directory that names one of its ancestors would otherwise keep the
    // walk going in circles.
    std::set<uint32_t> seen{root.extent};
    susp_state susp;
    size_t number = 0;
    // Directories may share sectors only so much: a damaged tree whose
    // records all name large overlapping extents would otherwise be read
    // over and over.
    uint64_t budget = 4 * uint64_t{out.image.size()} + (1u << 20);

    while (!queue.empty()) {
        pending_dir dir = queue.front();
        queue.pop_front();
        ++number;
        out.line(1, "directory %zu %s extent %u size %u parent %zu", number,
                 quoted(dir.path).c_str(), dir.extent, dir.size, dir.parent_number);
        check_against_table(out, number, dir, table);
        const uint8_t* p = out.image.sectors(dir.extent, dir.size);
        // Compared before the subtraction, because the budget is unsigned and would wrap to a huge
        // value.
        if (dir.size > budget) out.damage(2, "directories overlap more than the image holds");
        budget -= dir.size;
        if (!p)
            out.damage(2, "directory at sector %u, %u bytes, lies outside the image", dir.extent,
                       dir.size);
        std::vector<dp::directory_record_fields> records;
        dp::read_status s = dp::read_directory(p, dir.size, records);
        if (!s) out.damage(2, "directory at sector %u: %s", dir.extent, s.error.c_str());
        // The count is tested first, since the lines below read records 0 and 1 directly.
        if (records.size() < 2 || records[0].identifier != std::string(1, '\0') ||
            records[1].identifier != std::string(1, '\1'))
            out.damage(2, "directory at sector %u does not start with \".\" and \"..\"",
                       dir.extent);
        // Wrong sectors in "." and ".." are problems and not damage: the walk uses the extents
        // from the parents' records, so it can go on.
        if (records[0].extent != dir.extent)
            out.problem(2, "\".\" names sector %u", records[0].extent);
        if (records[1].extent != dir.parent_extent)
            out.problem(2, "\"..\" names sector %u, the parent is at %u", records[1].extent,
                        dir.parent_extent);
        // Done once, for the root, and before any record is printed, because dump_system_use needs
        // the state for the root's own records too. In a Joliet tree `susp` is never filled or
        // used.
        if (number == 1 && form == name_form::iso)
            susp = find_susp(records[0].system_use.data(), records[0].system_use.size());

        for (const record_group& g : group_records(records)) {
            // Each extent's record is printed on its own, while the entry further down describes
            // the file as a whole.
            for (size_t i = g.first; i < g.first + g.count; ++i) {
                const dp::directory_record_fields& r = records[i];
                dump_record(out, r, form);
                // The last condition but one picks out the "." record of the root: first
                // directory, first record.
                if (!r.system_use.empty() && form == name_form::iso)
                    dump_system_use(out, 3, r.system_use.data(), r.system_use.size(),
                                    number == 1 && i == 0, susp);
            }
            if (g.count > 1)
                out.line(3, "file in %zu extents, %llu bytes%s", g.count,
                         static_cast<unsigned long long>(g.size),
                         g.back_to_back ? "" : ", not back to back");
            for (const std::string& fault : g.faults) out.problem(3, "%s", fault.c_str());
            const dp::directory_record_fields& r = records[g.first];
            if (is_dot(r)) continue;
            bool directory = (r.flags & dp::ISO_FLAG_DIRECTORY) != 0;
            std::string path =
                (dir.path == "/" ? "" : dir.path) + "/" + path_part(r.identifier, form);
            // The group's first extent and total size stand for the file. The entry is made before
            // the check for a repeat, so a directory reached twice is listed under both paths but
            // read once.
            out.entry(tree_name, directory ? 'd' : 'f', r.extent, g.size, path, g.extents);
            if (!directory) continue;
            if (!seen.insert(r.extent).second) {
                out.problem(3, "directory at sector %u reached a second time", r.extent);
                continue;
            }
            pending_dir child;
            child.extent = r.extent;
            child.size = r.data_length;
            child.parent_extent = dir.extent;
            child.parent_number = number;
            child.identifier = r.identifier;
            child.path = path;
            queue.push_back(child);
        }
    }
    // Catches records left over at the end of the table, which no directory was compared with.
    if (number != table.size())
        out.problem(1, "%zu directories, %zu path-table records", number, table.size());
}

// Walks like dump_tree but without messages, since dump_tree has already reported what is wrong.
// An unreadable directory is listed without contents, and a missing SP entry means no listing at
// all.
void list_rock_tree(dump_writer& out, const dp::volume_descriptor_fields& vd) {
    struct rock_dir {
        uint32_t extent = 0;
        uint32_t size = 0;
        std::string path;
    };
    // Gives either at least two records or none, so callers may use record 0 once they know the
    // result is not empty.
    auto records_at = [&](uint32_t extent, uint32_t size) {
        std::vector<dp::directory_record_fields> records;
        const uint8_t* p = out.image.sectors(extent, size);
        if (!p || !dp::read_directory(p, size, records) || records.size() < 2) records.clear();
        return records;
    };
    std::vector<dp::directory_record_fields> root_records =
        records_at(vd.root.extent, vd.root.data_length);
    if (root_records.empty()) return;
    susp_state susp =
        find_susp(root_records[0].system_use.data(), root_records[0].system_use.size());
    if (!susp.present) return;

    std::deque<rock_dir> queue{{vd.root.extent, vd.root.data_length, "/"}};
    out.entry("rr", 'd', vd.root.extent, vd.root.data_length, "/");
    std::set<uint32_t> seen{vd.root.extent};
    // As in dump_tree: damaged directories cannot make the walk read on and on.
    uint64_t budget = 4 * uint64_t{out.image.size()} + (1u << 20);
    while (!queue.empty()) {
        rock_dir dir = queue.front();
        queue.pop_front();
        // Ends the listing quietly with what it has; entries already made stay.
        if (dir.size > budget) return;
        budget -= dir.size;
        std::vector<dp::directory_record_fields> records = records_at(dir.extent, dir.size);
        for (const record_group& g : group_records(records)) {
            const dp::directory_record_fields& r = records[g.first];
            // Skips the first two records by position, whatever their identifiers, and stray dot
            // records after them.
            if (g.first < 2 || is_dot(r)) continue;
            rock_facts facts =
                read_rock_facts(out.image, r.system_use.data(), r.system_use.size(), susp);
            // A relocated directory is skipped where it is stored. It is listed through the CL
            // record that marks its real place, so it does not appear twice.
            if (facts.relocated) continue;
            std::string name = facts.has_name ? quoted(facts.name) : quoted(r.identifier);
            // Takes off the first and last character, which counts on quoted() putting a quote at
            // both ends.
            std::string path =
                (dir.path == "/" ? "" : dir.path) + "/" + name.substr(1, name.size() - 2);
            rock_dir child{r.extent, r.data_length, path};
            if (facts.child_link) {
                // The directory's own "." record gives its size.
                std::vector<dp::directory_record_fields> moved =
                    records_at(facts.child_location, SECTOR);
                // Without a readable directory at the link there is no size to give, so the entry
                // is left out.
                if (moved.empty()) continue;
                child = {facts.child_location, moved[0].data_length, path};
            } else if (!(r.flags & dp::ISO_FLAG_DIRECTORY)) {
                // A file or link is complete here and is not queued. Its size is the sum over its
                // extents, as in dump_tree.
                out.entry("rr", facts.symlink ? 'l' : 'f', r.extent, g.size, path, g.extents);
                continue;
            }
            out.entry("rr", 'd', child.extent, child.size, path);
            // As the entry is already made, a repeated directory is still listed, but its contents
            // are read just once.
            if (seen.insert(child.extent).second) queue.push_back(child);
        }
    }
}

}  // namespace dpdump
