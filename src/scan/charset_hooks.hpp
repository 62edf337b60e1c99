// The character sets at work where the scan makes ISO9660 names: at
// -iso-level 4 high bytes go from the input set to the output set.
// (Rock Ridge "NM" names are converted by the Rock Ridge hooks.)
#pragma once

#include "charset/charset.hpp"
#include "scan/scan.hpp"
#include "tree/iso_name.hpp"

namespace dp {

// make_iso_name's converter for a run's chosen sets (which must outlive it).
iso_charset_hook make_iso_charset_hook(const charset_choice& sets);

// Points the scan's ISO9660 name hook at `hook` (kept alive by the caller).
void install_iso_charset_hook(scan_state& state, const iso_charset_hook& hook);

}  // namespace dp
