// The local transport: SCSI commands through Linux SG_IO.
//
// Device names it takes (the text before the target, see device_name.hpp):
//   ""                    the drive at bus,target,lun, where the bus is the
//                         SCSI host number and the channel is 0 (as in
//                         /sys/class/scsi_generic/sgN/device -> H:0:T:L);
//                         without a target, the first CD/DVD drive
//   "/dev/sg1", "/dev/sr0"   that device (write "/dev/sg1:" on the command
//                         line, since a bare device path is read as an
//                         image file); a target given with it must match
//   "dev=/dev/sg1"        the same
// Only CD/DVD and WORM drives are used; any other path is refused before
// it is opened.
#pragma once

#include <memory>

#include "scsi/scsi_handle.hpp"

namespace dp {

std::unique_ptr<scsi_transport> make_sg_transport();

}  // namespace dp
