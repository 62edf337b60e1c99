/*
 * Fills text settings from the first defaults file that can be opened. read_defaults_file lists
 * the candidate paths in order of preference and hands the opened file to apply_defaults_stream,
 * which passes each piece it reads to apply_line. That splits the piece at the equals sign and
 * stores the value through the KEYS table. A line that can't be used is reported with its path and
 * number and then skipped, so the lines after it still take effect.
 */
#include "driver/defaults_file.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "settings/settings.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

constexpr const char* DEFAULTS_NAME = ".discpressrc";
constexpr size_t PATH_LIMIT = 1000;  // candidate paths longer than this are skipped
constexpr size_t LINE_LIMIT = 256;   // 255 characters and the terminating NUL

struct key_row {
    const char* key;
    // A pointer to member lets one loop assign whichever setting the key names; a further string
    // setting needs just a row in KEYS.
    std::string settings::*field;
};

// The keys in their table order, each with the setting it starts.
const key_row KEYS[] = {
    {"PREP", &settings::preparer},           {"PUBL", &settings::publisher},
    {"APPI", &settings::application_id},     {"COPY", &settings::copyright_file},
    {"BIBL", &settings::biblio_file},        {"ABST", &settings::abstract_file},
    {"VOLS", &settings::volume_set_id},      {"VOLI", &settings::volume_id},
    {"SYSI", &settings::system_id},          {"HFS_TYPE", &settings::hfs_type},
    {"HFS_CREATOR", &settings::hfs_creator},
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

void apply_line(const char* line, const std::string& path, int number, settings& opts) {
    const char* p = line;
    while (is_blank(*p)) ++p;
    if (*p == '#') return;
    const char* key_start = p;
    while (isalpha(static_cast<unsigned char>(*p)) || *p == '_') ++p;
    std::string key(key_start, p);
    if (key.empty()) {
        plain_message("%s:%d: name required\n", path.c_str(), number);
        return;
    }
    // The table's keys are upper case and compared exactly, so this is what lets "voli" match
    // "VOLI".
    for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    while (is_blank(*p)) ++p;
    // The key ends at the first character that is neither a letter nor "_", so "VOL1=x" stops at
    // the digit and is reported here.
    if (*p != '=') {
        plain_message("%s:%d: equals sign required after '%.*s'\n", path.c_str(), number,
                      static_cast<int>(key.size()), key.c_str());
        return;
    }
    ++p;
    while (is_blank(*p)) ++p;
    std::string value(p);
    // fgets keeps the newline, though the last line may have none. Blanks at the end stay: "voli =
    // My Disc " stores "My Disc " with its final space.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    for (const key_row& row : KEYS) {
        if (key == row.key) {
            // A key given twice keeps its last value, and nothing after the equals sign stores an
            // empty string.
            opts.*row.field = value;
            return;
        }
    }
    plain_message("%s:%d: field name \"%s\" unknown\n", path.c_str(), number, key.c_str());
}

// Opens a candidate; reports failures other than a missing file.
FILE* open_candidate(const std::string& path) {
    FILE* file = nullptr;
    if (access(path.c_str(), R_OK) == 0) file = fopen(path.c_str(), "r");
    // errno comes from whichever of access and fopen failed. An unreadable file is reported, but
    // the caller still goes on to the next candidate.
    if (!file && errno != ENOENT) warn_sys("Cannot open '%s'.\n", path.c_str());
    return file;
}

}  // namespace

void apply_defaults_stream(FILE* file, const std::string& path, settings& opts) {
    char line[LINE_LIMIT];
    int number = 0;
    // A line longer than the buffer is read in pieces, each counting as a line.
    while (fgets(line, sizeof line, file)) apply_line(line, path, ++number, opts);
    // fgets returns null both at the end and on an error; ferror tells them apart. Settings from
    // lines already read stay applied.
    if (ferror(file)) warn_sys("Read error on '%s'.\n", path.c_str());
}

void read_defaults_file(const char* argv0, settings& opts) {
    std::vector<std::string> candidates = {DEFAULTS_NAME};
    if (const char* env = getenv("DISCPRESSRC"); env && strlen(env) <= PATH_LIMIT)
        candidates.emplace_back(env);
    if (const char* home = getenv("HOME")) {
        std::string path = std::string(home) + "/" + DEFAULTS_NAME;
        if (path.size() < PATH_LIMIT) candidates.push_back(path);
    }
    if (argv0) {
        if (const char* slash = strrchr(argv0, '/')) {
            // The range includes the slash: "/opt/bin/tool" gives "/opt/bin/.discpressrc". An
            // argv[0] without a slash adds no candidate.
            std::string path = std::string(argv0, slash + 1) + DEFAULTS_NAME;
            if (path.size() < PATH_LIMIT) candidates.push_back(path);
        }
    }
    for (const std::string& path : candidates) {
        FILE* file = open_candidate(path);
        if (!file) continue;
        if (opts.verbose > 0) plain_message("Using \"%s\"\n", path.c_str());
        apply_defaults_stream(file, path, opts);
        fclose(file);
        // Later candidates are not merged in, even if this file set few of the keys.
        return;
    }
}

}  // namespace dp
