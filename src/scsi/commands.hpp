// The command blocks this program sends: TEST UNIT READY, READ CAPACITY,
// MODE SENSE (10) and READ in its 6- and 10-byte forms (SPC, SBC, MMC).
// Each fills the handle's command record; the logical unit goes into the
// top three bits of CDB byte 1.
#pragma once

#include <cstdint>

#include "scsi/scsi_handle.hpp"

namespace dp {

constexpr uint8_t SCSI_OP_TEST_UNIT_READY = 0x00;
constexpr uint8_t SCSI_OP_READ6 = 0x08;
constexpr uint8_t SCSI_OP_READ_CAPACITY = 0x25;
constexpr uint8_t SCSI_OP_READ10 = 0x28;
constexpr uint8_t SCSI_OP_MODE_SENSE10 = 0x5A;

// Sense bytes asked for with every command.
constexpr int SCSI_SENSE_WANTED = 18;

// The largest block address and count that READ (6) can carry.
constexpr uint32_t READ6_MAX_BLOCK = 0x1FFFFF;
constexpr uint32_t READ6_MAX_COUNT = 255;

void prepare_test_unit_ready(scsi_handle& h);
// The 8 bytes go to h.capacity.
void prepare_read_capacity(scsi_handle& h);
// All pages (0x3F), `length` bytes of allocation.
void prepare_mode_sense10(scsi_handle& h, uint8_t* buffer, uint16_t length);
// READ (10) when the handle asks for it or READ (6) cannot carry the block
// or the count; `count` blocks of h.block_size bytes.
void prepare_read(scsi_handle& h, uint8_t* buffer, uint32_t block, uint32_t count);

bool read_needs_10(bool use_read10, uint32_t block, uint32_t count);

}  // namespace dp
