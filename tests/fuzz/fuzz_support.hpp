// What every fuzz target shares: quiet messages, a fatal message taken as a
// clean outcome, and exact-size copies of parts of the input so that a read
// past the part given to a parser is a read past a heap block.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/diagnostics.hpp"

namespace fuzz {

// Sends the program's messages to /dev/null for the whole run.
inline void quiet_messages() {
    static FILE* null_stream = std::fopen("/dev/null", "w");
    if (!null_stream) std::abort();
    dp::message_stream = null_stream;
    dp::program_name = "fuzz";
}

// Runs `step`; a fatal message (dp::program_exit) is an accepted end.
template <typename F>
void run_guarded(F&& step) {
    try {
        step();
    } catch (const dp::program_exit&) {
    }
}

// `count` bytes of `data` from `offset` (both already checked by the
// caller) in a block of exactly that size.
inline std::vector<uint8_t> exact_copy(const uint8_t* data, size_t offset, size_t count) {
    return std::vector<uint8_t>(data + offset, data + offset + count);
}

// Reads every byte of a range, so that a view the parser handed back which
// reaches outside its buffer shows up under AddressSanitizer.
inline void touch(const uint8_t* p, size_t n) {
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < n; ++i) sink = sink ^ p[i];
    (void)sink;
}

// A file in memory that parsers taking a path can open through
// /proc/self/fd; each input replaces its contents.
struct memory_file {
    int fd = -1;
    std::string path;

    explicit memory_file(const char* name) : fd(memfd_create(name, 0)) {
        if (fd < 0) std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void put(const uint8_t* data, size_t size) const {
        if (ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
};

}  // namespace fuzz
