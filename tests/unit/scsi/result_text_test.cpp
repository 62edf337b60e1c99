// Result texts of failed commands from canned status and sense bytes.
#include "scsi/result_text.hpp"

#include <gtest/gtest.h>

#include "scsi/commands.hpp"
#include "scsi/sense_names.hpp"

namespace dp {
namespace {

using bytes = std::vector<uint8_t>;

// In the fixed format the top bit of byte 0 marks the block number as valid and 0x71 below it
// means deferred, so 0xF1 is both. Byte 2 carries flags above the key: 0xE3 is 0x80 file mark,
// 0x40 end of medium, 0x20 illegal length and key 3. Bytes 3 to 6 are the block, 0x1234 being
// 4660. Code and qualifier are bytes 12 and 13; a qualifier without an entry falls back to the
// text of its code with a remark.
TEST(SenseText, DecodesEachFormat) {
    struct row {
        const char* what;
        // Bytes 15 to 17 count only with 0x80 set in byte 15, which 0x4B lacks. The key decides
        // their meaning. For Not Ready, 0x8000 of 65536 is 50%. For Illegal Request, 0xCB is 0x40
        // for the command part, 0x08 for a valid bit pointer and 3 as that pointer, followed by
        // the field number; 0x01 0x00 is field 256. For Recovered Error, they hold the retry
        // count.
        bytes sense;
        // The old format has no key, so -1 is printed as 0xFFFFFFFF with an empty name. Its code
        // is byte 0 without the top bit, and the block is the low five bits of byte 1 and the next
        // two bytes: 0x21 0x02 0x03 gives 0x010203, or 66051. The descriptor format keeps key,
        // code and qualifier in bytes 1 to 3.
        const char* text;
    } rows[] = {
        {"fixed, medium not present",
         {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00, 0, 0, 0, 0},
         "Sense Key: 0x2 Not Ready, Segment 0\n"
         "Sense Code: 0x3A Qual 0x00 (Medium not present) Fru 0x0\n"
         "Sense flags: Blk 0 (not valid) \n"},
        {"deferred, with block, segment, fru and flags",
         {0xF1, 3, 0xE3, 0, 0, 0x12, 0x34, 10, 0, 0, 0, 0, 0x11, 0x00, 0x5, 0, 0, 0},
         "Sense Key: 0x3 Medium Error, deferred error, Segment 3\n"
         "Sense Code: 0x11 Qual 0x00 (Unrecovered read error) Fru 0x5\n"
         "Sense flags: Blk 4660 (valid) file mark detected end of medium illegal block length \n"},
        {"progress of a unit becoming ready",
         {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x01, 0, 0x80, 0x80, 0x00},
         "Sense Key: 0x2 Not Ready, Segment 0\n"
         "Sense Code: 0x04 Qual 0x01 (Logical unit is in process of becoming ready) Fru 0x0\n"
         "Sense flags: Blk 0 (not valid) operation 50% done\n"},
        {"field pointer into the command",
         {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0xCB, 0x00, 0x02},
         "Sense Key: 0x5 Illegal Request, Segment 0\n"
         "Sense Code: 0x24 Qual 0x00 (Invalid field in cdb) Fru 0x0\n"
         "Sense flags: Blk 0 (not valid) error refers to command part, bit ptr 3 (valid) field "
         "ptr 2\n"},
        {"field pointer into the data",
         {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x26, 0x00, 0, 0x80, 0x01, 0x00},
         "Sense Key: 0x5 Illegal Request, Segment 0\n"
         "Sense Code: 0x26 Qual 0x00 (Invalid field in parameter list) Fru 0x0\n"
         "Sense flags: Blk 0 (not valid) error refers to data part, bit ptr 0 (not valid) field "
         "ptr 256\n"},
        {"retry count of a recovered error",
         {0x70, 0, 0x01, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x17, 0x01, 0, 0x80, 0x00, 0x07},
         "Sense Key: 0x1 Recovered Error, Segment 0\n"
         "Sense Code: 0x17 Qual 0x01 (Recovered data with retries) Fru 0x0\n"
         "Sense flags: Blk 0 (not valid) actual retry count 7\n"},
        {"specific bytes not valid",
         {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0x4B, 0x00, 0x02},
         "Sense Key: 0x5 Illegal Request, Segment 0\n"
         "Sense Code: 0x24 Qual 0x00 (Invalid field in cdb) Fru 0x0\n"
         "Sense flags: Blk 0 (not valid) \n"},
        {"qualifier without an entry",
         {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x77, 0, 0, 0, 0},
         "Sense Key: 0x2 Not Ready, Segment 0\n"
         "Sense Code: 0x3A Qual 0x77 (Medium not present) [No matching qualifier] Fru 0x0\n"
         "Sense flags: Blk 0 (not valid) \n"},
        {"old format",
         {0x84, 0x21, 0x02, 0x03},
         "Sense Key: 0xFFFFFFFF [], Segment 0\n"
         "Sense Code: 0x04 Qual 0x00 (Logical unit not ready, cause not reportable) Fru 0x0\n"
         "Sense flags: Blk 66051 (valid) \n"},
        {"descriptor format",
         {0x72, 0x02, 0x3A, 0x01, 0, 0, 0, 0},
         "Sense Key: 0x2 Not Ready, Segment 0\n"
         "Sense Code: 0x3A Qual 0x01 (Medium not present - tray closed) Fru 0x0\n"
         "Sense flags: Blk 0 (not valid) \n"},
    };
    for (const row& r : rows)
        EXPECT_EQ(sense_text(r.sense.data(), int(r.sense.size())), r.text) << r.what;
}

// Where the text is built from the numbers themselves, the qualifier counts as matched although no
// table entry names it, so no remark about a missing qualifier is added. For code 0x40 the
// qualifier is the component number and appears in the text.
TEST(SenseText, CodesWithoutEntries) {
    struct row {
        uint8_t code, qualifier;
        const char* text;
        bool matched;
    } rows[] = {
        {0x40, 0x85, "Diagnostic failure on component [0x85]", true},
        {0x70, 0x12, "Decompression exception short algorithm id of 0x12", true},
        {0x90, 0x01, "vendor unique sense code 0x90", true},
        {0x7E, 0x00, "invalid sense code 0x7E", true},
        {0x29, 0x00, "Power on, reset, or bus device reset occurred", true},
    };
    for (const row& r : rows) {
        sense_code_text t = sense_code_lookup(r.code, r.qualifier);
        EXPECT_EQ(t.text, r.text) << int(r.code);
        EXPECT_EQ(t.qualifier_matched, r.matched) << int(r.code);
    }
}

// Classes 0 and 1 print the status line; the fatal and unknown classes leave it out, even with a
// status byte set. A status byte with its top bit set brings in the next one, so 0x80 0x81 0x01
// prints all three, while 0x08 stops after the first.
TEST(ResultText, NamesClassStatusAndCommand) {
    struct row {
        const char* what;
        int error_class;
        uint8_t status[3];
        // Null stands for a caller that named no command; a fixed text takes the name's place.
        const char* name;
        const char* text;
    } rows[] = {
        {"good",
         0,
         {0, 0, 0},
         "read capacity",
         "read capacity: scsi sendcmd: no error\nCDB: 25 00 00 00 00 00 00 00 00 00\n"
         "status: 0x0 (GOOD STATUS)\n"},
        {"retryable busy",
         1,
         {0x08, 0, 0},
         nullptr,
         "SCSI command name not set by caller: scsi sendcmd: retryable error\n"
         "CDB: 25 00 00 00 00 00 00 00 00 00\nstatus: 0x8 (BUSY)\n"},
        {"fatal shows no status",
         2,
         {0x02, 0, 0},
         "x",
         "x: scsi sendcmd: fatal error\nCDB: 25 00 00 00 00 00 00 00 00 00\n"},
        {"unknown class",
         9,
         {0, 0, 0},
         "x",
         "x: scsi sendcmd: error: 9\nCDB: 25 00 00 00 00 00 00 00 00 00\n"},
        {"reserved status",
         0,
         {0x28, 0, 0},
         "x",
         "x: scsi sendcmd: no error\nCDB: 25 00 00 00 00 00 00 00 00 00\nstatus: 0x28 "
         "(Reserved)\n"},
        {"more status bytes and host adapter error",
         0,
         {0x80, 0x81, 0x01},
         "x",
         "x: scsi sendcmd: no error\nCDB: 25 00 00 00 00 00 00 00 00 00\nstatus: 0x80 0x81 0x1 "
         "(GOOD STATUS host adapter detected error)\n"},
    };
    // The two arrays go together by index.
    const uint8_t names[] = {0x04, 0x10, 0x14, 0x18};
    const char* texts[] = {"CONDITION MET/GOOD", "INTERMEDIATE GOOD STATUS",
                           "INTERMEDIATE CONDITION MET/GOOD", "RESERVATION CONFLICT"};
    for (const row& r : rows) {
        scsi_handle h;
        prepare_read_capacity(h);
        // Set after the prepare call, because preparing a command gives it a name of its own, as
        // the timeout test relies on.
        h.command_name = r.name;
        h.command.error_class = r.error_class;
        for (int i = 0; i < 3; ++i) h.command.status[i] = r.status[i];
        EXPECT_EQ(command_result_text(h), r.text) << r.what;
    }
    // sizeof counts the entries here because each is a single byte.
    for (size_t i = 0; i < sizeof names; ++i) {
        scsi_handle h;
        prepare_test_unit_ready(h);
        h.command.status[0] = names[i];
        // The brackets are part of the search so that the whole name must match: "CONDITION
        // MET/GOOD" alone would also be found inside the INTERMEDIATE one.
        EXPECT_NE(command_result_text(h).find(std::string("(") + texts[i] + ")\n"),
                  std::string::npos)
            << texts[i];
    }
}

TEST(ResultText, TimeoutNamesElapsedAndLimit) {
    scsi_handle h;
    prepare_test_unit_ready(h);
    h.command.error_class = 3;
    h.command.timeout = 40;
    // The elapsed time is in milliseconds and the limit in seconds, so 40012 and 40 print as
    // "40.012 (40) s". Class 3 prints no status line.
    h.elapsed_ms = 40012;
    EXPECT_EQ(command_result_text(h),
              "test unit ready: scsi sendcmd: cmd timeout after 40.012 (40) s\n"
              "CDB: 00 00 00 00 00 00\n");
}

// The error class stays 0, as the command was carried out by the transport; it is the status 0x02
// that brings in the sense lines.
TEST(ResultText, CheckConditionAddsSense) {
    scsi_handle h;
    prepare_test_unit_ready(h);
    h.command.status[0] = 0x02;
    const uint8_t sense[18] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0, 0, 0, 0, 0};
    memcpy(h.command.sense, sense, sizeof sense);
    // The count has to be set along with the bytes, since it decides how many of them are dumped
    // and decoded.
    h.command.sense_count = sizeof sense;
    EXPECT_EQ(command_result_text(h),
              "test unit ready: scsi sendcmd: no error\nCDB: 00 00 00 00 00 00\n"
              "status: 0x2 (CHECK CONDITION)\n"
              "Sense Bytes: 70 00 06 00 00 00 00 0A 00 00 00 00 28 00 00 00 00 00\n"
              "Sense Key: 0x6 Unit Attention, Segment 0\n"
              "Sense Code: 0x28 Qual 0x00 (Not ready to ready change, medium may have changed) "
              "Fru 0x0\n"
              "Sense flags: Blk 0 (not valid) \n");
}

}  // namespace
}  // namespace dp
