// A compile-time check that the named offsets of an on-disk record lie back
// to back: every field starts where the one before it ends, and the last one
// ends at the record's length. Each offset table lists its fields with their
// sizes once, next to the offsets, in a static_assert:
//
//   static_assert(misplaced_field({{pt::length, 1}, {pt::extent, 4}}, 5) == FIELDS_IN_PLACE);
//
// A failing check names the index of the first field out of place (or the
// count of fields when only the total is wrong) in the compiler's message.
// The check runs only at compile time and leaves no trace in the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace dp {

// One field of a record: where it starts and how many bytes it takes.
struct field_span {
    size_t offset;
    size_t size;
};

constexpr size_t FIELDS_IN_PLACE = SIZE_MAX;
constexpr size_t UNNAMED_OFFSET = SIZE_MAX;

// `n` bytes between two fields that the program gives no name (reserved, or
// not read): they count toward the next field's offset.
constexpr field_span unused(size_t n) {
    return {UNNAMED_OFFSET, n};
}

// Index of the first field of `fields` that does not start where the one
// before it ended (the first must start at 0); fields.size() when they are
// back to back but do not end at `record_length`; FIELDS_IN_PLACE otherwise.
constexpr size_t misplaced_field(std::initializer_list<field_span> fields, size_t record_length) {
    size_t next = 0;
    size_t index = 0;
    for (const field_span& f : fields) {
        if (f.offset != UNNAMED_OFFSET && f.offset != next) return index;
        next += f.size;
        ++index;
    }
    return next == record_length ? FIELDS_IN_PLACE : fields.size();
}

}  // namespace dp
