/*
 * Formats messages with its own printf-style engine, writes them to one shared stream and ends the
 * run after a fatal one. Message and string functions alike go through format_into, which fills a
 * sink backed by a stream or a string. Warnings and fatal messages pass through prefixed, which
 * puts the program name and, for codes from 0 up, the system's error text in front, nesting the
 * caller's format with the extra conversion %r. Fatal calls then flush the stream and throw
 * program_exit, which a caller up the stack has to catch.
 */
#include "support/diagnostics.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dp {

// Until other code sets this, prefixed messages begin with "?: ".
std::string program_name = "?";
// Read afresh for each message. flush_messages reaches only the current stream, so flush before
// pointing this at another one.
FILE* message_stream = stderr;

namespace {

// A message that cannot be written ends the program abnormally, with a note
// straight to file descriptor 2 that bypasses every buffer.
[[noreturn]] void message_write_failed() {
    static const char text[] = "Condition not caught: file_write_err.\n";
    ssize_t ignored = ::write(2, text, sizeof text - 1);
    (void)ignored;
    abort();
}

// Character sink of the formatter: a stream (through a 256-byte buffer that
// is handed over whenever it fills and at the end of the call), or a string.
struct sink {
    FILE* stream = nullptr;
    std::string* text = nullptr;
    char buffer[256];
    size_t used = 0;
    int count = 0;

