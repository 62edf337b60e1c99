// The program's version text, as recorded in the version block of every
// image and as the start of the version line.
#pragma once

namespace dp {

constexpr const char* PROGRAM_VERSION_TEXT = "discpress 2.01r24+UTF-8";

}  // namespace dp
