// The per-directory name table: chained buckets of entries keyed by their
// ISO9660 name without its version and without a final ".". The table
// starts with 128 buckets and doubles them whenever it holds more names
// than buckets.
#include "tree/hash_tables.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// FNV-1a, 64 bits.
constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001b3ull;

// The table's own hash of the name's key: 64 bits, so that it spreads
// names over any number of buckets.
uint64_t wide_name_hash(const char* name) {
    uint64_t h = FNV_OFFSET;
    for (unsigned char c : iso_name_key(name)) {
        h ^= c;
        h *= FNV_PRIME;
    }
    return h ^ (h >> 32);
}

}  // namespace

size_t iso_version_start(std::string_view name) {
    size_t semicolon = name.rfind(';');
    if (semicolon == std::string_view::npos) return name.size();
    for (size_t i = semicolon + 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return name.size();
    return semicolon;
}

std::string_view iso_name_key(std::string_view name) {
    std::string_view key = name.substr(0, iso_version_start(name));
    if (!key.empty() && key.back() == '.') key.remove_suffix(1);
    return key;
}

bool iso_names_equal(const char* a, const char* b) {
    return iso_name_key(a) == iso_name_key(b);
}

// The bucket count is a power of two.
size_t name_table::bucket_index(uint64_t hash) const {
    return hash & (buckets_.size() - 1);
}

// Doubles the buckets. Each chain is split keeping its order, so entries
// with equal names (always in one chain) keep the newest first.
void name_table::grow() {
    std::vector<record*> wider(buckets_.size() * 2, nullptr);
    std::vector<record**> tails(wider.size());
    for (size_t i = 0; i < wider.size(); ++i) tails[i] = &wider[i];
    for (record* head : buckets_) {
        for (record* r = head; r;) {
            record* next = r->next;
            size_t i = r->hash & (wider.size() - 1);
            r->next = nullptr;
            *tails[i] = r;
            tails[i] = &r->next;
            r = next;
        }
    }
    buckets_.swap(wider);
}

void name_table::add_name(tree_entry* entry) {
    if (count_ >= buckets_.size()) grow();
    record* r;
    if (!free_.empty()) {
        r = free_.back();
        free_.pop_back();
    } else {
        r = &store_.emplace_back();
    }
    r->entry = entry;
    r->hash = wide_name_hash(entry->iso_name());
    record*& head = buckets_[bucket_index(r->hash)];
    r->next = head;
    head = r;
    ++count_;
}

tree_entry* name_table::find_name(const char* name) const {
    uint64_t hash = wide_name_hash(name);
    for (record* r = buckets_[bucket_index(hash)]; r; r = r->next)
        if (iso_names_equal(r->entry->iso_name(), name)) return r->entry;
    return nullptr;
}

int name_table::remove_name(tree_entry* entry) {
    record** link = &buckets_[bucket_index(wide_name_hash(entry->iso_name()))];
    for (; *link; link = &(*link)->next) {
        if ((*link)->entry == entry) {
            record* r = *link;
            *link = r->next;
            free_.push_back(r);
            --count_;
            return 0;
        }
    }
    return 1;
}

}  // namespace dp
