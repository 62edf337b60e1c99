// Opening the sources whose entries and bytes go into the image.
#pragma once

#include <dirent.h>

#include <string>

namespace dp {

// Opens a source for reading (with `extra_flags` added, such as
// O_DIRECTORY). The open never blocks: a FIFO or a device put in place of a
// file since the scan opens at once, and is_regular_file then tells it
// apart (for a regular file the non-blocking flag changes nothing). Where
// the file system allows it (our own files, or the right to act as their
// owner) reading leaves the access time alone, so that a build does not
// change the times it records; elsewhere it falls back to a plain open.
// -1 with errno when the source cannot be opened.
int open_source(const std::string& path, int extra_flags = 0);

// The open descriptor is a regular file.
bool is_regular_file(int fd);

// A source directory opened as open_source does, for reading its entries;
// null with errno when it cannot be opened.
DIR* open_source_dir(const std::string& path);

}  // namespace dp
