/*
 * Checks the formatter and the messages built on it, comparing what is printed with exact text.
 * Formatting is tested on returned strings, while warnings and fatal errors are read back from a
 * capture that also fixes the program name in their prefix. Fatal calls end in a program_exit
 * exception, whose status the tests catch. Errno is set by hand before the calls that depend on
 * it. Failed writes abort the process, so they are tried in a child of the test.
 */
#include "support/diagnostics.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "test_support/captured_messages.hpp"

namespace {

// Captures messages under the name the program was started with.
struct captured_messages : dp::test::captured_messages {
    captured_messages() : dp::test::captured_messages("./discpress") {}
};

// The attribute needs this separate declaration because GCC does not accept it there on a
// definition.
std::string nested(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string nested(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // %r takes two arguments, a format and a pointer to its va_list, and puts the result in its
    // place. The text after it, here ">", must still come out.
    std::string s = dp::format_string("<%r>", format, &args);
    va_end(args);
    return s;
}

TEST(Formatter, ConversionsAndRecursion) {
    struct row {
        std::string got, want;
    };
    // volatile hides the null from the compiler, which could otherwise warn about it or act on it.
    const char* volatile null_text = nullptr;
    const row rows[] = {
        {dp::format_string("%6.2f%%", 12.3456), " 12.35%"},
        {dp::format_string("%-5s|%5s", "ab", "cd"), "ab   |   cd"},
        {dp::format_string("%#x %#o %#x", 255u, 8u, 0u), "0xff 010 0"},
        {dp::format_string("%*d|%-*d|", 4, 7, 3, 8), "   7|8  |"},
        {dp::format_string("%.0d|%lld|%lu", 0, -5LL, 42UL), "0|-5|42"},
        {dp::format_string("%s", null_text), "(NULL POINTER)"},
        {dp::format_string("%4d %5d %s", 23, 2048, "x"), "  23  2048 x"},
        {nested("a%sb%dc", "-", 9), "<a-b9c>"},
        {dp::format_string("%c%c", 'o', 'k'), "ok"},
    };
    // One result differs from C's printf: "%.0d" of 0 gives "0", where printf prints nothing.
    for (const row& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(Diagnostics, PrefixesAndStatuses) {
    captured_messages cap;
    EXPECT_EQ(dp::warn_code(dp::GENERIC_FAILURE, "careful %d\n", 3), dp::GENERIC_FAILURE);
    errno = ENOENT;
    // The errno found on entry is returned, printed before the message and still in place
    // afterwards.
    EXPECT_EQ(dp::warn_sys("cannot %s\n", "open"), ENOENT);
    EXPECT_EQ(errno, ENOENT);
    dp::plain_message("plain\n");
    std::string want = "./discpress: careful 3\n./discpress: " + std::string(strerror(ENOENT)) +
                       ". cannot open\nplain\n";
    EXPECT_EQ(cap.text(), want);
}

TEST(Diagnostics, FatalFormsEndWithStatus) {
    captured_messages cap;
    try {
        dp::fatal("bad\n");
        // Reached only if the fatal call returns.
        FAIL();
    } catch (const dp::program_exit& e) {
        EXPECT_EQ(e.status, 255);
    }
    errno = ENOENT;
    try {
        dp::fatal_sys("gone %s\n", "x");
        FAIL();
    } catch (const dp::program_exit& e) {
        // The status is the errno itself, and ENOENT is 2.
        EXPECT_EQ(e.status, 2);
    }
    // A system-error fatal without a system error must not report success.
    errno = 0;
    try {
        dp::fatal_sys("odd\n");
        FAIL();
    } catch (const dp::program_exit& e) {
        EXPECT_EQ(e.status, 255);
    }
    EXPECT_NE(cap.text().find("./discpress: bad\n"), std::string::npos);
}

TEST(Diagnostics, SystemErrorTextKeepsErrno) {
    // Another value than the one asked about, so a change by the lookup would show.
    errno = EACCES;
    EXPECT_EQ(dp::system_error_text(ENOENT), strerror(ENOENT));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(dp::system_error_text(987654), "Error 987654");
}

// A message that cannot be written (a full log device) ends the program
// abnormally: at once on an unbuffered stream, at the next flush on a
// buffered one.
TEST(DiagnosticsDeathTest, MessageThatCannotBeWrittenAborts) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable";
    // The body runs in a child process, so redirecting message_stream there leaves this one alone.
    // Its exit(0) makes the test fail, as a normal exit is no death.
    for (bool buffered : {false, true}) {
        EXPECT_DEATH(
            {
                FILE* full = fopen("/dev/full", "w");
                if (!buffered) setvbuf(full, nullptr, _IONBF, 0);
                dp::message_stream = full;
                dp::plain_message("a line of the log\n");
                if (buffered) dp::flush_messages();
                // Reached only when the failure went unnoticed.
                dp::message_stream = stderr;
                fputs("the failed write went unnoticed\n", stderr);
                exit(0);
            },
            "Condition not caught: file_write_err\\.")
            << (buffered ? "buffered" : "unbuffered");
    }
}

}  // namespace
