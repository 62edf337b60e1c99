// The directory and file inode tables and the per-directory name table.
// With inode caching off, the inode tables store nothing and find nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace dp {

struct tree_entry;

// Chains of records keyed by device and inode (a record's device() and
// inode()), newest first. The table starts at 1024 buckets and doubles as it
// fills, so that lookups stay short with hundreds of thousands of files;
// growing keeps the records of one key in their order, so a lookup finds the
// record a fixed table would find.
template <typename Record>
class inode_chains {
   public:
    void push(const Record& r) {
        if (store_.size() >= buckets_.size()) grow();
        Record*& head = buckets_[index(r.device(), r.inode())];
        Record& stored = store_.emplace_back(r);
        stored.next = head;
        head = &stored;
    }
    const Record* find(uint64_t device, uint64_t inode) const {
        for (const Record* r = buckets_[index(device, inode)]; r; r = r->next)
            if (r->inode() == inode && r->device() == device) return r;
        return nullptr;
    }

   private:
    static constexpr size_t INITIAL_BUCKETS = 1024;
    size_t index(uint64_t device, uint64_t inode) const {
        uint64_t h = inode * 0x9E3779B97F4A7C15ull ^ device * 0xC2B2AE3D27D4EB4Full;
        return static_cast<size_t>(h ^ (h >> 29)) & (buckets_.size() - 1);
    }
    void grow() {
        std::vector<Record*> old(buckets_.size() * 2, nullptr);
        old.swap(buckets_);
        std::vector<Record*> tails(buckets_.size(), nullptr);
        for (Record* r : old) {
            while (r) {
                Record* next = r->next;
                size_t i = index(r->device(), r->inode());
                r->next = nullptr;
                (tails[i] ? tails[i]->next : buckets_[i]) = r;
                tails[i] = r;
                r = next;
            }
        }
    }
    std::vector<Record*> buckets_ = std::vector<Record*>(INITIAL_BUCKETS, nullptr);
    std::deque<Record> store_;
};

class dir_inode_table {
   public:
    explicit dir_inode_table(bool caching = true) : caching_(caching) {}
    void set_caching(bool on) { caching_ = on; }
    void remember_dir_inode(uint64_t device, uint64_t inode);
    bool find_dir_inode(uint64_t device, uint64_t inode) const;

   private:
    struct record {
        record* next;
        uint64_t inode_number;
        uint64_t device_number;
        uint64_t inode() const { return inode_number; }
        uint64_t device() const { return device_number; }
    };
    bool caching_;
    inode_chains<record> records_;
};

class file_inode_table {
   public:
    // An entry placed during the layout: its key, extent and size are the
    // entry's own, which stay as they are while the layout places files (the
    // table holds one record per file, so it keeps no copies of them).
    struct record {
        record* next;
        tree_entry* entry;
        uint64_t inode() const;
        uint64_t device() const;
        uint32_t first_sector() const;
        int64_t size() const;
    };
    explicit file_inode_table(bool caching = true) : caching_(caching) {}
    void set_caching(bool on) { caching_ = on; }
    void remember_file_extent(tree_entry* entry);
    const record* find_file_extent(uint64_t device, uint64_t inode) const;
    // Forgets every record (and frees their memory).
    void clear() { records_ = inode_chains<record>(); }

   private:
    bool caching_;
    inode_chains<record> records_;
};

class name_table {
   public:
    void add_name(tree_entry* entry);
    tree_entry* find_name(const char* name) const;
    int remove_name(tree_entry* entry);  // 0 when found, 1 otherwise

   private:
    struct record {
        record* next;
        tree_entry* entry;
        uint64_t hash;  // of the name the entry had when it was added
    };
    std::size_t bucket_index(uint64_t hash) const;
    void grow();

    std::vector<record*> buckets_ = std::vector<record*>(128, nullptr);
    std::size_t count_ = 0;
    std::deque<record> store_;
    std::vector<record*> free_;
};

// Where the version of an ISO9660 name begins: at its final ";" when
// nothing but digits follows it, else at the name's end. A ";" elsewhere
// (kept by -relaxed-filenames) is part of the name.
size_t iso_version_start(std::string_view name);

// The part of a name that sets it apart in a directory: the name without
// its version and without a final ".". Readers show "A.;1", "A;1" and "A"
// alike (they drop ";1" and a trailing dot), so a file and a directory that
// differ only by that dot would look like one name.
std::string_view iso_name_key(std::string_view name);

// Two names are equal when their keys are.
bool iso_names_equal(const char* a, const char* b);

}  // namespace dp
