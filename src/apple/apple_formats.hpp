// The Apple file formats of Unix file servers and archivers: one table row
// per format kind, with its side-file names, its readers and its label.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dp {

struct tree_entry;
struct apple_state;

// Format kinds (the value kept in tree_entry::apple_kind).
constexpr int APPLE_KIND_NONE = 0;
constexpr int APPLE_KIND_CAP = 1;
constexpr int APPLE_KIND_NETATALK = 2;
constexpr int APPLE_KIND_DOUBLE = 3;
constexpr int APPLE_KIND_ETHERSHARE = 4;
constexpr int APPLE_KIND_EXCHANGE_UPPER = 5;
constexpr int APPLE_KIND_EXCHANGE_LOWER = 6;
constexpr int APPLE_KIND_XINET = 7;
constexpr int APPLE_KIND_MACBINARY = 8;
constexpr int APPLE_KIND_SINGLE = 9;
constexpr int APPLE_KIND_DAVE = 10;
constexpr int APPLE_KIND_SFM = 11;
constexpr int APPLE_KIND_OSX_DOUBLE = 12;
constexpr int APPLE_KIND_OSX_HFS = 13;
constexpr int APPLE_KIND_COUNT = 14;

// apple_format::format_flags
constexpr uint32_t FMT_OFF = 0x01;            // not selected
constexpr uint32_t FMT_DIR_WIDE = 0x02;       // one info file per directory
constexpr uint32_t FMT_SUFFIX = 0x04;         // names appended to the file's path
constexpr uint32_t FMT_FORK_OPTIONAL = 0x08;  // the fork file need not exist
constexpr uint32_t FMT_NATIVE = 0x10;         // never probed on the file system

// A reader: called with the info path (the file itself for MacBinary and
// AppleSingle), the entry's name, the entry (null for a probe of the probe
// buffer) and the kind; returns the kind when it applied, else 0.
using apple_reader = int (*)(apple_state& state, const std::string& info_path,
                             const std::string& name, tree_entry* entry, int kind);

struct apple_format {
    int kind;
    uint32_t format_flags;
    const char* info_name;
    const char* fork_name;
    apple_reader read_file;
    apple_reader read_folder;
    const char* label;
};

// The table, indexed by kind.
const std::array<apple_format, APPLE_KIND_COUNT>& apple_formats();

// Readers, one per format (apple_readers_*.cpp).
int read_mapped_file(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_name_only(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_cap_file(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_cap_folder(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_double_file(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_double_folder(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_ethershare_file(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_ethershare_folder(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_exchange_file(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_exchange_folder(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_xinet_file(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_xinet_folder(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_macbinary_file(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_single_file(apple_state&, const std::string&, const std::string&, tree_entry*, int);
int read_sfm_file(apple_state&, const std::string&, const std::string&, tree_entry*, int);

// Info and fork paths of the file or folder at `path` whose name is `name`
// under the row of `kind`.
std::string apple_info_path(int kind, const std::string& path, const std::string& name,
                            bool folder);
std::string apple_fork_path(int kind, const std::string& path, const std::string& name);

}  // namespace dp
