// Extra entries a record asks of the Rock Ridge area builder. The scan and
// the relocation set them; the area builder reads them.
#pragma once

namespace dp {

constexpr unsigned RR_REQUEST_RE = 0x01;  // moved directory in relocation_dir
constexpr unsigned RR_REQUEST_PL = 0x02;  // ".." of a moved directory
constexpr unsigned RR_REQUEST_CL = 0x04;  // stub left where a directory was moved from
constexpr unsigned RR_REQUEST_ER = 0x08;  // root "." only
constexpr unsigned RR_REQUEST_SP = 0x10;  // root "." only

}  // namespace dp
