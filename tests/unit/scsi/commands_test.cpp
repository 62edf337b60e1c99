// Command blocks, the READ form rule, and running commands through a
// transport: timeouts, failure detection, printed texts, the unit wait.
#include "scsi/commands.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "scsi/drive.hpp"
#include "support/diagnostics.hpp"
#include "unit/scsi/fake_transport.hpp"

namespace dp {
namespace {

using test::canned_outcome;
using test::fake_transport;
using test::fixed_sense;
using bytes = std::vector<uint8_t>;

// Copies only the first cdb_length bytes, so comparing the result with an expected vector checks
// the length of the command as well as its bytes.
bytes cdb_of(const scsi_handle& h) {
    return bytes(h.command.cdb, h.command.cdb + h.command.cdb_length);
}

// Each row prepares one command and compares the finished block, flags and size. The lun sits in
// the top three bits of byte 1: lun 1 gives 0x20, lun 2 gives 0x40, lun 7 gives 0xE0. READ (6)
// shares that byte with the high five bits of the block number, so lun 2 and block 0x1ABCDE give
// 0x40 | 0x1A, followed by 0xBC and 0xDE.
TEST(CommandBlocks, HaveTheStandardBytes) {
    uint8_t buffer[64 * 2048];
    struct row {
        const char* what;
        // One signature for all rows, so commands without a data buffer ignore the second
        // argument. The lambdas capture nothing, which is what lets them convert to a plain
        // function pointer.
        void (*prepare)(scsi_handle&, uint8_t*);
        int lun, silent;
        bytes cdb;
        // The rows that read data expect 0x03 and the plain test unit ready 0x02; silencing adds
        // 0x04, which makes 0x06. The size is the expected transfer in bytes, 0 when there is
        // none.
        int flags, size;
    } rows[] = {
        {"test unit ready",
         [](scsi_handle& h, uint8_t*) { prepare_test_unit_ready(h); },
         0,
         0,
         {0x00, 0, 0, 0, 0, 0},
         0x02,
         0},
        {"test unit ready, silenced lun 1",
         [](scsi_handle& h, uint8_t*) { prepare_test_unit_ready(h); },
         1,
         1,
         {0x00, 0x20, 0, 0, 0, 0},
         0x06,
         0},
        {"read capacity, lun 7",
         [](scsi_handle& h, uint8_t*) { prepare_read_capacity(h); },
         7,
         0,
         {0x25, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x03,
         8},
        {"mode sense (10)",
         [](scsi_handle& h, uint8_t* b) { prepare_mode_sense10(h, b, 8); },
         0,
         0,
         {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 8, 0},
         0x03,
         8},
        {"read (6)",
         [](scsi_handle& h, uint8_t* b) { prepare_read(h, b, 0x1ABCDE, 255); },
         2,
         0,
         {0x08, 0x40 | 0x1A, 0xBC, 0xDE, 0xFF, 0},
         0x03,
         255 * 2048},
        {"read (10) for 256 blocks",
         [](scsi_handle& h, uint8_t* b) { prepare_read(h, b, 16, 256); },
         0,
         0,
         {0x28, 0, 0, 0, 0, 16, 0, 0x01, 0x00, 0},
         0x03,
         256 * 2048},
        {"read (10) at block 0x200000",
         [](scsi_handle& h, uint8_t* b) { prepare_read(h, b, 0x200000, 1); },
         1,
         0,
         {0x28, 0x20, 0, 0x20, 0, 0, 0, 0, 1, 0},
         0x03,
         2048},
        {"read (6) at the last block it reaches",
         [](scsi_handle& h, uint8_t* b) { prepare_read(h, b, 0x1FFFFF, 1); },
         0,
         0,
         {0x08, 0x1F, 0xFF, 0xFF, 0x01, 0},
         0x03,
         2048},
    };
    for (const row& r : rows) {
        // A new handle per row keeps one command's bytes from leaking into the next. The lun,
        // silent and block size are set before prepare runs because it works them into the
        // command.
        scsi_handle h;
        h.lun = r.lun;
        h.silent = r.silent;
        h.block_size = 2048;
        r.prepare(h, buffer);
        EXPECT_EQ(cdb_of(h), r.cdb) << r.what;
        EXPECT_EQ(h.command.flags, r.flags) << r.what;
        EXPECT_EQ(h.command.size, r.size) << r.what;
        EXPECT_EQ(h.command.sense_length, 18) << r.what;
        // Preparing gives every command here a timeout of 20, the same value that run_command
        // enforces as its minimum.
        EXPECT_EQ(h.command.timeout, 20) << r.what;
    }
}

// The six-byte form holds a block number of up to 0x1FFFFF and is used for at most 255 blocks. The
// rows sit on both sides of each limit: 255 against 256 blocks, and block 0x1FFFFF against
// 0x200000. The last row shows that use_read10 forces the longer form even for a read that would
// fit the short one.
TEST(CommandBlocks, ReadTenWhenAskedOrWhenSixCannotCarryIt) {
    struct row {
        bool use_read10;
        uint32_t block, count;
        bool ten;
    } rows[] = {
        {false, 0, 1, false},  {false, 0, 255, false},      {false, 0, 256, true},
        {false, 0, 300, true}, {false, 0x1FFFFF, 1, false}, {false, 0x200000, 1, true},
        {true, 0, 1, true},
    };
    for (const row& r : rows) {
        // The rule is checked alone first, then through prepare_read, so the two cannot drift
        // apart unnoticed.
        EXPECT_EQ(read_needs_10(r.use_read10, r.block, r.count), r.ten)
            << r.use_read10 << " " << r.block << " " << r.count;
        scsi_handle h;
        h.block_size = 512;
        h.use_read10 = r.use_read10;
        // Sized for the largest row, 300 blocks of 512 bytes; static keeps these 153600 bytes off
        // the stack.
        static uint8_t buffer[300 * 512];
        prepare_read(h, buffer, r.block, r.count);
        EXPECT_EQ(h.command.cdb[0], r.ten ? 0x28 : 0x08);
        EXPECT_EQ(h.command.size, int32_t(r.count * 512));
    }
}

// Runs `body` with the message stream captured; returns what was printed.
template <class F>
std::string captured(F body) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    FILE* saved = message_stream;
    message_stream = stream;
    body();
    message_stream = saved;
    // open_memstream brings text and size up to date only on a flush or close, so the stream must
    // be closed before the string is built from them.
    fclose(stream);
    std::string out(text, size);
    // The memory behind the stream belongs to the caller, and is released once it has been copied.
    free(text);
    return out;
}

// Gives every test its own handle wired to a fake transport, so changes to the handle or to queued
// outcomes end with the test. The handle owns the transport; fake is a borrowed pointer, valid
// only while h.transport keeps that object.
struct drive_fixture : ::testing::Test {
    scsi_handle h;
    fake_transport* fake = nullptr;
    void SetUp() override {
        auto t = std::make_unique<fake_transport>();
        // Taken before the move, since t is null afterwards.
        fake = t.get();
        h.transport = std::move(t);
        h.bus = 0;
        h.target = 6;
        h.lun = 0;
        h.fd = 3;
        h.block_size = 2048;
    }
};

using RunCommand = drive_fixture;

TEST_F(RunCommand, RaisesShortTimeoutsToTheMinimum) {
    for (int timeout : {0, 5, 19, 20, 90}) {
        prepare_test_unit_ready(h);
        // Set after preparing, which would otherwise put its own 20 back. Timeouts of 0, 5 and 19
        // become 20, while 20 and 90 stay; the raised value is written back into the command.
        h.command.timeout = timeout;
        EXPECT_EQ(run_command(h), 0);
        EXPECT_EQ(h.command.timeout, timeout < 20 ? 20 : timeout);
    }
}

// A bad status, a sense byte or an error class is enough by itself to make the result -1. A
// residue is only reported: the command still returns 0, with a negative residue printed as an
// overrun.
TEST_F(RunCommand, FailsOnClassErrnoStatusOrSenseAndPrintsUnlessSilent) {
    struct row {
        const char* what;
        canned_outcome outcome;
        bool silent;
        int result;
        const char* printed;  // a piece of what is printed; "" for nothing
    } rows[] = {
        {"good", {}, false, 0, ""},
        {"check condition",
         {.status = 2, .sense = fixed_sense(5, 0x24, 0)},
         false,
         -1,
         "test unit ready: scsi sendcmd: no error\nCDB: 00 00 00 00 00 00\nstatus: 0x2 (CHECK "
         "CONDITION)\nSense Bytes: 70 00 05 00 00 00 00 0A 00 00 00 00 24 00 00 00 00 00\nSense "
         "Key: 0x5 Illegal Request, Segment 0\nSense Code: 0x24 Qual 0x00 (Invalid field in cdb) "
         "Fru 0x0\nSense flags: Blk 0 (not valid) \ncmd finished after "},
        {"silenced check condition", {.status = 2, .sense = fixed_sense(5, 0x24, 0)}, true, -1, ""},
        {"busy status", {.status = 8}, false, -1, "status: 0x8 (BUSY)\n"},
        {"sense byte without status", {.sense = {0x70}}, false, -1, "status: 0x0 (GOOD STATUS)\n"},
        {"class set by the transport",
         {.error_class = 3},
         false,
         -1,
         "test unit ready: scsi sendcmd: cmd timeout after 0."},
        {"transport cannot send",
         {.result = -1, .send_errno = EIO},
         false,
         -1,
         "Input/output error. Cannot send SCSI cmd via ioctl\n"},
        {"a silenced command still warns when it cannot be sent",
         {.result = -1, .send_errno = EIO},
         true,
         -1,
         "Cannot send SCSI cmd via ioctl\n"},
        {"residue on a good command", {.resid = 8}, false, 0, "resid: 8\n"},
        {"overrun", {.resid = -4}, false, 0, "DMA overrun, resid: -4\n"},
    };
    for (const row& r : rows) {
        fake->outcomes = {r.outcome};
        h.silent = r.silent;
        // Neither 0 nor -1, so a result that was never assigned fails the check.
        int result = 99;
        std::string out = captured([&] {
            prepare_test_unit_ready(h);
            result = run_command(h);
        });
        EXPECT_EQ(result, r.result) << r.what;
        // Needs its own branch because searching for an empty string succeeds in any output;
        // silence has to be tested by equality.
        if (*r.printed == '\0')
            EXPECT_EQ(out, "") << r.what;
        else
            EXPECT_NE(out.find(r.printed), std::string::npos) << r.what << ":\n" << out;
    }
}

// The outcome sets only a result and an errno, so the class of 2 and the stored sys_errno must
// come from the handling of the failed send.
TEST_F(RunCommand, FailedSendTakesErrnoAndFatalClass) {
    fake->outcomes = {{.result = -1, .send_errno = ENXIO}};
    h.silent = 1;
    prepare_test_unit_ready(h);
    // Captured only to keep the warning, which silent does not suppress, out of the test output.
    captured([&] { EXPECT_EQ(run_command(h), -1); });
    EXPECT_EQ(h.command.sys_errno, ENXIO);
    EXPECT_EQ(h.command.error_class, 2);
}

// The exception to the warning that even silenced commands give: EIO on target 6 prints, EINVAL on
// target 8 prints nothing.
TEST_F(RunCommand, EinvalOfTargetsFromEightOnIsNotReported) {
    fake->outcomes = {{.result = -1, .send_errno = EINVAL}};
    h.target = 8;
    h.silent = 1;
    prepare_test_unit_ready(h);
    EXPECT_EQ(captured([&] { run_command(h); }), "");
}

using UnitWait = drive_fixture;

TEST_F(UnitWait, ReadyAtOnceOrAfterTheSecondQuietTry) {
    EXPECT_TRUE(wait_unit_ready(h, 60));
    EXPECT_EQ(fake->cdbs.size(), 1u);
    fake->cdbs.clear();
    // A single queued failure: the first try takes it, and the second finds the queue empty and
    // gets the default good outcome.
    fake->outcomes = {{.status = 2, .sense = fixed_sense(6, 0x29, 0)}};
    EXPECT_TRUE(wait_unit_ready(h, 60));
    EXPECT_EQ(fake->cdbs.size(), 2u);
    // 0x02 of a test unit ready plus 0x04 for silence, although the test never sets h.silent.
    EXPECT_EQ(fake->flags[0], 0x06);
}

TEST_F(UnitWait, EndsAtOnceWithoutUsableMediumOrTransport) {
    struct row {
        const char* what;
        canned_outcome outcome;
        const char* printed;
    } rows[] = {
        {"medium not present",
         {.status = 2, .sense = fixed_sense(2, 0x3A, 0)},
         "Sense Key: 0x2 Not Ready, Segment 0\nSense Code: 0x3A Qual 0x00 (Medium not present)"},
        {"incompatible medium",
         {.status = 2, .sense = fixed_sense(2, 0x30, 0)},
         "(Incompatible medium installed)"},
        {"medium error",
         {.status = 2, .sense = fixed_sense(3, 0x11, 0)},
         "Sense Key: 0x3 Medium Error"},
        {"lost connection",
         {.result = -1, .send_errno = EPIPE},
         "test unit ready: scsi sendcmd: fatal error\n"},
    };
    for (const row& r : rows) {
        fake->cdbs.clear();
        fake->outcomes.clear();
        // Answers every command once the queue is empty, so the quiet tries and the wait loop all
        // see the same failure.
        fake->otherwise = r.outcome;
        bool ready = true;
        std::string out = captured([&] { ready = wait_unit_ready(h, 60); });
        EXPECT_FALSE(ready) << r.what;
        // Two quiet tries, then one of the wait loop.
        EXPECT_EQ(fake->cdbs.size(), 3u) << r.what;
        EXPECT_NE(out.find(r.printed), std::string::npos) << r.what << ":\n" << out;
        EXPECT_NE(errno, 0) << r.what;
    }
}

// The sense data is the "medium not present" that ends the wait when the status is 2; with status
// 8 the wait goes on. Two busy answers use up the quiet tries, the third goes to the wait loop,
// and the fourth command succeeds.
TEST_F(UnitWait, BusyKeepsWaiting) {
    canned_outcome busy{.status = 8, .sense = fixed_sense(2, 0x3A, 0)};
    fake->outcomes = {busy, busy, busy, {}};
    EXPECT_TRUE(wait_unit_ready(h, 60));
    EXPECT_EQ(fake->cdbs.size(), 4u);
}

TEST_F(UnitWait, ReadFormFollowsTheModeSenseProbe) {
    // Two good outcomes, one for each command that choose_read_form sends; the second command is
    // the mode sense whose success selects the ten-byte read.
    fake->outcomes = {{}, {}};
    choose_read_form(h);
    EXPECT_TRUE(h.use_read10);
    ASSERT_EQ(fake->cdbs.size(), 2u);
    EXPECT_EQ(fake->cdbs[1][0], 0x5A);
    EXPECT_EQ(fake->flags[1], 0x07);

    fake->cdbs.clear();
    // Now the mode sense is refused. use_read10 is still true from the first half, so this also
    // shows that a failed probe clears it, and does so without printing.
    fake->outcomes = {{}, {.status = 2, .sense = fixed_sense(5, 0x20, 0)}};
    EXPECT_EQ(captured([&] { choose_read_form(h); }), "");
    EXPECT_FALSE(h.use_read10);
}

TEST_F(UnitWait, CapacityGivesTheBlockSizeAndReadsNeedIt) {
    h.block_size = 0;
    uint8_t buffer[2048];
    EXPECT_THROW(captured([&] { drive_read(h, buffer, 0, 1); }), program_exit);
    // Two big-endian 32-bit numbers: the last block, 0x1234, then the block size, 0x00000800 or
    // 2048.
    fake->outcomes = {{.data = {0, 0, 0x12, 0x34, 0, 0, 0x08, 0}}};
    EXPECT_EQ(read_capacity(h), 0);
    EXPECT_EQ(h.block_size, 2048u);
    EXPECT_EQ(drive_read(h, buffer, 0, 1), 0);
}

// In the first row the command itself succeeds and only the reported size is unusable; in the
// second the command fails. Both must end alike, with -1, EIO and a block size still 0.
TEST_F(UnitWait, ABlockSizeOf0OrAFailedCapacityFailsWithItsReason) {
    struct row {
        const char* what;
        canned_outcome outcome;
        const char* printed;
    } rows[] = {
        {"block size 0",
         {.data = {0, 0, 0x12, 0x34, 0, 0, 0, 0}},
         "The drive reported a block size of 0.\n"},
        {"check condition",
         {.status = 2, .sense = fixed_sense(2, 0x3A, 0)},
         "read capacity: scsi sendcmd: no error\nCDB: 25 00"},
    };
    for (const row& r : rows) {
        h.block_size = 0;
        fake->outcomes = {r.outcome};
        int result = 0;
        // Cleared so that an EIO left by the previous row cannot satisfy the check.
        errno = 0;
        std::string out = captured([&] { result = read_capacity(h); });
        EXPECT_EQ(result, -1) << r.what;
        EXPECT_EQ(errno, EIO) << r.what;
        EXPECT_EQ(h.block_size, 0u) << r.what;
        EXPECT_NE(out.find(r.printed), std::string::npos) << r.what << ":\n" << out;
    }
}

}  // namespace
}  // namespace dp
