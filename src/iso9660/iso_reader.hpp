// A reader of ISO9660 structures as this program writes them: volume
// descriptors, directory records and path-table records. Every length and
// offset is checked against the bytes given; a damaged structure gives a
// message, never a read past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dp {

// Outcome of a read: empty when the bytes were sound, else what was wrong.
struct read_status {
    std::string error;
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

struct directory_record_fields {
    uint8_t length = 0;
    uint8_t ext_attr_length = 0;
    uint32_t extent = 0;
    uint32_t data_length = 0;
    uint8_t date[7] = {};
    uint8_t flags = 0;
    uint8_t unit_size = 0;
    uint8_t interleave = 0;
    uint16_t volume_seqno = 0;
    std::string identifier;           // raw bytes ("\0" for ".", "\1" for "..")
    std::vector<uint8_t> system_use;  // bytes after the identifier and its pad
};

struct volume_descriptor_fields {
    uint8_t type = 0;
    std::string standard_id;
    uint8_t version = 0;
    std::string system_id;  // text fields as stored, blanks included
    std::string volume_id;
    uint32_t space_size = 0;
    uint16_t set_size = 0;
    uint16_t seqno = 0;
    uint16_t block_size = 0;
    uint32_t path_table_size = 0;
    uint32_t l_table = 0;
    uint32_t optional_l_table = 0;
    uint32_t m_table = 0;
    uint32_t optional_m_table = 0;
    directory_record_fields root;
    std::string volume_set_id;
    std::string publisher_id;
    std::string preparer_id;
    std::string application_id;
    std::string copyright_file;
    std::string abstract_file;
    std::string biblio_file;
    std::string creation_date;  // 17 bytes each
    std::string modification_date;
    std::string expiration_date;
    std::string effective_date;
    uint8_t file_structure_version = 0;
};

struct path_table_record_fields {
    uint8_t identifier_length = 0;
    uint8_t ext_attr_length = 0;
    uint32_t extent = 0;
    uint16_t parent = 0;
    std::string identifier;
    size_t length = 0;  // bytes the record takes, pad included
};

enum class table_order { little_endian, big_endian };

// A primary, enhanced or supplementary descriptor ("CD001", types 1 and 2).
read_status read_volume_descriptor(const uint8_t* data, size_t size, volume_descriptor_fields& out);
// The "CD001" header alone: type and version (any descriptor, terminator included).
read_status read_descriptor_header(const uint8_t* data, size_t size, uint8_t& type,
                                   uint8_t& version);
// One directory record at `data`, `size` bytes available from it.
read_status read_directory_record(const uint8_t* data, size_t size, directory_record_fields& out);
// All records of a directory of `size` bytes (whole sectors); a zero length
// byte ends the records of its sector.
read_status read_directory(const uint8_t* data, size_t size,
                           std::vector<directory_record_fields>& out);
// One path-table record.
read_status read_path_table_record(const uint8_t* data, size_t size, table_order order,
                                   path_table_record_fields& out);
// The records of a table of `table_bytes` bytes held in `size` bytes.
read_status read_path_table(const uint8_t* data, size_t size, uint32_t table_bytes,
                            table_order order, std::vector<path_table_record_fields>& out);

}  // namespace dp
