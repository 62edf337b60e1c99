// Fuzz target of the DVD-Video IFO reader: the input is one IFO file, read
// as the video manager and as a title set from an exact-size copy; a header
// that reads is then taken through the layout arithmetic with the input's
// own size as the IFO's sectors.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_support.hpp"
#include "udf/dvd_ifo.hpp"
#include "udf/dvd_layout.hpp"
#include "udf/dvd_order.hpp"

namespace {

dp::title_set_files files_of(size_t size, const std::vector<uint8_t>& data) {
    dp::title_set_files f;
    f.ifo_sectors = dp::dvd_sectors(size);
    f.has_menu_vob = size % 2 == 1;
    f.menu_vob_sectors = data.empty() ? 0 : data.back();
    f.title_vob_sectors = data.size() > 1 ? data[1] : 0;
    f.title_vob_count = static_cast<int>(size % 10);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> ifo = fuzz::exact_copy(data, 0, size);
    fuzz::run_guarded([&] {
        dp::ifo_source source = dp::memory_ifo_source(ifo.data(), ifo.size());
        dp::title_set_files files = files_of(size, ifo);
        std::optional<dp::ifo_header> vmg = dp::parse_ifo(source, 0);
        std::vector<uint32_t> starts;
        int sets = 0;
        if (vmg) {
            starts = dp::title_set_starts(vmg->title_starts);
            sets = static_cast<int>(vmg->title_set_count);
            // A title set needs its start from the title search table.
            if (starts.size() >= static_cast<size_t>(sets))
                dp::video_manager_layout(*vmg, files, starts, sets);
        }
        // A title set read on its own gets starts made from its own sectors.
        std::optional<dp::ifo_header> vts = dp::parse_ifo(source, 1);
        if (!vts) return;
        starts = dp::title_set_starts({vts->menu_vob_start, vts->last_set_sector});
        sets = static_cast<int>(starts.size());
        std::optional<dp::title_set_layout> set =
            dp::title_set_layout_of(*vts, files, starts, 1, sets, "/fuzz");
        if (!set) return;
        dp::dvd_layout layout;
        layout.title_set_count = sets;
        layout.sets = {dp::title_set_layout{}, *set, *set};
        for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_3.VOB", "VTS_02_0.BUP"})
            dp::dvd_file_pad(layout, name);
    });
    return 0;
}
