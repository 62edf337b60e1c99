// Image files written under a temporary name beside their final one, so
// that a run that fails or is interrupted leaves an existing file of that
// name as it was. The list of temporary names is the one global of the
// program besides the diagnostics' own: a signal handler can reach nothing
// else. It is read by the handler of SIGINT, SIGTERM and SIGHUP (installed
// with the first name, for each signal not ignored), which removes every
// file listed and ends the program by the same signal.
#pragma once

#include <string>

namespace dp {

// Creates a new file for writing beside `final_path` (in its directory,
// so that a rename puts it in place), with the permissions of the file of
// that name when there is one, else those of a new file (0666 less the
// umask), and lists it for removal. Returns the descriptor and sets
// `temp_path`; -1 with errno when it cannot be made.
int create_temporary_output(const std::string& final_path, std::string& temp_path);

// Renames a listed file over `final_path` and takes it off the list; false
// with errno (it then stays listed).
bool install_temporary_output(const std::string& temp_path, const std::string& final_path);

// Removes every listed file: the run has failed.
void remove_temporary_outputs();

}  // namespace dp
