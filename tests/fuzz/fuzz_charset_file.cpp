// Fuzz target of the character-set mapping-file loader. The loader takes a
// path, so the input goes into a memory file opened through /proc/self/fd;
// a set that loads is then used for conversion both ways.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "joliet/charset.hpp"

namespace {

struct memory_file {
    int fd = -1;
    std::string path;
};

memory_file& mapping_file() {
    static memory_file file = [] {
        memory_file f;
        f.fd = memfd_create("mapping", 0);
        if (f.fd < 0) std::abort();
        f.path = "/proc/self/fd/" + std::to_string(f.fd);
        return f;
    }();
    return file;
}

void put_input(const memory_file& file, const uint8_t* data, size_t size) {
    if (ftruncate(file.fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_messages();
    mapping_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const memory_file& file = mapping_file();
    put_input(file, data, size);
    fuzz::run_guarded([&] {
        dp::charset_registry registry;
        if (dp::load_charset_file(registry, file.path) != 0) return;
        dp::charset* loaded = dp::find_charset(registry, file.path);
        if (!loaded) __builtin_trap();  // registered, so it must be found
        dp::charset& plain = dp::default_charset(registry);
        for (unsigned c = 0; c < 256; ++c) {
            auto b = static_cast<unsigned char>(c);
            dp::convert_char(b, *loaded, plain);
            dp::convert_char(b, plain, *loaded);
        }
        // A second load of the same name is refused.
        if (dp::load_charset_file(registry, file.path) == 0) __builtin_trap();
    });
    return 0;
}
