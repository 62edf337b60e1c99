// Where the UDF structures lie, set by the UDF emitters' size operations and
// read by their write operations, and what every descriptor of the volume
// shares (names and the creation date).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "layout/build_context.hpp"

namespace dp {

// What the volume-level descriptors carry besides the layout.
struct udf_volume_info {
    std::vector<uint8_t> volume_name;  // the volume identifier as UCS-2
    std::vector<uint8_t> volume_set;   // the volume set identifier as UCS-2
    uint8_t creation_date[7] = {};     // 7-byte ISO9660 date
};

struct joliet_naming;

struct udf_layout {
    // How names are read and made: UDF takes them from the finished Joliet
    // tree.
    const joliet_naming* naming = nullptr;
    uint32_t udf_main_seq_start = 0;        // main volume descriptor sequence
    uint32_t udf_reserve_seq_start = 0;     // reserve sequence
    uint32_t udf_integrity_start = 0;       // integrity sequence
    uint32_t udf_partition_start = 0;       // the partition (its file set descriptor)
    uint32_t udf_last_file_entry = 0;       // last sector of the file entries
    uint32_t udf_partition_end = 0;         // sector that ends the partition
    uint32_t udf_file_count = 0;            // file entries of files
    uint32_t udf_dir_count = 0;             // file entries of directories
    std::optional<udf_volume_info> volume;  // made once, by udf_volume_info_of

    uint32_t partition_length() const { return udf_partition_end - udf_partition_start; }
};

// The volume information of the build: the volume identifier, the creation
// time of the volume and a volume set identifier made from it and the
// processor time used when it was first asked for. It is made once, on the
// first UDF write (after the primary volume descriptor has fixed the volume
// time), so that both volume descriptor sequences, the integrity sequence
// and the file set descriptor carry the same values.
const udf_volume_info& udf_volume_info_of(const build_context& ctx, udf_layout& layout);

// Logical block of an absolute sector within the partition.
inline uint32_t udf_block(const udf_layout& layout, uint32_t sector) {
    return sector - layout.udf_partition_start;
}

}  // namespace dp
