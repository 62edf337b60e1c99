// How the HFS library reports a failure: a system error code (or the
// catalog overflow code) and a message text. Operations return false and
// fill one of these.
#pragma once

#include <string>

namespace dp {

// The catalog tree needs more nodes than it was given: the construction
// retries with a larger catalog.
constexpr int HFS_CATALOG_OVERFLOW = -9999;

struct hfs_error {
    int code = 0;
    std::string text;
};

// Records a failure and returns false, so a caller can `return hfs_fail(...)`.
// A failure without a text of its own carries the system's text for its
// code, so that every failure the library reports says what went wrong.
bool hfs_fail(hfs_error& error, int code, const char* text = "");

}  // namespace dp
