// Test support for the name and finishing tests: collects what the code
// under test writes to the message stream.
#pragma once

#include <cstdio>
#include <string>

#include "support/diagnostics.hpp"
#include "test_support/captured_messages.hpp"

namespace dp {

using dp::test::captured_messages;

}  // namespace dp
