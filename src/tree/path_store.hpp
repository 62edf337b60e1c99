// Source paths kept once: the path of a source directory is a chain of
// nodes, one per component, shared by every entry read from it, so that a
// deep tree does not hold the long path of its directory once per file.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dp {

// A path is its parent's path, "/", and `name`; a node without parent is
// `name` alone. Any string splits this way at its last "/", so rebuilding a
// path gives back exactly the bytes it was made from ("a//b", "/x", "d/").
struct path_node {
    const path_node* parent = nullptr;
    std::string name;

    // Appends the whole path to `out`.
    void append_to(std::string& out) const;
    // The length of the whole path in bytes.
    size_t length() const;
    std::string whole() const;
};

class path_store {
   public:
    path_store() = default;
    path_store(const path_store&) = delete;
    path_store& operator=(const path_store&) = delete;
    // Nodes stay where they are when the store moves.
    path_store(path_store&&) = default;
    path_store& operator=(path_store&&) = default;

    // The node of `path`; the same path always gives the same node.
    const path_node* intern(std::string_view path);
    size_t node_count() const { return nodes_.size(); }

   private:
    struct key {
        const path_node* parent;
        std::string_view name;
        bool operator==(const key&) const = default;
    };
    struct key_hash {
        size_t operator()(const key& k) const;
    };
    const path_node* find_or_add(const path_node* parent, std::string_view name);

    std::deque<path_node> nodes_;
    std::unordered_map<key, const path_node*, key_hash> index_;
    // The last directory asked for: entries come directory by directory.
    std::string last_path_;
    const path_node* last_node_ = nullptr;
};

}  // namespace dp
