// Fuzz target of the type/creator mapping-file reader and of the magic-file
// parser: the input is loaded as a mapping file (through a memory file) and
// parsed as a magic file; both are then used for lookups, the input also
// serving as the file matched against the magic entries.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "hfs/type_mapping.hpp"

namespace {

struct memory_file {
    int fd = -1;
    std::string path;
};

memory_file& mapping_file() {
    static memory_file file = [] {
        memory_file f;
        f.fd = memfd_create("afpmap", 0);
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
