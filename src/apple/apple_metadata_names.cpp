// Names that are side files of a selected Apple format and are left out of
// the image.
#include <array>
#include <cstring>

#include "apple/apple.hpp"

namespace dp {

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "%" followed by two hexadecimal digits of non-zero value: an escaped
// character of an ordinary name, not an AppleDouble side file.
bool is_escape(const std::string& name) {
    return name.size() >= 3 && is_hex(name[1]) && is_hex(name[2]) &&
           !(name[1] == '0' && name[2] == '0');
}

struct exact_names {
    unsigned bits;
    std::array<const char*, 8> names;
};

// Names listed by each format, exactly and case-sensitively.
constexpr exact_names EXACT[] = {
    {1u << APPLE_KIND_CAP,
     {".finderinfo", ".resource", ".ADeskTop", ".IDeskTop", "Network Trash Folder", ".rootinfo"}},
    {1u << APPLE_KIND_ETHERSHARE, {".rsrc", ".Desktop", ".DeskServer", ".Label"}},
    {1u << APPLE_KIND_DOUBLE, {"%RootInfo"}},
    {1u << APPLE_KIND_NETATALK, {".AppleDouble", ".AppleDesktop"}},
    {(1u << APPLE_KIND_EXCHANGE_UPPER) | (1u << APPLE_KIND_EXCHANGE_LOWER),
     {"RESOURCE.FRK", "FINDER.DAT", "DESKTOP", "FILEID.DAT", "resource.frk", "finder.dat",
      "desktop", "fileid.dat"}},
    {1u << APPLE_KIND_XINET, {".HSResource", ".HSancillary"}},
    {1u << APPLE_KIND_DAVE, {"resource.frk", "DesktopFolderDB"}},
};

constexpr const char* SFM_STREAMS[] = {":Afp_Resource", ":Comments", ":Afp_AfpInfo"};

bool selected(const apple_state& state, unsigned bits) {
    return (state.selection & bits) != 0;
}

}  // namespace

bool apple_is_metadata_name(const apple_state& state, const std::string& name) {
    if (name == "." || name == "..") return false;
    for (const exact_names& row : EXACT) {
        if (!selected(state, row.bits)) continue;
        for (const char* n : row.names)
            if (n && name == n) return true;
    }
    if (selected(state, 1u << APPLE_KIND_DOUBLE) && name[0] == '%' && !is_escape(name)) return true;
    if (selected(state, 1u << APPLE_KIND_SFM)) {
        size_t colon = name.find(':');
        if (colon != std::string::npos)
            for (const char* stream : SFM_STREAMS)
                if (name.compare(colon, std::string::npos, stream) == 0) return true;
    }
    if (selected(state, 1u << APPLE_KIND_OSX_DOUBLE) && name.compare(0, 2, "._") == 0) return true;
    return false;
}

}  // namespace dp
