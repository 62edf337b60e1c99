// The phase sequence of one image build, from the command line to the
// final statistics.
#pragma once

namespace dp {

// Runs the whole build; returns 0 after a successful write. Every other way
// out is a program_exit carrying the status.
int run(int argc, char** argv);

}  // namespace dp
