// Fuzz target of the Apple side-file and container readers. The input is
// the side file (or container) itself, put in a memory file opened through
// /proc/self/fd; every reader is run on it with a file and its companion,
// and the pure header parsers on an exact-size copy.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "apple/apple.hpp"
#include "apple/apple_headers.hpp"
#include "fuzz_support.hpp"
#include "settings/settings.hpp"
#include "tree/tree.hpp"

namespace {

const fuzz::memory_file& side_file() {
    static const fuzz::memory_file file("side");
    return file;
}

// A fork must lie within the file it is read from.
void check_fork(const dp::tree_entry& e, size_t size) {
    if (e.byte_size < 0 || e.data_offset() < 0) __builtin_trap();
    if (e.byte_size > 0 &&
        static_cast<uint64_t>(e.data_offset()) + static_cast<uint64_t>(e.byte_size) > size)
        __builtin_trap();
}

void run_reader(dp::apple_state& state, int kind, bool folder, size_t size) {
    const fuzz::memory_file& file = side_file();
    const dp::apple_format& row = dp::apple_formats()[static_cast<size_t>(kind)];
    dp::tree_dir dir;
    dp::tree_entry entry, fork;
    entry.set_whole_path(file.path);
    entry.source_name = "a.txt";
    entry.owner_dir = &dir;
    entry.byte_size = static_cast<int64_t>(size);
    fork.byte_size = static_cast<int64_t>(size);
    fork.iso_record[dp::iso_dr::flags] = dp::ISO_FLAG_ASSOCIATED;
    entry.set_companion(&fork);
    entry.next_in_dir = &fork;
    entry.set_apple_kind(kind);
    (folder ? row.read_folder : row.read_file)(state, file.path, "a.txt", &entry, kind);
    if (!folder) {
        check_fork(entry, size);
        check_fork(fork, size);
    }
    dp::apple_release_dir_cache(state, dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_messages();
    side_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The pure parsers see exactly the input.
    std::vector<uint8_t> copy = fuzz::exact_copy(data, 0, size);
    dp::double_header h;
    dp::parse_double_header(copy.data(), copy.size(), true, h);
    dp::parse_single_header(copy.data(), copy.size(), h);
    dp::probe_macbinary(copy.data(), copy.size());
    dp::is_cap_info(copy.data(), copy.size());
    dp::classify_share_header(copy.data(), copy.size());
    dp::is_sfm_info(copy.data(), copy.size());

    side_file().put(data, size);
    static dp::settings opts = [] {
        dp::settings o;
        o.verbose = 3;
        o.icon_position = 1;
        o.cluster_size = 512;
        return o;
    }();
    fuzz::run_guarded([&] {
        dp::apple_state state(opts);
        state.utc_offset_known = true;
        dp::apple_setup(state, "", 0, 0x3fff);
        for (int kind = 1; kind < dp::APPLE_KIND_COUNT; ++kind) {
            run_reader(state, kind, false, size);
            run_reader(state, kind, true, size);
        }
        // The container probes, on the probe buffer as the fork search fills it.
        size_t n = std::min(size, state.probe.size());
        std::copy(data, data + n, state.probe.begin());
        state.probe_length = n;
        dp::read_macbinary_file(state, "", "", nullptr, dp::APPLE_KIND_MACBINARY);
        dp::read_single_file(state, "", "", nullptr, dp::APPLE_KIND_SINGLE);
    });
    return 0;
}
