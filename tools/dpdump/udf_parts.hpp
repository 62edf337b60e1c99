// What the UDF volume structures and the UDF file structures of the dump
// share: checked descriptor tags and the small field types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dpdump/dump.hpp"

namespace dpdump {

// Checks the tag of a descriptor at `p` (`room` bytes available):
// identifier `expected`, checksum, CRC and location. A wrong identifier is
// damage, the rest are problems. Returns the descriptor's identifier.
uint16_t check_udf_tag(dump_writer& out, int indent, const uint8_t* p, size_t room,
                       uint32_t location, uint16_t expected, const char* what);
// The identifier of the tag at `p` (16 bytes), 0 when its checksum fails.
uint16_t udf_tag_id(const uint8_t* p);

std::string udf_dstring(const uint8_t* field, size_t size);
std::string udf_timestamp(const uint8_t* p);
std::string udf_regid(const uint8_t* p);

// Where the partition lies, from its partition descriptor.
struct udf_partition {
    bool found = false;
    uint32_t start = 0;
    uint32_t blocks = 0;
};

// The file set and the file tree, from the logical volume's file set
// location (a logical block of the partition).
void dump_udf_files(dump_writer& out, const udf_partition& partition, uint32_t file_set_block);

}  // namespace dpdump
