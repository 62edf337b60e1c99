// The ISO9660 volume descriptors of this program (ECMA-119 8.3, 8.4; the
// enhanced descriptor of ISO 9660:1999) and the version block that follows
// the descriptor set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "iso9660/directory_record.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter.hpp"
#include "settings/settings.hpp"
#include "support/field_layout.hpp"
#include "support/sectors.hpp"

namespace dp {

// Offsets and widths of the primary volume descriptor (ECMA-119 8.4).
namespace iso_pvd {
constexpr size_t type = 0;                      // 8 bits
constexpr size_t standard_id = 1;               // "CD001"
constexpr size_t version = 6;                   // 8 bits
constexpr size_t system_id = 8;                 // a-characters, 32
constexpr size_t volume_id = 40;                // d-characters, 32
constexpr size_t space_size = 80;               // both-endian 32
constexpr size_t set_size = 120;                // both-endian 16
constexpr size_t seqno = 124;                   // both-endian 16
constexpr size_t block_size = 128;              // both-endian 16
constexpr size_t path_table_size = 132;         // both-endian 32
constexpr size_t l_table = 140;                 // little-endian 32
constexpr size_t optional_l_table = 144;        // little-endian 32
constexpr size_t m_table = 148;                 // big-endian 32
constexpr size_t optional_m_table = 152;        // big-endian 32
constexpr size_t root_record = 156;             // 34-byte directory record
constexpr size_t volume_set_id = 190;           // 128
constexpr size_t publisher_id = 318;            // 128
constexpr size_t preparer_id = 446;             // 128
constexpr size_t application_id = 574;          // 128
constexpr size_t copyright_file = 702;          // 37
constexpr size_t abstract_file = 739;           // 37
constexpr size_t biblio_file = 776;             // 37
constexpr size_t creation_date = 813;           // 17-byte date
constexpr size_t modification_date = 830;       // 17-byte date
constexpr size_t expiration_date = 847;         // 17-byte date
constexpr size_t effective_date = 864;          // 17-byte date
constexpr size_t file_structure_version = 881;  // 8 bits
constexpr size_t application_use = 883;         // 512
constexpr size_t reserved = 1395;               // 653 zero bytes

constexpr size_t short_text = 32;
constexpr size_t long_text = 128;
constexpr size_t file_text = 37;
constexpr size_t date_length = 17;
constexpr size_t application_use_length = 512;

// The CD-ROM XA signature within the application use area.
constexpr size_t xa_signature = 1024;
constexpr size_t xa_reserved = 1032;  // 18 zero bytes
constexpr size_t xa_reserved_length = 18;
static_assert(
    misplaced_field({unused(xa_signature), {xa_signature, 8}, {xa_reserved, xa_reserved_length}},
                    xa_reserved + xa_reserved_length) == FIELDS_IN_PLACE &&
    xa_signature >= application_use &&
    xa_reserved + xa_reserved_length <= application_use + application_use_length);
static_assert(misplaced_field({{type, 1},
                               {standard_id, 5},
                               {version, 1},
                               unused(1),
                               {system_id, short_text},
                               {volume_id, short_text},
                               unused(8),
                               {space_size, 8},
                               unused(32),
                               {set_size, 4},
                               {seqno, 4},
                               {block_size, 4},
                               {path_table_size, 8},
                               {l_table, 4},
                               {optional_l_table, 4},
                               {m_table, 4},
                               {optional_m_table, 4},
                               {root_record, ROOT_RECORD_LENGTH},
                               {volume_set_id, long_text},
                               {publisher_id, long_text},
                               {preparer_id, long_text},
                               {application_id, long_text},
                               {copyright_file, file_text},
                               {abstract_file, file_text},
                               {biblio_file, file_text},
                               {creation_date, date_length},
                               {modification_date, date_length},
                               {expiration_date, date_length},
                               {effective_date, date_length},
                               {file_structure_version, 1},
                               unused(1),
                               {application_use, application_use_length},
                               {reserved, 653}},
                              SECTOR_SIZE) == FIELDS_IN_PLACE);
}  // namespace iso_pvd

constexpr uint8_t VD_TYPE_PRIMARY = 1;
constexpr uint8_t VD_TYPE_ENHANCED = 2;
constexpr uint8_t VD_TYPE_TERMINATOR = 255;
constexpr const char* VD_STANDARD_ID = "CD001";

// Offsets of the version block (not part of ISO 9660).
namespace version_block {
constexpr size_t magic = 0;       // "DPR "
constexpr size_t start_time = 4;  // ctime text, 24 characters and a line end
constexpr size_t version_text = 29;
constexpr size_t last = 2047;  // always 0
static_assert(misplaced_field({{magic, 4}, {start_time, 25}}, version_text) == FIELDS_IN_PLACE &&
              last == SECTOR_SIZE - 1);
}  // namespace version_block

// The system library's ctime form of a local time: "Thu Jan  1 00:00:00 1970\n".
std::string ctime_text(time_t moment);

// ".../last" for a path with a "/" ("src/dir/" gives ".../dir/"); anything
// else, "/" alone included, unchanged.
std::string shorten_path(const std::string& path);

// The path-table size and the locations of the L and M tables (the
// optional tables are 0).
void put_path_table_fields(uint8_t* sector, uint32_t bytes, uint32_t le, uint32_t be);

// Fills a 2048-byte sector with the primary volume descriptor of this build
// at moment `when`, with the given 34-byte root record.
void build_primary_descriptor(const build_context& ctx, time_t when, const uint8_t* root_record,
                              uint8_t* sector);
// Turns a primary descriptor sector into the enhanced one.
void make_enhanced_descriptor(uint8_t* sector);
// The volume descriptor set terminator (ECMA-119 8.3).
void build_terminator(uint8_t* sector);
// The version block: magic, time, version text and the shortened command line.
void build_version_block(const settings& opts, time_t when, uint8_t* sector);

// The emitters of this file each take one sector.
class one_sector_emitter : public emitter {
   public:
    explicit one_sector_emitter(build_context& ctx) : ctx_(ctx) {}
    uint32_t sectors(uint32_t /*start*/) override { return 1; }

   protected:
    build_context& ctx_;
};

class primary_descriptor_emitter : public one_sector_emitter {
   public:
    using one_sector_emitter::one_sector_emitter;
    const char* name() const override { return "Primary Volume Descriptor"; }
    void finalize() override;
    void write(output_sink& out) override;
};

class enhanced_descriptor_emitter : public one_sector_emitter {
   public:
    using one_sector_emitter::one_sector_emitter;
    const char* name() const override { return "Enhanced Volume Descriptor"; }
    void finalize() override;
    void write(output_sink& out) override;

   private:
    std::vector<uint8_t> sector_;
};

class end_descriptor_emitter : public one_sector_emitter {
   public:
    using one_sector_emitter::one_sector_emitter;
    const char* name() const override { return "End Volume Descriptor"; }
    void write(output_sink& out) override;
};

class version_block_emitter : public one_sector_emitter {
   public:
    using one_sector_emitter::one_sector_emitter;
    const char* name() const override { return "Version block"; }
    void finalize() override;
    void write(output_sink& out) override;

   private:
    uint8_t sector_[SECTOR_SIZE] = {};
};

}  // namespace dp
