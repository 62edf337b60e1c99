// Splitting a drive name (as given to -M) into the transport's device name
// and the target: bus, target and logical unit.
//
//   ""                      no target: the transport's default drive
//   "HELP", "help"          opens nothing
//   "b,t,l" "t,l" "t,"      a target; missing parts are 0
//   "dev:b,t,l"             a transport device name and a target
//   "dev:" "dev:x"          the whole text is the device name, no target
//   "dev:@" "dev:@,l"       the transport's default target (with unit l)
//   "REMOTE:[user@]host:b,t,l", "REMOTE(...):host:b,t,l"
//                           the remote transport; its device name is the
//                           whole text, the target follows the second ":"
#pragma once

#include <string>

namespace dp {

struct device_name {
    bool ok = true;      // false: `error` holds the text, errno EINVAL
    bool help = false;   // "HELP": nothing is opened
    std::string device;  // the transport's device name ("" for none)
    int bus = -2;        // -2: left to the transport
    int target = -2;
    int lun = -2;
    // A target part without numbers falls back to 0,6,0 with this warning.
    std::string warning;
    std::string error;
};

device_name parse_device_name(const std::string& name);

}  // namespace dp