    void put(const char* s, size_t n) {
        // Counted before the bytes leave the buffer, so %n and the returned count include text
        // that is still waiting here.
        count += static_cast<int>(n);
        if (text) {
            text->append(s, n);
            return;
        }
        while (n > 0) {
            size_t room = sizeof buffer - used;
            size_t take = n < room ? n : room;
            memcpy(buffer + used, s, take);
            used += take;
            s += take;
            n -= take;
            // A 300-byte piece put into an empty buffer sends 256 bytes here and leaves 44, so
            // whoever formats to a stream must call flush() at the end.
            if (used == sizeof buffer) flush();
        }
    }
    void flush() {
        if (stream && used > 0) {
            fwrite(buffer, 1, used, stream);
            // The stream's error flag stays set until it is cleared, so an earlier failed write
            // also ends the program here.
            if (ferror(stream)) message_write_failed();
        }
        used = 0;
    }
};

// A zero value prints "0" whatever the precision: the precision is dropped
// (and with it the zero padding it would have switched off).
std::string zero_spec(const std::string& spec) {
    size_t dot = spec.find('.');
    if (dot == std::string::npos) return spec;
    std::string out;
    for (size_t i = 0; i < dot; ++i)
        if (spec[i] != '0' || (i > 0 && spec[i - 1] >= '1' && spec[i - 1] <= '9')) out += spec[i];
    return out;
}

// Formats one conversion with the platform's printf, after the caller has
// fetched its argument.
template <typename T>
void put_conversion(sink& out, const std::string& spec, T value) {
    char small[128];
    int n = snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return;
    // The length excludes the terminator: 127 characters still fit, while 128 take the second pass
    // with an exactly sized string. A conversion that snprintf rejects adds nothing.
    if (static_cast<size_t>(n) < sizeof small) {
        out.put(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    snprintf(big.data(), big.size(), spec.c_str(), value);
    out.put(big.data(), static_cast<size_t>(n));
}

void format_into(sink& out, const char* format, va_list* args) {
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* start = p;
            while (*p && *p != '%') ++p;
            out.put(start, static_cast<size_t>(p - start));
            continue;
        }
        const char* start = p++;
        std::string spec = "%";
        // Flags.
        while (*p && strchr("-0+ #", *p)) spec += *p++;
        // Width.
        if (*p == '*') {
            // A negative argument is spelled out, so -8 gives "%-8", which printf reads as
            // left-justified with width 8.
            spec += std::to_string(va_arg(*args, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') spec += *p++;
        }
        // Precision.
        if (*p == '.') {
            spec += *p++;
            if (*p == '*') {
                int precision = va_arg(*args, int);
                spec += std::to_string(precision < 0 ? 0 : precision);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') spec += *p++;
            }
        }
        // Length letters.
        int length = 0;  // 0 int, 1 long, 2 long long / intmax, -1 short, -2 char
        // The test of *p is needed because strchr also finds the terminating NUL, and the loop
        // would run past the end of the format.
        while (*p && strchr("hljzt", *p)) {
            if (*p == 'h')
                length = length == -1 ? -2 : -1;
            else if (*p == 'l')
                length = length == 1 ? 2 : 1;
            else
                length = 2;
            ++p;
        }
        char conv = *p;
        // The format ended inside a conversion: "50%" prints as it stands. Stopping here keeps p
        // from stepping over the terminator.
        if (!conv) {
            out.put(start, static_cast<size_t>(p - start));
            break;
        }
        ++p;
        switch (conv) {
            case 'd':
            case 'i': {
                long long v = length >= 2   ? va_arg(*args, long long)
                              : length == 1 ? va_arg(*args, long)
                                            : va_arg(*args, int);
                // Short and char arguments arrive promoted to int, so they are fetched as int and
                // cut down here: 300 under %hhd becomes 44.
                if (length == -1) v = static_cast<short>(v);
                if (length == -2) v = static_cast<signed char>(v);
                // The zero test follows the narrowing. With "%05.3d" and 0 the spec becomes
                // "%5lld", which prints four spaces and "0".
                put_conversion(out, (v == 0 ? zero_spec(spec) : spec) + "lld", v);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                unsigned long long v = length >= 2   ? va_arg(*args, unsigned long long)
                                       : length == 1 ? va_arg(*args, unsigned long)
                                                     : va_arg(*args, unsigned);
                if (length == -1) v = static_cast<unsigned short>(v);
                if (length == -2) v = static_cast<unsigned char>(v);
                put_conversion(out, (v == 0 ? zero_spec(spec) : spec) + "ll" + conv, v);
                break;
            }
            case 'c': put_conversion(out, spec + 'c', va_arg(*args, int)); break;
            case 's': {
                const char* s = va_arg(*args, const char*);
                put_conversion(out, spec + 's', s ? s : "(NULL POINTER)");
                break;
            }
            case 'p': put_conversion(out, spec + 'p', va_arg(*args, void*)); break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': put_conversion(out, spec + conv, va_arg(*args, double)); break;
            // In a prefixed message this also counts the program name and error text, because %r
            // shares the outer sink.
            case 'n': *va_arg(*args, int*) = out.count; break;
            case 'r':
            case 'R': {
                const char* inner = va_arg(*args, const char*);
                va_list* inner_args = va_arg(*args, va_list*);
                // The nested format reads from a copy, so the list the caller passed by pointer
                // does not move on.
                va_list copy;
                va_copy(copy, *inner_args);
                format_into(out, inner ? inner : "(NULL POINTER)", &copy);
                va_end(copy);
                break;
            }
            case '%': out.put("%", 1); break;
            // An unknown conversion is printed as written and takes no argument for its letter.
            default: out.put(start, static_cast<size_t>(p - start)); break;
        }
    }
}

int format_stream(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    sink out;
    out.stream = stream;
    format_into(out, format, &args);
    out.flush();
    va_end(args);
    return out.count;
}

// Writes the prefixed form of a message: "%s: %r" for codes below 0,
// "%s: %s. %r" with the system's text otherwise.
void prefixed(int code, const char* format, va_list args) {
    // Where va_list is an array type, as on x86-64 Linux, a parameter of that type is really a
    // pointer. Only a local copy has an address that %r can read as a va_list*.
    va_list copy;
    va_copy(copy, args);
    if (code < 0) {
        format_stream(message_stream, "%s: %r", program_name.c_str(), format, &copy);
    } else {
        std::string text = system_error_text(code);
        format_stream(message_stream, "%s: %s. %r", program_name.c_str(), text.c_str(), format,
                      &copy);
    }
    va_end(copy);
}

[[noreturn]] void end_run(int code) {
    // Flushed before the throw, so the message is out before the stack unwinds. If flushing fails,
    // the program aborts and nothing is thrown.
    flush_messages();
    // A fatal error must never end with status 0, even when the caller's
    // errno was 0.
    int status = code & 0xff;
    // Only the low byte survives: 2 stays 2, while 0 and 256 both become 255.
    if (status == 0) status = 255;
    throw program_exit{status};
}

void format_to(FILE* stream, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    sink out;
    out.stream = stream;
    format_into(out, format, &copy);
    out.flush();
    va_end(copy);
}

}  // namespace

std::string format_string_v(const char* format, va_list args) {
    std::string text;
    va_list copy;
    // Working on a copy leaves the caller's list where it was, so the caller can use it again.
    va_copy(copy, args);
    sink out;
    out.text = &text;
    format_into(out, format, &copy);
    va_end(copy);
    return text;
}

std::string format_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_string_v(format, args);
    va_end(args);
    return text;
}

void flush_messages() {
    if (fflush(message_stream) != 0 || ferror(message_stream)) message_write_failed();
}

std::string system_error_text(int code) {
    // Looking up the text may change errno, so the caller's value is put back before returning.
    int saved = errno;
    errno = 0;
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string result;
    // Codes the system has no text for come out as "Error 9999", for example. The longest int
    // needs 18 bytes with its terminator, so it fits the fallback buffer.
    if (errno != 0 || text == nullptr || strncmp(text, "Unknown error", 13) == 0) {
        char fallback[20];
        snprintf(fallback, sizeof fallback, "Error %d", code);
        result = fallback;
    } else {
        result = text;
    }
    errno = saved;
    return result;
}

void plain_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_to(message_stream, format, args);
    va_end(args);
}

int warn_code(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    prefixed(code, format, args);
    va_end(args);
    return code;
}

int warn_sys(const char* format, ...) {
    // Taken first, because formatting and writing can overwrite errno. It is restored at the end,
    // so the caller can still test it after the warning.
    int code = errno;
    va_list args;
    va_start(args, format);
    prefixed(code, format, args);
    va_end(args);
    errno = code;
    return code;
}

void fatal_code(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    prefixed(code, format, args);
    va_end(args);
    end_run(code);
}

void fatal_sys(const char* format, ...) {
    int code = errno;
    va_list args;
    va_start(args, format);
    prefixed(code, format, args);
    va_end(args);
    // The saved errno also sets the exit status, so a failure with ENOENT (2) ends with 2. The
    // argument list is closed beforehand because end_run does not return.
    end_run(code);
}

void warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    prefixed(GENERIC_FAILURE, format, args);
    va_end(args);
}

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    prefixed(GENERIC_FAILURE, format, args);
    va_end(args);
    end_run(GENERIC_FAILURE);
}

}  // namespace dp
