// Fuzz target of the checked ISO9660 reader. The input is read as the
// start of an image: every whole sector is offered as a volume descriptor,
// and a descriptor that reads back leads to its root directory and both
// path tables, the way the previous-session reader walks a session. The
// input as a whole is also offered to the record and path-table readers.
// Records and tables that read back are checked to fit what was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "iso9660/iso_reader.hpp"
#include "support/sectors.hpp"
#include "susp/susp_reader.hpp"
#include "tree/tree.hpp"

namespace {

constexpr size_t SECTOR = dp::SECTOR_SIZE;
constexpr size_t MAX_DESCRIPTORS = 4;  // sectors offered as descriptors

// The part of the input at sector `sector`, `bytes` long at most, as an
// exact-size copy; empty when the sector is outside the input.
bool image_part(const uint8_t* data, size_t size, uint64_t sector, uint64_t bytes,
                std::vector<uint8_t>& out) {
    uint64_t offset = sector * SECTOR;
    if (offset >= size) return false;
    uint64_t count = bytes < size - offset ? bytes : size - offset;
    out = fuzz::exact_copy(data, static_cast<size_t>(offset), static_cast<size_t>(count));
    return true;
}

// System use of a record: SUSP entries, as a Rock Ridge reader looks them up.
void walk_system_use(const std::vector<uint8_t>& su) {
    std::vector<uint8_t> area = su;  // exact size again: the record's copy may be larger
    dp::walk_susp_entries(area.data(), area.size(), [](const dp::susp_entry_view& e) {
        fuzz::touch(e.data, e.length);
        return true;
    });
    for (const char* sig : {"SP", "NM", "CE"}) dp::find_susp_entry(area.data(), area.size(), sig);
}

// What a record that read back must satisfy: its parts fit in its length.
void check_record(const dp::directory_record_fields& r) {
    size_t parts = dp::iso_dr::fixed_length + r.identifier.size() + r.system_use.size();
    if (r.identifier.empty() || parts > r.length) __builtin_trap();
}

// Directories are followed from the root as a previous-session reader
// does, within a budget so that a directory naming itself ends.
struct directory_walk {
    const uint8_t* data;
    size_t size;
    int budget = 16;
};

void read_directory_at(directory_walk& walk, const dp::directory_record_fields& dir) {
    std::vector<uint8_t> part;
    if (walk.budget-- <= 0 || !image_part(walk.data, walk.size, dir.extent, dir.data_length, part))
        return;
    std::vector<dp::directory_record_fields> records;
    if (!dp::read_directory(part.data(), part.size(), records)) return;
    for (const dp::directory_record_fields& r : records) {
        check_record(r);
        walk_system_use(r.system_use);
    }
    for (const dp::directory_record_fields& r : records) {
        bool dot = r.identifier.size() == 1 && static_cast<uint8_t>(r.identifier[0]) <= 1;
        if ((r.flags & dp::ISO_FLAG_DIRECTORY) && !dot) read_directory_at(walk, r);
    }
}

// A table that read back takes no more bytes than it was given, and each
// record's identifier is as long as its length byte says.
void check_table(const std::vector<dp::path_table_record_fields>& records, size_t table_bytes) {
    size_t total = 0;
    for (const dp::path_table_record_fields& r : records) {
        if (r.identifier.size() != r.identifier_length || r.length == 0) __builtin_trap();
        total += r.length;
    }
    if (total > table_bytes) __builtin_trap();
}

void read_table_at(const uint8_t* data, size_t size, uint32_t sector, uint32_t table_bytes,
                   dp::table_order order) {
    std::vector<uint8_t> part;
    // A little more than the table, so a table size past the input is
    // also tried against the whole rest of the input.
    if (!image_part(data, size, sector, uint64_t{table_bytes} + SECTOR, part)) return;
    std::vector<dp::path_table_record_fields> records;
    if (dp::read_path_table(part.data(), part.size(), table_bytes, order, records))
        check_table(records, table_bytes);
}

void read_session(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < MAX_DESCRIPTORS; ++i) {
        std::vector<uint8_t> sector;
        if (!image_part(data, size, i, SECTOR, sector)) return;
        uint8_t type = 0, version = 0;
        if (!dp::read_descriptor_header(sector.data(), sector.size(), type, version)) continue;
        dp::volume_descriptor_fields vd;
        if (!dp::read_volume_descriptor(sector.data(), sector.size(), vd)) continue;
        directory_walk walk{data, size};
        read_directory_at(walk, vd.root);
        read_table_at(data, size, vd.l_table, vd.path_table_size, dp::table_order::little_endian);
        read_table_at(data, size, vd.m_table, vd.path_table_size, dp::table_order::big_endian);
    }
}

void read_raw(const uint8_t* data, size_t size) {
    std::vector<uint8_t> all = fuzz::exact_copy(data, 0, size);
    dp::directory_record_fields record;
    if (dp::read_directory_record(all.data(), all.size(), record)) {
        check_record(record);
        walk_system_use(record.system_use);
    }
    std::vector<dp::directory_record_fields> records;
    dp::read_directory(all.data(), all.size(), records);
    for (dp::table_order order : {dp::table_order::little_endian, dp::table_order::big_endian}) {
        dp::path_table_record_fields pt;
        dp::read_path_table_record(all.data(), all.size(), order, pt);
        std::vector<dp::path_table_record_fields> table;
        if (dp::read_path_table(all.data(), all.size(), static_cast<uint32_t>(all.size()), order,
                                table))
            check_table(table, all.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_guarded([&] {
        read_session(data, size);
        read_raw(data, size);
    });
    return 0;
}
