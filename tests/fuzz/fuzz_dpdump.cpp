// Fuzz target of the structure dump: the input is a whole image, dumped
// with every part and every field and then listed (--list, which also
// walks the Rock Ridge tree), in an exact-size copy so that a read past the
// image is a read past a heap block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dpdump/dump.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image = fuzz::exact_copy(data, 0, size);
    for (bool list : {false, true}) {
        dpdump::dump_options options;
        options.list = list;
        if (list) options.parts = dpdump::PART_ISO | dpdump::PART_JOLIET;
        dpdump::dump_writer out(dpdump::image_view(image.data(), image.size()), options);
        fuzz::run_guarded([&] { dpdump::dump_image(out); });
    }
    return 0;
}
