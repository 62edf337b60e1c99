// Byte layout of the System Use Sharing Protocol (SUSP 1.10) and Rock Ridge
// (RRIP 1.09) entries this program writes and reads, plus the CD-ROM XA
// system-use record that may lead an area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/field_layout.hpp"

namespace dp::susp {

// Common header of every SUSP entry (SUSP 4.1).
constexpr size_t sig = 0;      // two signature characters
constexpr size_t length = 2;   // 8 bits: length of the whole entry
constexpr size_t version = 3;  // 8 bits: 1, or 2 for "AA"
constexpr size_t header_length = 4;
static_assert(misplaced_field({{sig, 2}, {length, 1}, {version, 1}}, header_length) ==
              FIELDS_IN_PLACE);

// Entry lengths.
constexpr size_t XA_LENGTH = 14;
constexpr size_t AA_LENGTH = 14;
constexpr size_t SP_LENGTH = 7;
constexpr size_t RR_LENGTH = 5;
constexpr size_t NM_HEADER = 5;  // then the name bytes
constexpr size_t PX_LENGTH = 36;
constexpr size_t PN_LENGTH = 20;
constexpr size_t SL_HEADER = 5;  // then the component records
constexpr size_t TF_LENGTH = 26;
constexpr size_t RE_LENGTH = 4;
constexpr size_t PL_LENGTH = 12;
constexpr size_t CL_LENGTH = 12;
constexpr size_t ZF_LENGTH = 16;
constexpr size_t CE_LENGTH = 28;
constexpr size_t ER_HEADER = 8;  // then identifier, descriptor, source

// Largest value of an entry's 8-bit length field.
constexpr size_t MAX_ENTRY_LENGTH = 255;

// XA system-use record (CD-ROM XA 4.3.1.2), all numbers big-endian.
namespace xa {
constexpr size_t group_id = 0;     // 16 bits
constexpr size_t owner_id = 2;     // 16 bits
constexpr size_t attributes = 4;   // 16 bits
constexpr size_t signature = 6;    // the letters X A
constexpr size_t file_number = 8;  // 8 bits, 0
// bytes 9..13 reserved, 0
static_assert(misplaced_field({{group_id, 2},
                               {owner_id, 2},
                               {attributes, 2},
                               {signature, 2},
                               {file_number, 1},
                               unused(5)},
                              XA_LENGTH) == FIELDS_IN_PLACE);
}  // namespace xa

// XA attribute bits made from the POSIX mode.
constexpr unsigned XA_OWNER_READ = 0x0001;
constexpr unsigned XA_OWNER_EXEC = 0x0004;
constexpr unsigned XA_GROUP_READ = 0x0010;
constexpr unsigned XA_GROUP_EXEC = 0x0040;
constexpr unsigned XA_OTHER_READ = 0x0100;
constexpr unsigned XA_OTHER_EXEC = 0x0400;
constexpr unsigned XA_FORM1 = 0x0800;  // Mode 2 Form 1 data, always set
constexpr unsigned XA_DIRECTORY = 0x8000;

// "AA": Apple type, creator and Finder flags.
namespace aa {
constexpr size_t type = 4;           // 4 bytes
constexpr size_t creator = 8;        // 4 bytes
constexpr size_t finder_flags = 12;  // 16 bits, most significant byte first
static_assert(misplaced_field({unused(header_length), {type, 4}, {creator, 4}, {finder_flags, 2}},
                              AA_LENGTH) == FIELDS_IN_PLACE);
}  // namespace aa

// "SP" (SUSP 5.3).
namespace sp {
constexpr size_t check = 4;  // 0xBE 0xEF
constexpr size_t skip = 6;   // bytes skipped at the start of every area
static_assert(misplaced_field({unused(header_length), {check, 2}, {skip, 1}}, SP_LENGTH) ==
              FIELDS_IN_PLACE);
}  // namespace sp

// "RR": flag byte naming the Rock Ridge entries present.
constexpr size_t RR_FLAGS = 4;
constexpr uint8_t RR_PX = 0x01;
constexpr uint8_t RR_PN = 0x02;
constexpr uint8_t RR_SL = 0x04;
constexpr uint8_t RR_NM = 0x08;
constexpr uint8_t RR_CL = 0x10;
constexpr uint8_t RR_PL = 0x20;
constexpr uint8_t RR_RE = 0x40;
constexpr uint8_t RR_TF = 0x80;

// "NM" (RRIP 4.1.4).
constexpr size_t NM_FLAGS = 4;
constexpr uint8_t NM_CONTINUE = 0x01;
constexpr uint8_t NM_CURRENT = 0x02;  // the entry stands for "."
constexpr uint8_t NM_PARENT = 0x04;   // the entry stands for ".."

// "PX" (RRIP 4.1.1), each both-endian 32.
namespace px {
constexpr size_t mode = 4;
constexpr size_t links = 12;
constexpr size_t uid = 20;
constexpr size_t gid = 28;
static_assert(misplaced_field({unused(header_length), {mode, 8}, {links, 8}, {uid, 8}, {gid, 8}},
                              PX_LENGTH) == FIELDS_IN_PLACE);
}  // namespace px

// "PN" (RRIP 4.1.2), each both-endian 32.
namespace pn {
constexpr size_t high = 4;
constexpr size_t low = 12;
static_assert(misplaced_field({unused(header_length), {high, 8}, {low, 8}}, PN_LENGTH) ==
              FIELDS_IN_PLACE);
}  // namespace pn

// "SL" (RRIP 4.1.3) and its component records.
constexpr size_t SL_FLAGS = 4;
constexpr uint8_t SL_CONTINUE = 0x01;
constexpr size_t COMPONENT_HEADER = 2;  // flags, length
constexpr uint8_t COMPONENT_CONTINUE = 0x01;
constexpr uint8_t COMPONENT_CURRENT = 0x02;
constexpr uint8_t COMPONENT_PARENT = 0x04;
constexpr uint8_t COMPONENT_ROOT = 0x08;

// "TF" (RRIP 4.1.6): modification, access and attributes times, 7 bytes each.
namespace tf {
constexpr size_t flags = 4;
constexpr size_t modify = 5;
constexpr size_t access = 12;
constexpr size_t attributes = 19;
constexpr uint8_t FLAGS_WRITTEN = 0x0E;
static_assert(
    misplaced_field({unused(header_length), {flags, 1}, {modify, 7}, {access, 7}, {attributes, 7}},
                    TF_LENGTH) == FIELDS_IN_PLACE);
}  // namespace tf

// "PL" and "CL" (RRIP 4.1.5): one both-endian 32 location.
constexpr size_t LINK_LOCATION = 4;

// "ZF": transparent compression.
namespace zf {
constexpr size_t algorithm = 4;    // the letters p z
constexpr size_t header_size = 6;  // in 4-byte units
constexpr size_t block_log2 = 7;
constexpr size_t real_size = 8;  // both-endian 32
static_assert(
    misplaced_field(
        {unused(header_length), {algorithm, 2}, {header_size, 1}, {block_log2, 1}, {real_size, 8}},
        ZF_LENGTH) == FIELDS_IN_PLACE);
}  // namespace zf

// "CE" (SUSP 5.1), each both-endian 32.
namespace ce {
constexpr size_t block = 4;
constexpr size_t offset = 12;
constexpr size_t length = 20;
static_assert(misplaced_field({unused(header_length), {block, 8}, {offset, 8}, {length, 8}},
                              CE_LENGTH) == FIELDS_IN_PLACE);
}  // namespace ce

// "ER" (SUSP 5.5).
namespace er {
constexpr size_t id_length = 4;
constexpr size_t descriptor_length = 5;
constexpr size_t source_length = 6;
constexpr size_t extension_version = 7;
constexpr size_t texts = 8;
static_assert(misplaced_field({unused(header_length),
                               {id_length, 1},
                               {descriptor_length, 1},
                               {source_length, 1},
                               {extension_version, 1}},
                              texts) == FIELDS_IN_PLACE);
}  // namespace er

// Entries of one field after the header.
static_assert(misplaced_field({unused(header_length), {RR_FLAGS, 1}}, RR_LENGTH) ==
              FIELDS_IN_PLACE);
static_assert(misplaced_field({unused(header_length), {NM_FLAGS, 1}}, NM_HEADER) ==
              FIELDS_IN_PLACE);
static_assert(misplaced_field({unused(header_length), {SL_FLAGS, 1}}, SL_HEADER) ==
              FIELDS_IN_PLACE);
static_assert(misplaced_field({unused(header_length), {LINK_LOCATION, 8}}, PL_LENGTH) ==
              FIELDS_IN_PLACE);
static_assert(PL_LENGTH == CL_LENGTH && RE_LENGTH == header_length);
static_assert(er::texts == ER_HEADER);

}  // namespace dp::susp
