/*
 * Steps through a System Use area by each entry's own length byte, handing a view of every entry
 * to a visitor that can stop the walk. Lookup by signature is one such visitor and keeps a pointer
 * into the area, so its result lives only as long as the area does. The name joiner keeps its
 * state between calls and is fed entries one at a time, in area order.
 */
#include "susp/susp_reader.hpp"

#include "support/diagnostics.hpp"
#include "susp/susp_format.hpp"

namespace dp {

bool has_xa_record(const uint8_t* area, size_t length) {
    return length >= susp::XA_LENGTH && area[susp::xa::signature] == 'X' &&
           area[susp::xa::signature + 1] == 'A' && area[susp::xa::file_number + 1] == 0;
}

size_t susp_start(const uint8_t* area, size_t length) {
    return has_xa_record(area, length) ? susp::XA_LENGTH : 0;
}

bool walk_susp_entries(const uint8_t* area, size_t length,
                       const std::function<bool(const susp_entry_view&)>& visit) {
    size_t pos = susp_start(area, length);
    // The subtraction cannot wrap: the start is 14 only when 14 bytes exist, and each step is
    // checked against what is left. A tail of one to three bytes ends the walk normally.
    while (length - pos >= susp::header_length) {
        susp_entry_view view;
        view.data = area + pos;
        view.length = area[pos + susp::length];
        view.offset = pos;
        view.version = area[pos + susp::version];
        // A length of 0 would otherwise visit the same entry forever.
        if (view.length < susp::header_length || view.length > length - pos) return false;
        if (view.is("ST")) return true;
        if (!visit(view)) return true;
        pos += view.length;
    }
    return true;
}

const uint8_t* find_susp_entry(const uint8_t* area, size_t length, const char* signature) {
    const uint8_t* found = nullptr;
    walk_susp_entries(area, length, [&](const susp_entry_view& e) {
        if (e.version == 0 || e.version > 2)
            warning("**BAD RRVERSION (%d) for %c%c\n", static_cast<int>(e.version), e.data[0],
                    e.data[1]);
        if (!e.is(signature)) return true;
        found = e.data;
        return false;
    });
    return found;
}

bool nm_name::add(const susp_entry_view& e) {
    if (ended_) return false;
    if (!e.is("NM") || e.length < susp::NM_HEADER) return true;
    unsigned flags = e.data[susp::NM_FLAGS];
    if (flags & (susp::NM_CURRENT | susp::NM_PARENT)) return true;
    // Until the first piece with name bytes, an empty one starts nothing.
    if (!started_ && e.length == susp::NM_HEADER) return true;
    started_ = true;
    name_.append(reinterpret_cast<const char*>(e.data + susp::NM_HEADER),
                 e.length - susp::NM_HEADER);
    // "AB" with the continue flag, then "C" without it, gives "ABC"; the second call returns
    // false.
    ended_ = !(flags & susp::NM_CONTINUE);
    return !ended_;
}

uint8_t* find_susp_entry(uint8_t* area, size_t length, const char* signature) {
    return const_cast<uint8_t*>(
        find_susp_entry(static_cast<const uint8_t*>(area), length, signature));
}

}  // namespace dp
