// The per-directory name table: 128 chained buckets of entries keyed by
// their ISO9660 name up to the ";" version suffix.
#include "tree/hash_tables.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

constexpr uint32_t NAME_BUCKETS = 128;

bool name_ends(char c) { return c == '\0' || c == ';'; }

}  // namespace

uint32_t name_bucket(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; !name_ends(*p); ++p) {
        // The byte is taken as signed, as the table has always hashed it.
        uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        h = h * 32776u + h / 8 + c;
    }
    return h % NAME_BUCKETS;
}

bool iso_names_equal(const char* a, const char* b) {
    while (!name_ends(*a) && !name_ends(*b)) {
        if (*a++ != *b++) return false;
    }
    return name_ends(*a) && name_ends(*b);
}

void name_table::add_name(tree_entry* entry) {
    record* r;
    if (!free_.empty()) {
        r = free_.back();
        free_.pop_back();
    } else {
        r = &store_.emplace_back();
    }
    uint32_t bucket = name_bucket(entry->iso_name());
    r->entry = entry;
    r->next = buckets_[bucket];
    buckets_[bucket] = r;
}

tree_entry* name_table::find_name(const char* name) const {
    for (record* r = buckets_[name_bucket(name)]; r; r = r->next)
        if (iso_names_equal(r->entry->iso_name(), name)) return r->entry;
    return nullptr;
}

int name_table::remove_name(tree_entry* entry) {
    record** link = &buckets_[name_bucket(entry->iso_name())];
    for (; *link; link = &(*link)->next) {
        if ((*link)->entry == entry) {
            record* r = *link;
            *link = r->next;
            free_.push_back(r);
            return 0;
        }
    }
    return 1;
}

void name_table::clear_names() {
    for (record*& head : buckets_) {
        for (record* r = head; r; r = r->next) free_.push_back(r);
        head = nullptr;
    }
}

}  // namespace dp
