#include "tree/path_store.hpp"

#include <functional>

namespace dp {

void path_node::append_to(std::string& out) const {
    if (parent) {
        parent->append_to(out);
        out += '/';
    }
    out += name;
}

size_t path_node::length() const {
    size_t n = name.size();
    for (const path_node* p = parent; p; p = p->parent) n += p->name.size() + 1;
    return n;
}

std::string path_node::whole() const {
    std::string out;
    out.reserve(length());
    append_to(out);
    return out;
}

size_t path_store::key_hash::operator()(const key& k) const {
    size_t h = std::hash<std::string_view>()(k.name);
    return h ^ (std::hash<const void*>()(k.parent) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

const path_node* path_store::find_or_add(const path_node* parent, std::string_view name) {
    auto found = index_.find(key{parent, name});
    if (found != index_.end()) return found->second;
    path_node& node = nodes_.emplace_back();
    node.parent = parent;
    node.name.assign(name);
    // The key looks at the node's own copy of the name, which stays where
    // it is: nodes are never moved or freed.
    index_.emplace(key{parent, node.name}, &node);
    return &node;
}

const path_node* path_store::intern(std::string_view path) {
    if (last_node_ && path == last_path_) return last_node_;
    // Components from the first: each one's node is the parent of the next.
    const path_node* node = nullptr;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            node = find_or_add(node, path.substr(start));
            break;
        }
        node = find_or_add(node, path.substr(start, slash - start));
        start = slash + 1;
    }
    last_path_.assign(path);
    last_node_ = node;
    return node;
}

}  // namespace dp
