// The ISO9660 side of the dump: the volume descriptor set, path tables and
// directory trees, shared by the primary (and enhanced) tree and the
// Joliet tree, and the SUSP entries of the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dpdump/dump.hpp"
#include "iso9660/iso_reader.hpp"

namespace dpdump {

// First sector of the volume descriptor set.
constexpr uint32_t DESCRIPTOR_START = 16;
constexpr uint8_t VD_TYPE_BOOT = 0;

struct descriptor_slot {
    uint32_t sector = 0;
    uint8_t type = 0;
    uint8_t version = 0;
};

// The descriptors from sector 16 up to and including the terminator.
// Damage when sector 16 holds no descriptor or no terminator ends the set.
std::vector<descriptor_slot> descriptor_set(dump_writer& out);

// True when a type-2 descriptor names a Joliet level in its escape
// sequences.
bool is_joliet_descriptor(const uint8_t* sector);

enum class name_form { iso, ucs2 };

// The fields of a primary, enhanced or supplementary descriptor.
void dump_volume_fields(dump_writer& out, int indent, const dp::volume_descriptor_fields& vd,
                        name_form form);

// Both path tables of a descriptor (and the optional ones), each checked
// against the L table; returns the L table's records.
std::vector<dp::path_table_record_fields> dump_path_tables(dump_writer& out,
                                                           const dp::volume_descriptor_fields& vd,
                                                           name_form form);

// Every directory from the root in path-table order, every record with
// its SUSP entries when `rock` (Rock Ridge found at the root); the
// directories are checked against `table`.
void dump_tree(dump_writer& out, const dp::volume_descriptor_fields& vd, name_form form,
               const std::vector<dp::path_table_record_fields>& table);

// The records of a directory that make one file or directory: one record,
// or for a file in several extents the records of its extents, every one
// but the last flagged as not final (ECMA-119 9.1.6, flag bit 7).
struct record_group {
    size_t first = 0;  // index of the first record
    size_t count = 1;
    uint64_t size = 0;                // the sum of the extents' data lengths
    bool back_to_back = true;         // each extent starts where the one before ends
    std::vector<std::string> faults;  // what does not fit, for the dump
    // "SECTOR:BYTES,..." of every extent, for the listing; empty for one.
    std::string extents;
};

// Groups the records of a directory, in order. A flag that leads nowhere
// (the last record, a record of another name or a directory next) ends its
// group with a fault, as does a flagged extent not in whole sectors.
std::vector<record_group> group_records(const std::vector<dp::directory_record_fields>& records);

// What the root's "." record tells about the SUSP areas of a tree.
struct susp_state {
    bool present = false;  // an "SP" entry leads the root's "." area
    size_t skip = 0;       // bytes skipped at the start of every other area
    unsigned continuation_hops = 0;
};

// Reads the "SP" entry of the root's "." record.
susp_state find_susp(const uint8_t* area, size_t length);

// What the Rock Ridge entries of one record (not a "." record) tell the
// listing, read from its system use area and the continuation areas it
// leads to. Faults are left to dump_system_use, which reports them.
struct rock_facts {
    std::string name;  // the NM pieces joined
    bool has_name = false;
    bool symlink = false;     // SL
    bool relocated = false;   // RE: reached through a CL record elsewhere
    bool child_link = false;  // CL: stands for the directory at child_location
    uint32_t child_location = 0;
};
rock_facts read_rock_facts(const image_view& image, const uint8_t* area, size_t length,
                           const susp_state& susp);

// The Rock Ridge tree in the listing: every file and directory under its
// Rock Ridge name, relocated directories at their place in the tree.
void list_rock_tree(dump_writer& out, const dp::volume_descriptor_fields& vd);

// Prints the entries of one record's system use area and of the
// continuation areas it leads to; `root_dot` for the root's "." record,
// whose area is not skipped.
void dump_system_use(dump_writer& out, int indent, const uint8_t* area, size_t length,
                     bool root_dot, susp_state& susp);

}  // namespace dpdump
