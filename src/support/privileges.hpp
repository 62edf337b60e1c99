// The rights of a setuid (or setgid) installation. They serve one purpose,
// opening a drive; every file the user names (options, defaults and list
// files, mapping files, the sources, a previous-session image, the output)
// is opened with the user's own rights.
#pragma once

#include <functional>

namespace dp {

// The effective user and group ids become the real ones; the saved ids keep
// the elevated ones for with_privileges. Called before anything is opened.
void suspend_privileges();

// Runs `action` with the elevated effective ids back, then suspends them
// again; returns what `action` returned.
bool with_privileges(const std::function<bool()>& action);

// Gives up the elevated ids for good: the real, effective and saved user
// and group ids all become the real ones, and the result is checked, so no
// later fault can take them back. Failure is fatal.
void drop_privileges();

}  // namespace dp
