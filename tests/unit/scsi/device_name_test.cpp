// Drive names split into transport device name and target, with every
// refusal text.
#include "scsi/device_name.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "scsi/drive.hpp"

namespace dp {
namespace {

// The same -2 shows up in the handle's bus, target and lun wherever a name gives no number for
// them.
constexpr int D = -2;  // left to the transport

// A comma is what turns the end of a name into numbers: "6" stays a device name, while "6," is
// target 6 with bus and lun 0. Two numbers are target and lun, so "1,2" gives 0,1,2; three start
// with the bus, and an empty place counts as 0, so "6,,1" gives 6,0,1. An "@" leaves bus and
// target open, with a lun allowed after it. REMOTE names keep their full text as the device,
// because the remote transport cuts host and server device out of it again. "REMOTEX" is an
// ordinary device name and loses its numbers.
TEST(DeviceName, SplitsEveryForm) {
    struct row {
        const char* name;
        const char* device;
        int bus, target, lun;
    } rows[] = {
        {"", "", D, D, D},
        {"0,6,0", "", 0, 6, 0},
        {"1,2", "", 0, 1, 2},
        {"6,", "", 0, 6, 0},
        {"6", "6", D, D, D},
        {"6,,1", "", 6, 0, 1},
        {"1,2,", "", 1, 2, 0},
        {"/dev/sg1:", "/dev/sg1:", D, D, D},
        {"/dev/sg1:0,1,0", "/dev/sg1", 0, 1, 0},
        {"dev=/dev/sg1", "dev=/dev/sg1", D, D, D},
        {"dev:x", "dev:x", D, D, D},
        {"dev:@", "dev", D, D, D},
        {"dev:@,3", "dev", D, D, 3},
        {"@,1", "", D, D, 1},
        {"REMOTE:host:1,2,0", "REMOTE:host:1,2,0", 1, 2, 0},
        {"REMOTE:drivesrv@host:0,6,0", "REMOTE:drivesrv@host:0,6,0", 0, 6, 0},
        {"REMOTE:host", "REMOTE:host", D, D, D},
        {"REMOTE:host:6", "REMOTE:host:6", D, D, D},
        {"REMOTE:host:srv:1,0", "REMOTE:host:srv:1,0", 0, 1, 0},
        {"REMOTE(opt):host:2,", "REMOTE(opt):host:2,", 0, 2, 0},
        {"REMOTEX:1,2", "REMOTEX", 0, 1, 2},
        // A "-" later in a name is no option.
        {"REMOTE:us-er@ho-st:0,6,0", "REMOTE:us-er@ho-st:0,6,0", 0, 6, 0},
        {"REMOTE:host:-srv:0,6,0", "REMOTE:host:-srv:0,6,0", 0, 6, 0},
    };
    for (const row& r : rows) {
        device_name d = parse_device_name(r.name);
        EXPECT_TRUE(d.ok) << r.name << ": " << d.error;
        EXPECT_FALSE(d.help) << r.name;
        EXPECT_EQ(d.device, r.device) << r.name;
        EXPECT_EQ(d.bus, r.bus) << r.name;
        EXPECT_EQ(d.target, r.target) << r.name;
        EXPECT_EQ(d.lun, r.lun) << r.name;
        // An empty warning tells a target that was given from one that was filled in by default,
        // since both leave ok set.
        EXPECT_EQ(d.warning, "") << r.name;
    }
}

// Both inputs are well over the limit, 302 and 308 characters, and both are cut to 255 without an
// error, so the caller gets no sign of the loss.
TEST(DeviceName, LongDeviceNamesAreCut) {
    std::string path = "/" + std::string(300, 'a');
    EXPECT_EQ(parse_device_name(path + ":").device.size(), 255u);
    EXPECT_EQ(parse_device_name("REMOTE:" + path).device.size(), 255u);
}

TEST(DeviceName, HelpOpensNothing) {
    for (const char* name : {"HELP", "help"}) {
        device_name d = parse_device_name(name);
        EXPECT_TRUE(d.ok && d.help) << name;
    }
}

// A comma announces a target, but here no digit follows, so 0,6,0 is used and the name is still
// accepted with a warning. One digit is enough to avoid this: "6," is taken as given.
TEST(DeviceName, ATargetWithoutNumbersFallsBackTo060) {
    for (const char* name : {",", ",,", "dev:,"}) {
        device_name d = parse_device_name(name);
        EXPECT_TRUE(d.ok) << name;
        EXPECT_EQ(d.warning, "WARNING: device not valid, trying to use default target...") << name;
        EXPECT_EQ(d.bus, 0) << name;
        EXPECT_EQ(d.target, 6) << name;
        EXPECT_EQ(d.lun, 0) << name;
    }
}

// The text names the part where reading stopped: bad characters before the first comma blame bus
// or target, after it target or lun, and after the second one the lun. Negative numbers are read
// without complaint and refused afterwards by value, so their text shows the places already filled
// in: "-4," is reported as (0,-4,0).
TEST(DeviceName, RefusesMalformedTargetsWithEinval) {
    struct row {
        const char* name;
        const char* error;
    } rows[] = {
        {"6x,0", "Invalid bus or target specifier in '6x,0'"},
        {"dev:6;1,2", "Invalid bus or target specifier in 'dev:6;1,2'"},
        {"1,2x", "Invalid target or lun specifier in '1,2x'"},
        {"1,x", "Invalid target or lun specifier in '1,x'"},
        {"1,2,3x", "Invalid lun specifier in '1,2,3x'"},
        {"1,2,3,4", "Invalid lun specifier in '1,2,3,4'"},
        {"REMOTE:h:0,6,0z", "Invalid lun specifier in 'REMOTE:h:0,6,0z'"},
        {"dev:@,1x", "Invalid lun specifier '1x'"},
        {"dev:@,", "Invalid lun specifier ''"},
        {"-1,2,3", "Invalid value for bus, target or lun (-1,2,3)"},
        {"-4,", "Invalid value for bus, target or lun (0,-4,0)"},
        {"2,-1", "Invalid value for bus, target or lun (0,2,-1)"},
        // The remote shell would take these for options.
        {"REMOTE:-oProxyCommand=id:0,6,0",
         "Remote host name '-oProxyCommand=id' in 'REMOTE:-oProxyCommand=id:0,6,0' begins with "
         "\"-\""},
        {"REMOTE:-oProxyCommand=id",
         "Remote host name '-oProxyCommand=id' in "
         "'REMOTE:-oProxyCommand=id' begins with \"-\""},
        {"REMOTE:-l@host:0,6,0",
         "Remote user name '-l' in 'REMOTE:-l@host:0,6,0' begins with \"-\""},
        {"REMOTE:user@-x:0,6,0",
         "Remote host name '-x' in 'REMOTE:user@-x:0,6,0' begins with \"-\""},
        {"REMOTE(opt):-x:0,6,0",
         "Remote host name '-x' in 'REMOTE(opt):-x:0,6,0' begins with \"-\""},
    };
    for (const row& r : rows) {
        device_name d = parse_device_name(r.name);
        EXPECT_FALSE(d.ok) << r.name;
        EXPECT_EQ(d.error, r.error) << r.name;
        // Opening the name fails the same way, with EINVAL.
        scsi_handle h;
        // Cleared so that the EINVAL below can only come from this open.
        errno = 0;
        EXPECT_FALSE(open_drive(h, r.name)) << r.name;
        EXPECT_EQ(errno, EINVAL) << r.name;
        EXPECT_STREQ(h.error_text, r.error) << r.name;
    }
}

}  // namespace
}  // namespace dp
