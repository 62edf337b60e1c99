// Fuzz target of the character-set mapping-file loader. The loader takes a
// path, so the input goes into a memory file opened through /proc/self/fd;
// a set that loads is then used for conversion both ways.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "charset/charset.hpp"
#include "fuzz_support.hpp"

namespace {

const fuzz::memory_file& mapping_file() {
    static const fuzz::memory_file file("mapping");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_messages();
    mapping_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::memory_file& file = mapping_file();
    file.put(data, size);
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
