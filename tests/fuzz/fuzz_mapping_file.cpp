// Fuzz target of the type/creator mapping-file reader and of the magic-file
// parser: the input is loaded as a mapping file (through a memory file) and
// parsed as a magic file; both are then used for lookups, the input also
// serving as the file matched against the magic entries.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "apple/type_mapping.hpp"
#include "fuzz_support.hpp"

namespace {

const fuzz::memory_file& mapping_file() {
    static const fuzz::memory_file file("afpmap");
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
        dp::type_mapping map;
        dp::set_default_mapping(map, "TEXT", "unix", 0);
        dp::read_mapping_file(map, file.path, 0);
        std::string text(reinterpret_cast<const char*>(data), size);
        map.magic_loaded = dp::parse_magic_text(text, map.magic);
        std::vector<uint8_t> copy = fuzz::exact_copy(data, 0, size);
        if (map.magic_loaded) dp::magic_match(map.magic, copy.data(), copy.size());
        for (const char* name : {"a.txt", "x", "archive.tar.gz", "README.HQX", ""}) {
            dp::type_creator tc = dp::lookup_type_creator(map, name, file.path);
            if (tc.type.size() > 4 || tc.creator.size() > 4) __builtin_trap();
        }
        map.order = dp::lookup_order::magic_first;
        dp::lookup_type_creator(map, "b.bin", file.path);
    });
    return 0;
}
