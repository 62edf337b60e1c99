// Fixtures of the Apple format tests: a temporary source directory, side
// files built byte by byte at their field offsets, and the part of the scan
// that pairs a file with its resource fork.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apple/apple.hpp"
#include "settings/settings.hpp"
#include "support/encoders.hpp"
#include "tree/tree.hpp"

namespace apple_test {

using bytes = std::vector<uint8_t>;

// A zeroed buffer written through the field encoders.
struct byte_builder {
    bytes b;
    explicit byte_builder(size_t n) : b(n, 0) {}
    byte_builder& be16(size_t at, unsigned v) {
        dp::set_be16(&b[at], v);
        return *this;
    }
    byte_builder& be32(size_t at, uint32_t v) {
        dp::set_be32(&b[at], v);
        return *this;
    }
    byte_builder& u8(size_t at, unsigned v) {
        b[at] = static_cast<uint8_t>(v);
        return *this;
    }
    byte_builder& text(size_t at, const std::string& s) {
        std::memcpy(&b[at], s.data(), s.size());
        return *this;
    }
    byte_builder& append(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// File Finder information: type, creator, flags, icon position.
inline bytes finder_info(const char* type, const char* creator, unsigned flags, int v = 0,
                         int h = 0) {
    byte_builder f(32);
    f.text(0, type).text(4, creator).be16(8, flags).be16(10, static_cast<unsigned>(v) & 0xffff);
    f.be16(12, static_cast<unsigned>(h) & 0xffff);
    return f.b;
}

class temp_dir {
   public:
    temp_dir() {
        char pattern[] = "/tmp/apple_test_XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path_ = pattern;
    }
    ~temp_dir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& rel) const { return path_ + "/" + rel; }
    std::string write(const std::string& rel, const bytes& data) const {
        std::string p = file(rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) std::abort();
        if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        return p;
    }
    std::string write(const std::string& rel, const std::string& text) const {
        return write(rel, bytes(text.begin(), text.end()));
    }
    std::string mkdir(const std::string& rel) const {
        std::filesystem::create_directories(file(rel));
        return file(rel);
    }

   private:
    std::string path_;
};

inline int64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// One scanned file: its entry and, when a fork was found, the companion,
// linked as the scanner links them.
struct scanned_file {
    dp::tree_dir dir;
    dp::tree_entry entry;
    dp::tree_entry fork;
    int found_kind = 0;
    std::string fork_path;
    bool has_fork() const { return entry.companion() != nullptr; }
};

// Finds the fork as the scanner does, pairs the entries, and fills the file.
inline std::unique_ptr<scanned_file> scan_file(dp::apple_state& state, const std::string& dir,
                                               const std::string& name) {
    auto s = std::make_unique<scanned_file>();
    std::string path = dir + "/" + name;
    s->entry.set_whole_path(path);
    s->entry.source_name = name;
    s->entry.owner_dir = &s->dir;
    s->entry.byte_size = file_size(path);
    s->entry.set_apple_info(dp::new_mac_info(state));
    s->found_kind = dp::apple_find_fork(state, path, name, s->fork_path);
    int64_t fork_size = s->found_kind ? file_size(s->fork_path) : -1;
    if (s->found_kind && fork_size > 0) {
        s->fork.set_whole_path(s->fork_path);
        s->fork.byte_size = fork_size;
        dp::set_both32(s->fork.iso_record + dp::iso_dr::size, static_cast<uint32_t>(fork_size));
        s->fork.iso_record[dp::iso_dr::flags] = dp::ISO_FLAG_ASSOCIATED;
        s->fork.set_apple_info(s->entry.apple_info());
        s->entry.set_companion(&s->fork);
        s->entry.next_in_dir = &s->fork;
        s->entry.set_apple_kind(s->found_kind);
        s->entry.apple_info()->rsrc_length = static_cast<uint32_t>(fork_size);
    }
    s->entry.apple_info()->data_length = static_cast<uint32_t>(s->entry.byte_size);
    dp::apple_fill_file(state, path, name, s->entry);
    return s;
}

// Settings quiet by default, with the default type and creator.
inline dp::settings quiet_settings() {
    dp::settings o;
    o.verbose = 0;
    return o;
}

// A state set up with the selection; dates read in UTC.
inline std::unique_ptr<dp::apple_state> make_state(const dp::settings& o, unsigned selection,
                                                   const std::string& map_file = "") {
    auto s = std::make_unique<dp::apple_state>(o);
    s->utc_offset_known = true;
    s->utc_offset = 0;
    dp::apple_setup(*s, map_file, 0, selection);
    return s;
}

inline unsigned bit(int kind) {
    return 1u << kind;
}

}  // namespace apple_test
