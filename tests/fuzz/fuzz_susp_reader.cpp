// Fuzz target of the SUSP walk: the input is one System Use area, walked
// entry by entry, searched for the signatures the readers look up, and read
// for its Rock Ridge name.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "susp/susp_reader.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> area = fuzz::exact_copy(data, 0, size);
    fuzz::run_guarded([&] {
        size_t start = dp::susp_start(area.data(), area.size());
        if (start > area.size()) __builtin_trap();
        size_t covered = start;
        dp::nm_name name;
        dp::walk_susp_entries(area.data(), area.size(), [&](const dp::susp_entry_view& e) {
            // Each entry lies inside the area, right after the one before.
            if (e.offset != covered || e.length < 4 || e.offset + e.length > area.size())
                __builtin_trap();
            fuzz::touch(e.data, e.length);
            covered += e.length;
            name.add(e);
            return true;
        });
        // The name is made of the area's bytes: never longer than the area.
        if (name.name().size() > area.size()) __builtin_trap();
        if (name.whole() && !name.found()) __builtin_trap();
        for (const char* sig : {"SP", "RR", "NM", "SL", "CE", "ER", "ST", "ZZ"}) {
            const uint8_t* found = dp::find_susp_entry(area.data(), area.size(), sig);
            if (found) fuzz::touch(found, found[2]);
        }
    });
    return 0;
}
