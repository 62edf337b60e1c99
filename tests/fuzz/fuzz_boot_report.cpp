// Fuzz target of -report-boot's reading of an image: the input is a whole
// image, in an exact-size copy so that a read past the image is a read past
// a heap block. The analysis never stops the run: a fatal message would be
// a fault here, and so is a file to extract that does not lie in the image
// and a line of the report that is none of its kinds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boot/boot_report.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image = fuzz::exact_copy(data, 0, size);
    dp::boot_report report = dp::analyse_boot_image(image.data(), image.size());
    std::vector<std::string> names;
    for (const dp::report_file& f : report.files) {
        if (f.offset > image.size() || f.length > image.size() - f.offset) __builtin_trap();
        fuzz::touch(image.data() + f.offset, static_cast<size_t>(f.length));
        names.push_back(f.stem);
    }
    // Every line is one of the report's kinds: no name read from the
    // image breaks a line.
    std::string text = dp::format_boot_report(report, names);
    static const char* const kinds[] = {"option: ", "file: ", "firmware: ", "note: ", "damage: "};
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) __builtin_trap();
        bool known = false;
        for (const char* kind : kinds) known = known || text.compare(at, strlen(kind), kind) == 0;
        if (!known) __builtin_trap();
        at = end + 1;
    }
    return 0;
}
