/*
 * Fills the handle's single command record with a CDB, flags, data pointer and size, but sends
 * nothing; the caller then has to run it. Every prepare function passes through start_command,
 * which wipes the record and takes unit, silence and timeout from the handle. Those handle fields
 * must therefore be set beforehand, and preparing a command discards the results of the previous
 * one.
 */
#include "scsi/commands.hpp"

#include <cstring>

#include "support/encoders.hpp"

namespace dp {

namespace {

// A fresh record for a CDB of `length` bytes with the unit in byte 1.
scsi_command& start_command(scsi_handle& h, uint8_t opcode, int length, int flags) {
    scsi_command& c = h.command;
    // The whole record is reset so that no CDB byte, data pointer or status of the last command
    // survives into this one.
    c = scsi_command{};
    c.cdb_length = length;
    c.cdb[0] = opcode;
    // A negative unit, meaning none was chosen, is sent as 0. Unit 3 becomes 0x60.
    c.cdb[1] = static_cast<uint8_t>((h.lun < 0 ? 0 : h.lun & 7) << 5);
    c.flags = flags | (h.silent > 0 ? SCSI_FLAG_SILENT : 0);
    c.sense_length = SCSI_SENSE_WANTED;
    c.timeout = h.timeout;
    return c;
}

}  // namespace

void prepare_test_unit_ready(scsi_handle& h) {
    start_command(h, SCSI_OP_TEST_UNIT_READY, 6, SCSI_FLAG_DISCONNECT);
    h.command_name = "test unit ready";
}

void prepare_read_capacity(scsi_handle& h) {
    memset(h.capacity, 0, sizeof h.capacity);
    scsi_command& c =
        start_command(h, SCSI_OP_READ_CAPACITY, 10, SCSI_FLAG_TO_HOST | SCSI_FLAG_DISCONNECT);
    c.data = h.capacity;
    c.size = sizeof h.capacity;
    h.command_name = "read capacity";
}

void prepare_mode_sense10(scsi_handle& h, uint8_t* buffer, uint16_t length) {
    scsi_command& c =
        start_command(h, SCSI_OP_MODE_SENSE10, 10, SCSI_FLAG_TO_HOST | SCSI_FLAG_DISCONNECT);
    c.cdb[2] = 0x3F;              // page code: all pages, current values
    set_be16(c.cdb + 7, length);  // allocation length
    c.data = buffer;
    c.size = length;
    h.command_name = "mode sense (10)";
}

// Both limits are inclusive: 255 blocks ending the test at block 0x1FFFFF still use READ (6),
// while a count of 256 needs READ (10).
bool read_needs_10(bool use_read10, uint32_t block, uint32_t count) {
    return use_read10 || block > READ6_MAX_BLOCK || count > READ6_MAX_COUNT;
}

void prepare_read(scsi_handle& h, uint8_t* buffer, uint32_t block, uint32_t count) {
    const int flags = SCSI_FLAG_TO_HOST | SCSI_FLAG_DISCONNECT;
    scsi_command* c;
    if (read_needs_10(h.use_read10, block, count)) {
        c = &start_command(h, SCSI_OP_READ10, 10, flags);
        set_be32(c->cdb + 2, block);                         // logical block address
        set_be16(c->cdb + 7, static_cast<uint16_t>(count));  // transfer length
        h.command_name = "read (10)";
    } else {
        c = &start_command(h, SCSI_OP_READ6, 6, flags);
        // OR keeps the unit bits that start_command has put into the same byte. Block 0x012345 is
        // spread as 0x01, 0x23, 0x45 over bytes 1 to 3.
        c->cdb[1] |= static_cast<uint8_t>((block >> 16) & 0x1F);  // address, top 5 bits
        c->cdb[2] = static_cast<uint8_t>(block >> 8);
        c->cdb[3] = static_cast<uint8_t>(block);
        c->cdb[4] = static_cast<uint8_t>(count);  // transfer length
        h.command_name = "read (6)";
    }
    c->data = buffer;
    // Depends on h.block_size being known: 16 blocks of 2048 bytes give 32768.
    c->size = static_cast<int32_t>(count * h.block_size);
}

}  // namespace dp
