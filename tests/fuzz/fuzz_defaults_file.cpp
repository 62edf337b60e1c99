// Fuzz target of the start-up defaults file parser: the input is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "driver/defaults_file.hpp"
#include "fuzz_support.hpp"
#include "settings/settings.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // fmemopen needs a buffer of at least one byte
    std::vector<uint8_t> text = fuzz::exact_copy(data, 0, size);
    FILE* file = fmemopen(text.data(), text.size(), "r");
    if (!file) return 0;
    fuzz::run_guarded([&] {
        dp::settings opts;
        dp::apply_defaults_stream(file, "fuzz.rc", opts);
        // No value keeps the line end of its line.
        for (const std::string* v : {&opts.preparer, &opts.volume_id, &opts.hfs_creator})
            if (!v->empty() && v->back() == '\n') __builtin_trap();
    });
    fclose(file);
    return 0;
}
