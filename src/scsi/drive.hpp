// A drive as the previous-session reader uses it: opened by name through
// the transport the name selects, made ready, read in blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "scsi/scsi_handle.hpp"

namespace dp {

// Chooses the transport for a device name: the remote one for names that
// begin with "REMOTE", the local one otherwise.
std::unique_ptr<scsi_transport> select_transport(const std::string& device);

// Parses `name`, opens its transport and sets the target. False with errno
// set and the reason in h.error_text.
bool open_drive(scsi_handle& h, const std::string& name);

// Sets the target through the transport, which gives its descriptor.
void set_drive_target(scsi_handle& h, int bus, int target, int lun);

// Carries out h.command through the transport: 0, or -1 when the command
// failed (its text is printed unless the command was silent).
int run_command(scsi_handle& h);

int test_unit_ready(scsi_handle& h);
// Decides between READ (6) and READ (10): a drive that answers MODE SENSE
// (10) gets READ (10).
void choose_read_form(scsi_handle& h);
// Waits up to `attempts` seconds for the unit; a drive without a usable
// medium, a medium error or a transport failure ends the wait at once.
bool wait_unit_ready(scsi_handle& h, int attempts);
// READ CAPACITY: sets h.block_size; -1 with errno set when it failed or
// gave a block size of 0, after printing why.
int read_capacity(scsi_handle& h);
// READ of `count` blocks at `block` into `buffer`; "capacity_not_set" is
// fatal before the block size is known.
int drive_read(scsi_handle& h, uint8_t* buffer, uint32_t block, uint32_t count);

void close_drive(scsi_handle& h);

}  // namespace dp
