// The start-up defaults file: descriptive volume fields and HFS defaults read
// before the command line, which may replace them.
#pragma once

#include <cstdio>
#include <string>

namespace dp {

struct settings;

// Searches ".discpressrc" in the current directory, $DISCPRESSRC, $HOME and
// the directory of argv[0]; applies the first one that opens. Never stops
// the program.
void read_defaults_file(const char* argv0, settings& opts);

// Applies one open defaults file (exposed for tests).
void apply_defaults_stream(FILE* file, const std::string& path, settings& opts);

}  // namespace dp
