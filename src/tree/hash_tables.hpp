// The directory and file inode tables and the per-directory name table.
// With inode caching off, the inode tables store nothing and find nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace dp {

struct tree_entry;

class dir_inode_table {
public:
    explicit dir_inode_table(bool caching = true) : caching_(caching) {}
    void set_caching(bool on) { caching_ = on; }
    void remember_dir_inode(uint64_t device, uint64_t inode);
    bool find_dir_inode(uint64_t device, uint64_t inode) const;

private:
    struct record {
        record* next;
        uint64_t inode;
        uint64_t device;
    };
    bool caching_;
    std::vector<record*> buckets_ = std::vector<record*>(1024, nullptr);
    std::deque<record> store_;
};

class file_inode_table {
public:
    struct record {
        record* next;
        uint64_t inode;
        uint64_t device;
        uint32_t first_sector;
        int64_t size;
        tree_entry* entry;
    };
    explicit file_inode_table(bool caching = true) : caching_(caching) {}
    void set_caching(bool on) { caching_ = on; }
    // Checks the entry's extent ("Non zero-length file '%s' assigned zero
    // extent.") and stores it.
    void remember_file_extent(tree_entry* entry);
    const record* find_file_extent(uint64_t device, uint64_t inode) const;
    void clear_file_extents();

private:
    bool caching_;
    std::vector<record*> buckets_ = std::vector<record*>(1024, nullptr);
    std::deque<record> store_;
};

// ISO9660 names of one directory while they are made unique; names compare
// equal up to their ";" version suffix. Of several entries with equal names
// the one added last is found. The bucket count grows with the number of
// names, so that lookups stay short in large directories; the order in
// which equal names are found does not depend on it.
class name_table {
public:
    void add_name(tree_entry* entry);
    tree_entry* find_name(const char* name) const;
    int remove_name(tree_entry* entry);  // 0 when found, 1 otherwise
    void clear_names();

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

// Bucket functions, exposed for tests.
uint32_t inode_bucket(uint64_t device, uint64_t inode);
uint32_t name_bucket(const char* name);
bool iso_names_equal(const char* a, const char* b);

}  // namespace dp
