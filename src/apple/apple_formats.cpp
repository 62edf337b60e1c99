// The format table and the side-file paths it implies.
#include "apple/apple_formats.hpp"

namespace dp {

// Maps a format kind to its readers and side-file names, and builds the info and fork paths from
// that row. Kinds index the table directly, so the rows must stay in the order of the APPLE_KIND
// constants, and a caller must pass a kind from 0 to 13. The path builders let format_flags decide
// whether a side name is appended to the full path or placed in the file's directory.
const std::array<apple_format, APPLE_KIND_COUNT>& apple_formats() {
    static const std::array<apple_format, APPLE_KIND_COUNT> table = {{
        {APPLE_KIND_NONE, 0, "", "", read_mapped_file, read_name_only, "None"},
        {APPLE_KIND_CAP, 0, ".finderinfo/", ".resource/", read_cap_file, read_cap_folder, "CAP"},
        {APPLE_KIND_NETATALK, 0, ".AppleDouble/", ".AppleDouble/", read_double_file,
         read_double_folder, "Netatalk"},
        {APPLE_KIND_DOUBLE, 0, "%", "%", read_double_file, read_double_folder, "AppleDouble"},
        {APPLE_KIND_ETHERSHARE, 0, ".rsrc/", ".rsrc/", read_ethershare_file, read_ethershare_folder,
         "EtherShare/UShare"},
        {APPLE_KIND_EXCHANGE_UPPER, FMT_DIR_WIDE, "FINDER.DAT", "RESOURCE.FRK/", read_exchange_file,
         read_exchange_folder, "Exchange"},
        {APPLE_KIND_EXCHANGE_LOWER, FMT_DIR_WIDE, "finder.dat", "resource.frk/", read_exchange_file,
         read_exchange_folder, "Exchange"},
        {APPLE_KIND_XINET, FMT_DIR_WIDE, ".HSancillary", ".HSResource/", read_xinet_file,
         read_xinet_folder, "XINET/SGI"},
        {APPLE_KIND_MACBINARY, 0, "", "", read_macbinary_file, read_name_only, "MacBinary"},
        {APPLE_KIND_SINGLE, 0, "", "", read_single_file, read_name_only, "AppleSingle"},
        {APPLE_KIND_DAVE, 0, "resource.frk/", "resource.frk/", read_double_file, read_double_folder,
         "DAVE"},
        {APPLE_KIND_SFM, FMT_SUFFIX | FMT_FORK_OPTIONAL, ":Afp_AfpInfo", ":Afp_Resource",
         read_sfm_file, read_name_only, "SFM"},
        {APPLE_KIND_OSX_DOUBLE, 0, "._", "._", read_double_file, read_double_folder,
         "MacOS X AppleDouble"},
        {APPLE_KIND_OSX_HFS, FMT_SUFFIX | FMT_NATIVE, "/rsrc", "/rsrc", read_mapped_file,
         read_name_only, "MacOS X HFS"},
    }};
    return table;
}

namespace {

// The directory part of `path`: the path without its trailing `name`.
std::string directory_part(const std::string& path, const std::string& name) {
    // The size test comes first so that the subtraction cannot wrap. "a/b/f" with name "f" gives
    // "a/b/"; if the name does not match, the cut is made after the last slash.
    if (name.size() <= path.size() &&
        path.compare(path.size() - name.size(), name.size(), name) == 0)
        return path.substr(0, path.size() - name.size());
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string apple_info_path(int kind, const std::string& path, const std::string& name,
                            bool folder) {
    const apple_format& row = apple_formats()[static_cast<size_t>(kind)];
    // Netatalk keeps a folder's own information inside that folder, so this case must come before
    // the general rules, which would look beside it.
    if (folder && kind == APPLE_KIND_NETATALK) return path + "/.AppleDouble/.Parent";
    if (row.format_flags & FMT_SUFFIX) return path + row.info_name;
    std::string dir = directory_part(path, name);
    if (row.format_flags & FMT_DIR_WIDE) return dir + row.info_name;
    // For "d/f", CAP gives "d/.finderinfo/f" and AppleDouble "d/%f". Rows with empty names give
    // back the path itself when it ends in the name.
    return dir + row.info_name + name;
}

std::string apple_fork_path(int kind, const std::string& path, const std::string& name) {
    const apple_format& row = apple_formats()[static_cast<size_t>(kind)];
    if (row.format_flags & FMT_SUFFIX) return path + row.fork_name;
    // FMT_DIR_WIDE plays no part here: those formats share an info file but keep one fork file per
    // name, as in "d/.HSResource/f" for XINET.
    return directory_part(path, name) + row.fork_name + name;
}

}  // namespace dp
