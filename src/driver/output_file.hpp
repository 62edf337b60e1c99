// Where the image goes: the output file, written under a temporary name
// beside it when it is a regular file, and refused when it is the previous
// session's image.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace dp {

struct settings;
struct old_session;

// The image file the previous session is read from, by device and inode.
struct session_file {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

session_file identify_session_file(const old_session& previous);

// Refuses an existing output that is the previous session's image, before
// the scan.
void refuse_existing_session_output(const settings& opts, const session_file& session);

// Where the image goes. A regular output file (or a new one) is written
// under a temporary name beside it and renamed over it once complete, so
// that a failed or interrupted run leaves an existing file as it was;
// devices, pipes and standard output are written directly.
struct output_target {
    FILE* stream = nullptr;
    std::string final_path;  // the file the temporary one becomes
    std::string temp_path;   // empty: the output is written directly
};

output_target open_output(const settings& opts, const session_file& session);

// Closes the output (or flushes standard output) and gives the temporary
// file its final name; a failure of either is fatal.
void close_output(const output_target& output);

}  // namespace dp
