// Message forms and the program-exit exception.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace dp {

// Code of every failure without a system cause; exits with status 255.
constexpr int GENERIC_FAILURE = -1;

// Raised to end the run: fatal errors, usage errors, -help, -version,
// -print-size. main() turns it into the exit status.
struct program_exit {
    int status;
};

// The prefix of prefixed messages (argv[0] as given; "?" when unknown).
extern std::string program_name;
// Where messages go; standard error until -log-file reopens it.
extern FILE* message_stream;

// The formatter: POSIX printf conversions plus %r / %R, which take a format
// (const char*) and a pointer to a va_list and format them in place. A null
// "%s" argument prints "(NULL POINTER)".
std::string format_string(const char* format, ...);
std::string format_string_v(const char* format, va_list args);

// The system's text for an error number, without disturbing errno; "Error %d"
// when the system does not know the code.
std::string system_error_text(int code);

void plain_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
int warn_code(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
int warn_sys(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_code(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void fatal_sys(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Hands buffered messages to the message stream. A message that could not
// be written (now or by an earlier write to the stream) ends the program
// abnormally, as a failed message write always does.
void flush_messages();

// Shorthands for the forms the rest of the program names.
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dp
