/*
 * Supplies shared attributes for generated entries, compact storage of source paths, and lookup
 * and printing over the directory tree. An entry's source path is either kept whole in path_text
 * or split into an interned directory plus source_name; share_whole_path picks the form and
 * whole_path joins it again.
 */
#include "tree/tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "settings/settings.hpp"
#include "support/diagnostics.hpp"

namespace dp {

file_attributes& synthetic_attributes(image_tree& tree, const settings& opts) {
    // Filled on the first call only, so generated entries share one owner and time. Mode and links
    // are not set here: callers write them through the returned reference, and they stay until the
    // next caller changes them.
    if (!tree.synthetic_ready) {
        file_attributes& a = tree.synthetic;
        a.uid = opts.uid ? *opts.uid : getuid();
        a.gid = opts.gid ? *opts.gid : getgid();
        time_t now = image_clock(opts);
        a.atime = a.mtime = a.ctime = now;
        a.device = NO_INODE;
        a.inode = NO_INODE;
        tree.synthetic_ready = true;
    }
    return tree.synthetic;
}

// A name of n bytes or more is cut to n and gets no terminating zero.
void tree_entry::put_iso_name(uint8_t* out, size_t n) const {
    size_t stored = std::min(n, iso_ident.size());
    std::memcpy(out, iso_ident.data(), stored);
    std::memset(out + stored, 0, n - stored);
}

std::string tree_entry::whole_path() const {
    if (!path_dir) return path_text.str();
    // Sized once: the path may be kept as long as the file is.
    std::string out;
    out.reserve(path_dir->length() + 1 + source_name.size());
    path_dir->append_to(out);
    out += '/';
    out += source_name;
    return out;
}

void tree_entry::share_whole_path(path_store& paths, std::string_view path) {
    size_t n = source_name.size();
    // The size test also keeps the index below from wrapping. With source_name "b.c", "src/a/b.c"
    // has its slash at 9 - 3 - 1 = 5, so "src/a" is interned.
    if (n == 0 || path.size() <= n || path[path.size() - n - 1] != '/' ||
        path.substr(path.size() - n) != source_name) {
        set_whole_path(std::string(path));
        return;
    }
    // From here the path is rebuilt from source_name, so renaming the entry changes what
    // whole_path returns.
    path_text.clear();
    path_dir = paths.intern(path.substr(0, path.size() - n - 1));
}

tree_entry* search_tree_file(tree_dir* start, const std::string& path) {
    std::string rest = path;
    if (!rest.empty() && rest[0] == '/') {
        plain_message("call to search_tree_file with an absolute path, stripping\n");
        plain_message("initial path separator. Hope this was intended...\n");
        rest.erase(0, 1);
    }
    tree_dir* dir = start;
    for (;;) {
        size_t slash = rest.find('/');
        // The last component is matched against entries, earlier ones against child directories:
        // "a/b/c" descends through a and b, then looks for c.
        if (slash == std::string::npos) {
            for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
                if (e->source_name == rest) return e;
            return nullptr;
        }
        std::string component = rest.substr(0, slash);
        rest.erase(0, slash + 1);
        tree_dir* next = nullptr;
        for (tree_dir* child = dir->first_child; child; child = child->next_sibling) {
            if (child->dir_name == component) {
                next = child;
                break;
            }
        }
        if (!next) return nullptr;
        dir = next;
    }
}

std::string file_type_name(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO: return "fifo";
        case S_IFCHR: return "chr";
        case S_IFDIR: return "dir";
        case S_IFBLK: return "blk";
        case S_IFREG: return "regular file";
        case S_IFLNK: return "symlink";
        case S_IFSOCK: return "socket";
        case 0: return "unallocated";
        default: return format_string("octal '%o'", static_cast<unsigned>(mode & S_IFMT));
    }
}

void dump_directories(tree_dir* root) {
    walk_dirs(root, [](tree_dir* d) {
        plain_message("%4d %5d %s\n", static_cast<int>(d->iso_extent),
                      static_cast<int>(d->iso_size), d->dir_name.c_str());
    });
}

}  // namespace dp
