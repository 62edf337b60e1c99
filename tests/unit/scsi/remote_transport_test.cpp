// The client side of the line protocol, against canned replies written
// beforehand into the other end of a socket pair.
#include "scsi/remote_transport.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "scsi/commands.hpp"
#include "scsi/drive.hpp"

namespace dp {
namespace {

// The transport gets one end of the pair and the test keeps the other. Replies can be written
// before the request is made because the socket holds them, so most tests need no second thread.
struct Remote : ::testing::Test {
    int server = -1;
    scsi_handle h;
    // The wait for each read of the connection; 0: the transport's own.
    int wait_ms = 0;
    // Some tests call this again themselves to start a row on a fresh connection, since a broken
    // one stays unusable.
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        server = pair[1];
        // The wait is handed over here, so a test that wants another one must set wait_ms before
        // SetUp runs.
        h.transport = make_remote_transport_on(pair[0], wait_ms);
        // -2 means no target chosen yet; a successful open replaces all three with the numbers of
        // the server's reply.
        h.bus = h.target = h.lun = -2;
    }
    void TearDown() override {
        h.transport.reset();
        if (server >= 0) close(server);
    }
    void reply(const std::string& bytes) {
        ASSERT_EQ(write(server, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Everything the client has sent so far.
    std::string sent() {
        std::string all;
        char buffer[8192];
        for (;;) {
            // Without MSG_DONTWAIT the loop would hang once the socket is empty. Bytes are taken
            // out as they are read, so a later call returns just what was sent since.
            ssize_t n = recv(server, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            all.append(buffer, size_t(n));
        }
        return all;
    }
    void open_at(const char* name, int bus, int target, int lun) {
        // The reply to an open is a status line, then bus, one more number, target and lun, a line
        // each.
        reply("A0\n" + std::to_string(bus) + "\n0\n" + std::to_string(target) + "\n" +
              std::to_string(lun) + "\n");
        ASSERT_EQ(h.transport->open(h, name), 1);
        // Throws away the open request, so the test's next sent() starts with its own requests.
        sent();
    }
};

// The server gets what follows the host, without user or host name; with nothing there it gets an
// empty name, "O". The numbers in the reply win over those in the name: 1,2,0 is asked for and
// 3,4,1 ends up in the handle.
TEST_F(Remote, OpenSendsTheServersDeviceNameAndTakesItsTarget) {
    struct row {
        const char* name;
        const char* request;
    } rows[] = {
        {"REMOTE:host:1,2,0", "O1,2,0\n"},
        {"REMOTE:drivesrv@host:1,2,0", "O1,2,0\n"},
        {"REMOTE:host", "O\n"},
        {"REMOTE:host:srv:0,6,0", "Osrv:0,6,0\n"},
    };
    for (const row& r : rows) {
        reply("A0\n3\n0\n4\n1\n");
        EXPECT_EQ(h.transport->open(h, r.name), 1) << r.name;
        EXPECT_EQ(sent(), r.request) << r.name;
        EXPECT_EQ(h.bus, 3);
        EXPECT_EQ(h.target, 4);
        EXPECT_EQ(h.lun, 1);
    }
}

// No replies are prepared, because these names must be refused before a request goes out. Bus and
// target 16 and lun 8 are already too large.
TEST_F(Remote, OpenRefusesBadNamesAndTargets) {
    struct row {
        const char* name;
        int bus, target, lun;
        const char* error;
    } rows[] = {
        {"REMOTE", 0, 6, 0, "Illegal remote device syntax"},
        {"REMOTEhost", 0, 6, 0, "Illegal remote device syntax"},
        {"REMOTE:h:16,0,0", 16, 0, 0, "Illegal value for busno, target or lun '16,0,0'"},
        {"REMOTE:h:0,16,0", 0, 16, 0, "Illegal value for busno, target or lun '0,16,0'"},
        {"REMOTE:h:0,0,8", 0, 0, 8, "Illegal value for busno, target or lun '0,0,8'"},
    };
    for (const row& r : rows) {
        h.bus = r.bus;
        h.target = r.target;
        h.lun = r.lun;
        errno = 0;
        EXPECT_EQ(h.transport->open(h, r.name), -1) << r.name;
        EXPECT_EQ(errno, EINVAL) << r.name;
        EXPECT_STREQ(h.error_text, r.error) << r.name;
    }
    // Checked once after the loop, which covers all rows, as nothing has emptied the socket in
    // between.
    EXPECT_EQ(sent(), "");
}

// An error reply is "E" with the errno, a message line, the length of the text and then the text
// itself without a newline. Only the counted text, "abc", reaches the handle. Open returns 0 here,
// not the -1 of a lost connection or a refused name.
TEST_F(Remote, ErrorReplyLeavesItsTextAndErrno) {
    reply("E5\nthe message line\n3\nabc");
    errno = 0;
    EXPECT_EQ(h.transport->open(h, "REMOTE:host:1,2,0"), 0);
    EXPECT_EQ(errno, 5);
    EXPECT_STREQ(h.error_text, "abc");
    // The connection stays: the next request is answered.
    reply("A63488\n");
    EXPECT_EQ(h.transport->max_transfer(h, 65536), 63488);
    EXPECT_EQ(sent(), "O1,2,0\nD65536\n");
}

// The text keeps SCSI_ERROR_TEXT_SIZE - 1 characters plus the terminating zero. The rest of the
// 5000 must still be read off the socket, or the next request would find x's where it expects
// "A10".
TEST_F(Remote, ErrorTextIsCutAtTheBufferSize) {
    std::string text(5000, 'x');
    reply("E7\nm\n5000\n" + text + "A10\n");
    EXPECT_EQ(h.transport->open(h, "REMOTE:host:0,0,0"), 0);
    EXPECT_EQ(std::string(h.error_text).size(), SCSI_ERROR_TEXT_SIZE - 1);
    EXPECT_EQ(h.transport->max_transfer(h, 20), 10);
}

// Each row leaves the client unable to go on: a line over the limit of 80 characters, a status
// letter it does not know, an F status, which ends the connection although it is laid out like an
// E reply, and a stream that ends.
TEST_F(Remote, BrokenRepliesEndTheConnection) {
    struct row {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"line of 81 characters", "A" + std::string(80, '1') + "\n"},
        {"unknown status", "X1\n"},
        {"F status", "F5\nm\n0\n"},
        {"end of stream", ""},
    };
    for (const row& r : rows) {
        SetUp();
        reply(r.bytes);
        // Closing just the writing half gives the client its end of stream while this end can
        // still receive, so sent() keeps working.
        if (r.bytes.empty()) shutdown(server, SHUT_WR);
        errno = 0;
        // The first result is not checked, only that errno was set; the -1 is required of the
        // following call.
        h.transport->max_transfer(h, 100);
        EXPECT_NE(errno, 0) << r.what;
        // Nothing is sent over a lost connection.
        sent();
        EXPECT_EQ(h.transport->max_transfer(h, 100), -1) << r.what;
        EXPECT_EQ(sent(), "") << r.what;
        TearDown();
    }
}

TEST_F(Remote, ALineOfEightyCharactersIsFine) {
    // "A", 78 zeros and "7" make exactly 80 characters, the longest line taken. The leading zeros
    // do not change the value.
    reply("A" + std::string(78, '0') + "7\n");
    EXPECT_EQ(h.transport->max_transfer(h, 100), 7);
}

// The request starts with the buffer size, ends its number lines with the timeout and goes on with
// the raw CDB, no newline after it. The reply gives the byte count, error class, one more number,
// SCSI status and sense count, then the sense bytes, then the data.
TEST_F(Remote, SendCarriesTheCommandAndTakesStatusSenseAndData) {
    open_at("REMOTE:host:0,6,0", 0, 6, 0);
    reply("A1\n");
    set_drive_target(h, 0, 6, 0);
    EXPECT_EQ(sent(), "T0\n0\n6\n0\n");
    EXPECT_EQ(h.fd, 1);

    h.block_size = 2048;
    std::vector<uint8_t> data(4096, 0xEE);
    prepare_read(h, data.data(), 16, 2);
    // 40 sense bytes (32 kept) and 5000 data bytes for a 4096-byte buffer.
    std::string sense(40, '\x11');
    std::string bytes(5000, 'd');
    reply("A5000\n1\n0\n2\n40\n" + sense + bytes + "A63488\n");
    EXPECT_EQ(h.transport->send(h), 0);
    std::string request = sent();
    // The CDB reads 2 blocks from block 16 (0x10). Its length of 6 is passed explicitly, because
    // the literal contains zero bytes that would end it early.
    EXPECT_EQ(request,
              std::string("S4096\n3\n6\n18\n20\n") + std::string("\x08\x00\x00\x10\x02\x00", 6));
    EXPECT_EQ(h.command.error_class, 1);
    EXPECT_EQ(h.command.status[0], 2);
    EXPECT_EQ(h.command.sense_count, 32);
    EXPECT_EQ(h.command.sense[31], 0x11);
    // The residual is the size asked for less the count announced, and goes negative, here to
    // -904, when the server has more than was wanted.
    EXPECT_EQ(h.command.resid, 4096 - 5000);
    EXPECT_EQ(data[4095], 'd');
    // The excess bytes were read away: the next reply is in step.
    EXPECT_EQ(h.transport->max_transfer(h, 63488), 63488);
}

// The order on the wire is number lines, CDB, data, with no separators between the last two. The
// server's count says how much it took, so 100 of 100 leaves a residual of 0.
TEST_F(Remote, DataOfASendingCommandFollowsTheBlock) {
    open_at("REMOTE:host:0,6,0", 0, 6, 0);
    h.fd = 1;
    for (size_t size : {size_t{100}, size_t{3000}}) {
        std::vector<uint8_t> data(size, 'w');
        // Starts from an empty command so that results of the previous size, such as the residual,
        // cannot pass the checks.
        h.command = scsi_command{};
        h.command.cdb_length = 6;
        h.command.cdb[0] = 0x0A;
        h.command.data = data.data();
        h.command.size = int32_t(size);
        h.command.timeout = 20;
        reply("A" + std::to_string(size) + "\n0\n0\n0\n0\n");
        EXPECT_EQ(h.transport->send(h), 0);
        std::string header = "S" + std::to_string(size) + "\n0\n6\n0\n20\n";
        EXPECT_EQ(sent(), header + std::string("\x0A\0\0\0\0\0", 6) + std::string(size, 'w'));
        EXPECT_EQ(h.command.resid, 0);
    }
}

// An fd of -1 means no target is set. The send itself returns 0, and the failure is found in the
// error class, 2 for fatal, so callers must look at both.
TEST_F(Remote, SendWithoutTargetIsFatalWithoutAWord) {
    open_at("REMOTE:host:0,6,0", 0, 6, 0);
    h.fd = -1;
    prepare_test_unit_ready(h);
    EXPECT_EQ(h.transport->send(h), 0);
    EXPECT_EQ(h.command.error_class, 2);
    EXPECT_EQ(sent(), "");
}

// No reply is waiting, so these answers have to come from the client alone; the empty sent() at
// the end confirms it.
TEST_F(Remote, DescriptorOnlyForTargetsInRange) {
    EXPECT_EQ(h.transport->descriptor(h, 0, 6, 0), -1);  // not open
    open_at("REMOTE:host:0,6,0", 0, 6, 0);
    EXPECT_EQ(h.transport->descriptor(h, 16, 0, 0), -1);
    EXPECT_EQ(h.transport->descriptor(h, 0, 0, 8), -1);
    EXPECT_EQ(sent(), "");
}

// Both calls talk to the server, M to ask for the buffer and F to free it, so each needs its own
// reply ready.
TEST_F(Remote, GetBufferGrowsTheSocketBuffersAndReleaseFreesIt) {
    reply("A63488\n");
    uint8_t* buffer = h.transport->get_buffer(h, 63488);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 4096, 0u);
    // Writing the last byte asked for shows that the memory really reaches that far.
    buffer[63487] = 1;
    EXPECT_EQ(sent(), "M63488\n");
    reply("A0\n");
    h.transport->release_buffer(h);
    EXPECT_EQ(sent(), "F\n");
    // A server that refuses the size makes the call return null.
    reply("E12\nno memory\n0\n");
    EXPECT_EQ(h.transport->get_buffer(h, 1 << 20), nullptr);
}

// Numbers too long for an int are held at its nearest end. The count of the last reply becomes
// -2147483648, and 2048 less that is 2147485696, again beyond int, so the residual is held to
// 2147483647 as well instead of wrapping round.
TEST_F(Remote, NumbersBeyondIntAreHeldToItsRange) {
    reply("A99999999999999999999999\n");
    EXPECT_EQ(h.transport->max_transfer(h, 1), 2147483647);
    reply("A99999999999999999999999\n");
    EXPECT_NE(h.transport->get_buffer(h, 4096), nullptr);
    open_at("REMOTE:host:0,6,0", 0, 6, 0);
    h.fd = 1;
    h.block_size = 2048;
    uint8_t data[2048];
    prepare_read(h, data, 0, 1);
    reply("A-99999999999999999999\n0\n0\n0\n0\n");
    EXPECT_EQ(h.transport->send(h), 0);
    EXPECT_EQ(h.command.resid, 2147483647);
}

TEST_F(Remote, CloseSaysGoodbyeOnlyWhenOpen) {
    open_at("REMOTE:host:0,6,0", 0, 6, 0);
    reply("A0\n");
    EXPECT_EQ(h.transport->close(h), 0);
    EXPECT_EQ(sent(), "C\n");
    // The server's end is still open here; the request fails because the client has closed its
    // own.
    EXPECT_EQ(h.transport->max_transfer(h, 1), -1);
}

// A server that goes silent: every read of the connection gives up after the
// wait, with the drive's name, ETIMEDOUT and the connection closed.
struct SilentServer : Remote {
    // Set in the constructor, which runs before the SetUp that hands the wait to the transport.
    SilentServer() { wait_ms = 100; }
};

// The rows stop the reply at successive points: before the status, inside a line, inside the error
// text (4 of 20 bytes), inside the number lines, halfway through the data and inside the sense
// bytes. The sense count of 2147483647 still fits an int, so it is accepted and the wait runs out
// for the missing bytes.
TEST_F(SilentServer, EveryReadOfAReplyGivesUp) {
    const char* no_reply = "No reply from the drive server of REMOTE:host:0,6,0 for 100 ms";
    struct row {
        const char* what;
        std::string bytes;
        bool in_send;  // the reply to a READ of 4096 bytes, else to "D"
    } rows[] = {
        {"nothing at all", "", false},
        {"a status line without its newline", "A63488", false},
        {"an error reply without its text", "E5\nrefused\n20\nsome", false},
        {"the lines after the status", "A4096\n0\n0\n", true},
        {"the data stops halfway", "A4096\n0\n0\n0\n0\n" + std::string(2048, 'd'), true},
        {"2147483647 sense bytes announced, 10 sent",
         "A0\n0\n0\n2\n2147483647\n" + std::string(10, 's'), true},
    };
    for (const row& r : rows) {
        SetUp();
        // The open gives the transport the name that the later texts quote.
        open_at("REMOTE:host:0,6,0", 0, 6, 0);
        h.fd = 1;
        reply(r.bytes);
        errno = 0;
        if (r.in_send) {
            h.block_size = 2048;
            std::vector<uint8_t> data(4096);
            prepare_read(h, data.data(), 16, 2);
            EXPECT_EQ(h.transport->send(h), -1) << r.what;
        } else {
            EXPECT_EQ(h.transport->max_transfer(h, 63488), -1) << r.what;
        }
        EXPECT_EQ(errno, ETIMEDOUT) << r.what;
        EXPECT_STREQ(h.error_text, no_reply) << r.what;
        // The connection is closed: the server sees its end.
        sent();
        char byte;
        // A result of 0 is the end of the stream. The requests were drained just before, since
        // leftover bytes would be returned here instead.
        EXPECT_EQ(read(server, &byte, 1), 0) << r.what;
        // What follows fails at once with the same reason.
        h.clear_error();
        errno = 0;
        EXPECT_EQ(h.transport->max_transfer(h, 63488), -1) << r.what;
        EXPECT_EQ(errno, ETIMEDOUT) << r.what;
        EXPECT_STREQ(h.error_text, no_reply) << r.what;
        TearDown();
    }
}

// The name in the text is the one passed to this open, user part included, even though the open
// never succeeded.
TEST_F(SilentServer, TheOpenGivesUpToo) {
    errno = 0;
    EXPECT_EQ(h.transport->open(h, "REMOTE:someone@host:1,2,0"), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_STREQ(h.error_text,
                 "No reply from the drive server of REMOTE:someone@host:1,2,0 for 100 ms");
}

// Here the write runs out of time, not the read, and the text says so in other words. 16 MiB are
// sent so that the client is still writing when the socket is full.
TEST_F(SilentServer, AServerThatTakesNoRequestGivesUpTheWrite) {
    open_at("REMOTE:host:0,6,0", 0, 6, 0);
    h.fd = 1;
    // More data than the socket holds, to a server that reads nothing.
    std::vector<uint8_t> data(16 << 20, 'w');
    h.command = scsi_command{};
    h.command.cdb_length = 6;
    h.command.cdb[0] = 0x0A;
    h.command.data = data.data();
    h.command.size = int32_t(data.size());
    h.command.timeout = 20;
    errno = 0;
    EXPECT_EQ(h.transport->send(h), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_STREQ(h.error_text,
                 "The drive server of REMOTE:host:0,6,0 took no request bytes for 100 ms");
}

// The wait is for each read: a reply that takes longer than the wait in all,
// but never pauses that long, is taken whole.
TEST_F(Remote, ASlowButSteadyReplyIsWaitedFor) {
    wait_ms = 500;
    // The fixture's own SetUp has already built a transport with the default wait, so a second one
    // is built with 500 ms.
    SetUp();
    // 47 bytes, one every 20 ms: about 0.9 s in all.
    std::string bytes = "A" + std::string(40, '0') + "63488\n";
    // The bytes must come while the client is blocked reading, hence the thread. Sending them
    // takes about twice the 500 ms wait, yet no single gap comes near it.
    std::thread writer([&] {
        for (char c : bytes) {
            ASSERT_EQ(write(server, &c, 1), 1);
            usleep(20000);
        }
    });
    EXPECT_EQ(h.transport->max_transfer(h, 65536), 63488);
    // Joined before the test ends, as the thread uses bytes and the server socket.
    writer.join();
}

// The variable is read at open, not when the transport is made: it is set after SetUp and still
// takes effect. The wait is given in seconds here, and the text shows it in that unit.
TEST_F(Remote, TheWaitComesFromTheEnvironment) {
    setenv("DRIVESRV_TIMEOUT", "1", 1);
    errno = 0;
    EXPECT_EQ(h.transport->open(h, "REMOTE:host:0,6,0"), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_STREQ(h.error_text, "No reply from the drive server of REMOTE:host:0,6,0 for 1 s");
    // Anything but plain digits from 1 to 86400 is refused, including the leading space that
    // strtol would skip, one more than the maximum and a number too large for any integer type.
    // The refusal comes before a request is sent.
    for (const char* value : {"0", "abc", "1.5", " 5", "-3", "86401", "99999999999999999999"}) {
        SetUp();
        setenv("DRIVESRV_TIMEOUT", value, 1);
        errno = 0;
        EXPECT_EQ(h.transport->open(h, "REMOTE:host:0,6,0"), -1) << value;
        EXPECT_EQ(errno, EINVAL) << value;
        EXPECT_EQ(std::string(h.error_text),
                  std::string("DRIVESRV_TIMEOUT must be a whole number of seconds from 1 to "
                              "86400, not '") +
                      value + "'")
            << value;
        EXPECT_EQ(sent(), "") << value;
        TearDown();
    }
    // The environment belongs to the whole process, so a value left behind would reach later
    // tests.
    unsetenv("DRIVESRV_TIMEOUT");
}

// A count says how many bytes follow. Holding it to the int range, as is done with other numbers,
// would lose the place in the stream, so the connection is ended with EPROTO. 2147483648 is the
// first value too large.
TEST_F(Remote, CountsBeyondIntEndTheConnectionWithTheirText) {
    struct row {
        const char* what;
        std::string bytes;
        bool in_send;
    } rows[] = {
        {"error text count", "E5\nrefused\n99999999999999999999\n", false},
        {"error text count just beyond int", "E5\nrefused\n2147483648\n", false},
        {"sense count", "A0\n0\n0\n2\n99999999999999999999\n", true},
    };
    for (const row& r : rows) {
        SetUp();
        open_at("REMOTE:host:0,6,0", 0, 6, 0);
        h.fd = 1;
        reply(r.bytes);
        errno = 0;
        if (r.in_send) {
            prepare_test_unit_ready(h);
            EXPECT_EQ(h.transport->send(h), -1) << r.what;
        } else {
            EXPECT_EQ(h.transport->max_transfer(h, 63488), -1) << r.what;
        }
        EXPECT_EQ(errno, EPROTO) << r.what;
        // Cuts out the last line, which holds the count. The search starts before the final
        // newline: "E5\nrefused\n2147483648\n" gives "2147483648\n", and pop_back drops the
        // newline.
        std::string count = r.bytes.substr(r.bytes.rfind('\n', r.bytes.size() - 2) + 1);
        count.pop_back();
        EXPECT_EQ(std::string(h.error_text),
                  "The drive server of REMOTE:host:0,6,0 sent a count out of range: " + count)
            << r.what;
        sent();
        EXPECT_EQ(h.transport->max_transfer(h, 100), -1) << r.what;
        EXPECT_EQ(sent(), "") << r.what;
        TearDown();
    }
}

// Conversions such as strtol set ERANGE on overflow; that must not leak out of a call that
// succeeds.
TEST_F(Remote, NumbersBeyondIntLeaveErrnoAlone) {
    reply("A99999999999999999999999\n");
    errno = 0;
    EXPECT_EQ(h.transport->max_transfer(h, 1), 2147483647);
    EXPECT_EQ(errno, 0);
}

TEST_F(Remote, ABufferSmallerThanAskedIsGivenBack) {
    open_at("REMOTE:host:0,6,0", 0, 6, 0);
    // Two replies are needed: one grants 100 bytes, the other answers the F with which the client
    // hands the short buffer back by itself.
    reply("A100\nA0\n");
    errno = 0;
    EXPECT_EQ(h.transport->get_buffer(h, 4096), nullptr);
    EXPECT_EQ(errno, EIO);
    EXPECT_STREQ(h.error_text,
                 "The drive server of REMOTE:host:0,6,0 granted a buffer of 100 bytes for 4096 "
                 "asked");
    EXPECT_EQ(sent(), "M4096\nF\n");
}

}  // namespace
}  // namespace dp
