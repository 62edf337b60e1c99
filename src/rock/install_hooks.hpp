// Plugs the Rock Ridge area builder into the scanner.
#pragma once

#include "charset/charset.hpp"
#include "scan/scan.hpp"

namespace dp {

struct settings;

// With -R/-r or -XA/-xa: every entry the scanner, the finisher or the
// relocation makes gets its System Use area from build_rr_area, with "NM"
// names converted from the input to the output character set (the HFS
// input set for Macintosh names) when the sets differ. `opts` and the sets
// must outlive the scan.
void install_rock_ridge_hooks(const settings& opts, const charset_choice& sets, scan_hooks& hooks);

}  // namespace dp
