// Synthetic DVD-Video trees for the DVD tests: IFO files with only the
// header fields the layout reads (big-endian, at their published offsets),
// and VOB files of chosen sizes, written into a temporary directory.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dvd_test {

using bytes = std::vector<uint8_t>;

inline void put_be(bytes& b, size_t offset, uint32_t value, int size) {
    if (b.size() < offset + size) b.resize(offset + size);
    for (int i = 0; i < size; ++i)
        b[offset + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

struct ifo_fields {
    bool manager = true;
    uint32_t last_set = 0;         // byte 12
    uint32_t last_ifo = 0;         // byte 28
    uint32_t title_sets = 0;       // byte 62, manager only
    uint32_t menu_start = 0;       // byte 192
    uint32_t at_196 = 0;           // title search table sector / title VOB start
    std::vector<uint32_t> titles;  // title set start of each title (manager)
    size_t size = 2048;            // file length in bytes (at least the fields)
};

inline bytes make_ifo(const ifo_fields& f) {
    bytes b(f.size, 0);
    std::string id = f.manager ? "DVDVIDEO-VMG" : "DVDVIDEO-VTS";
    std::copy(id.begin(), id.end(), b.begin());
    put_be(b, 12, f.last_set, 4);
    put_be(b, 28, f.last_ifo, 4);
    if (f.manager) put_be(b, 62, f.title_sets, 2);
    put_be(b, 192, f.menu_start, 4);
    put_be(b, 196, f.at_196, 4);
    if (f.manager && !f.titles.empty()) {
        size_t table = size_t{f.at_196} * 2048;
        put_be(b, table, static_cast<uint32_t>(f.titles.size()), 2);
        for (size_t i = 0; i < f.titles.size(); ++i) put_be(b, table + 16 + 12 * i, f.titles[i], 4);
    }
    if (b.size() < f.size) b.resize(f.size);
    return b;
}

// A temporary DVD root with an empty VIDEO_TS directory, removed at the end.
struct dvd_tree {
    std::string root;
    dvd_tree() {
        char tmpl[] = "/tmp/dvd_test_XXXXXX";
        root = mkdtemp(tmpl);
        std::filesystem::create_directory(root + "/VIDEO_TS");
    }
    ~dvd_tree() { std::filesystem::remove_all(root); }
    std::string path(const std::string& name) const { return root + "/VIDEO_TS/" + name; }
    void write(const std::string& name, const bytes& data) const {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    // A file of `size` bytes (its content does not matter to the layout).
    void sized(const std::string& name, size_t size) const { write(name, bytes(size, 0x55)); }
};

}  // namespace dvd_test
