// Plugs the Apple file formats into the scanner.
#pragma once

#include "apple/apple.hpp"
#include "scan/scan.hpp"

namespace dp {

// Points the scanner's Apple hooks at `state` (set up by apple_setup; it
// must outlive the scan). The companion's Rock Ridge area is left to the
// Rock Ridge module.
void install_apple_hooks(apple_state& state, scan_hooks& hooks);

}  // namespace dp
