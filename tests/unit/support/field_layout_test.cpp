// The compile-time check of offset tables, run here on tables with the
// faults it is there to catch.
#include "support/field_layout.hpp"

#include <gtest/gtest.h>

using namespace dp;

TEST(FieldLayout, FindsTheFirstFieldOutOfPlace) {
    // A record: 1-byte kind, 2 reserved bytes, 4-byte extent, 1-byte flags.
    static_assert(misplaced_field({{0, 1}, unused(2), {3, 4}, {7, 1}}, 8) == FIELDS_IN_PLACE);
    struct row {
        const char* what;
        size_t result;
        size_t expected;
    };
    const row rows[] = {
        {"back to back", misplaced_field({{0, 1}, {1, 4}, {5, 1}}, 6), FIELDS_IN_PLACE},
        {"gap declared unused", misplaced_field({{0, 1}, unused(2), {3, 4}}, 7), FIELDS_IN_PLACE},
        {"first field not at 0", misplaced_field({{1, 1}, {2, 4}}, 6), 0},
        {"overlap", misplaced_field({{0, 4}, {2, 2}, {4, 4}}, 8), 1},
        {"undeclared gap", misplaced_field({{0, 1}, {1, 4}, {6, 1}}, 7), 2},
        {"unused of the wrong size", misplaced_field({{0, 1}, unused(1), {3, 4}}, 7), 2},
        {"total longer than the fields", misplaced_field({{0, 1}, {1, 4}}, 6), 2},
        {"total shorter than the fields", misplaced_field({{0, 1}, {1, 4}}, 4), 2},
        {"a trailing unused area", misplaced_field({{0, 1}, unused(2047)}, 2048), FIELDS_IN_PLACE},
    };
    for (const row& r : rows) EXPECT_EQ(r.result, r.expected) << r.what;
}
