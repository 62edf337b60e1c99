/*
 * Turns path specifications into entries of the image tree. A specification is fetched as text,
 * split at an unescaped "=" when graft points are on, and unescaped; the image side then selects
 * or creates directories below the root. A directory source is scanned into the directory reached,
 * while another source is inserted there as a single entry. The scan state is shared by all
 * placements: it carries the hooks for making directories, the flag read after each placement and
 * the counts summed up at the end.
 */
#include "driver/pathspec.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "scan/scan.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "tree/directories.hpp"

namespace dp {

namespace {

// The limit is inclusive: 4096 bytes pass and 4097 are refused. The message shows at most 80 bytes
// of the specification.
void check_length(const std::string& path, const std::string& spec) {
    if (path.size() > PATHSPEC_LIMIT)
        fatal("Path specification too long (more than %zu bytes in a path): %.80s...\n",
              PATHSPEC_LIMIT, spec.c_str());
}

int source_attributes(const settings& opts, const std::string& path, file_attributes& out) {
    return opts.follow_links ? get_followed_attributes(opts, path, out)
                             : get_link_attributes(opts, path, out);
}

// Whether the path specification's source was read; warns when it was not.
bool readable_source(const scan_state& state, const std::string& spec) {
    // The flag is read from the scan state, so this has to follow the scan or insertion of the
    // source.
    if (!state.source_unreadable) return true;
    warning("Path specification %s cannot be read.\n", spec.c_str());
    return false;
}

// Removes leading "./" pairs and "/" characters, repeatedly.
std::string strip_leading(std::string path) {
    // Removing one prefix can expose another, hence the loop: "/.//a" becomes ".//a", then "/a",
    // then "a". A leading "../" is kept for walk_graft_path.
    for (;;) {
        if (path.compare(0, 2, "./") == 0)
            path.erase(0, 2);
        else if (!path.empty() && path[0] == '/')
            path.erase(0, 1);
        else
            return path;
    }
}

}  // namespace

bool next_pathspec(pathspec_source& source, std::string& spec) {
    // A specification handed back through the flag goes out once more, from the buffer, ahead of
    // the command line and the list.
    if (source.already_fetched) {
        source.already_fetched = false;
        spec = source.buffer;
        return true;
    }
    // The index is not advanced here: the same argument is returned until the caller moves it on.
    if (source.index < source.argc) {
        spec = source.argv[source.index];
        return true;
    }
    if (!source.path_list) return false;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t n = getline(&line, &capacity, source.path_list);
    if (n < 0) {
        // getline may have allocated the buffer even when it fails, so it is freed on this path
        // too.
        free(line);
        return false;
    }
    source.buffer.assign(line, static_cast<size_t>(n));
    free(line);
    // A last line without a newline is kept whole. A blank line gives an empty specification and
    // still returns true.
    if (!source.buffer.empty() && source.buffer.back() == '\n') source.buffer.pop_back();
    spec = source.buffer;
    return true;
}

size_t find_graft_separator(const std::string& spec) {
    for (size_t i = 1; i < spec.size(); ++i)
        if (spec[i] == '=' && spec[i - 1] != '\\') return i;
    return std::string::npos;
}

std::string unescape(const settings& opts, const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size()) break;  // a final "\" is dropped
        // Taking the second character here keeps it from starting an escape of its own. A
        // backslash before any other character stays: "a\=b\\c\d" becomes "a=b\c\d".
        char next = text[++i];
        if (next != '=' && next != '\\') out += '\\';
        out += next;
    }
    if (opts.debug) {
        plain_message("FROM: '%s'\n", text.c_str());
        plain_message("ESC:  '%s'\n", out.c_str());
    }
    return out;
}

std::string pathspec_source_path(const settings& opts, const std::string& spec) {
    // Without graft points a backslash is an ordinary character of the file name, so nothing is
    // unescaped.
    if (!opts.graft_points) return spec;
    size_t sep = find_graft_separator(spec);
    return unescape(opts, sep == std::string::npos ? spec : spec.substr(sep + 1));
}

namespace {

// Makes (or finds) the directories of a graft point's image path below
// `current`, which ends at the last of them; returns the name after them.
std::string walk_graft_path(const settings& opts, image_tree& tree, scan_state& state,
                            const std::string& image_path, tree_dir*& current) {
    // For "a/../b/f" the walk enters "a", steps back up, enters "b" and returns "f". A path ending
    // in "/" returns an empty name.
    size_t pos = 0;
    for (;;) {
        // Skip "./" pairs, runs of "/" and "../" steps up.
        for (;;) {
            if (image_path.compare(pos, 2, "./") == 0)
                pos += 2;
            else if (image_path.compare(pos, 3, "../") == 0) {
                pos += 3;
                // A directory without a parent stays current, so surplus "../" steps do not leave
                // the tree.
                current = current->parent ? current->parent : current;
            } else if (pos < image_path.size() && image_path[pos] == '/')
                ++pos;
            else
                break;
        }
        size_t slash = image_path.find('/', pos);
        if (slash == std::string::npos) break;
        std::string component = image_path.substr(pos, slash - pos);
        if (opts.debug)
            plain_message("GRAFT Point:'%s' in '%s : %s' (%s)\n", component.c_str(),
                          current->whole_path().c_str(), current->dir_name.c_str(),
                          image_path.c_str());
        current = find_or_create_dir(opts, tree, state.hooks, current,
                                     image_path.substr(0, slash), nullptr, true);
        pos = slash + 1;
    }
    return image_path.substr(pos);
}

}  // namespace

bool place_pathspec(const settings& opts, image_tree& tree, scan_state& state,
                    const std::string& spec) {
    tree_dir* current = tree.root_dir;
    std::string source_path;
    std::string short_name;
    // The separator is sought in the raw text, because unescaping first would make an escaped "="
    // look like one: "a\=b=src" splits into "a=b" and "src".
    size_t sep = opts.graft_points ? find_graft_separator(spec) : std::string::npos;
    if (sep != std::string::npos) {
        std::string image_path = strip_leading(unescape(opts, spec.substr(0, sep)));
        source_path = unescape(opts, spec.substr(sep + 1));
        check_length(image_path, spec);
        check_length(source_path, spec);
        file_attributes attrs;
        // The added "/" makes the walk treat the last component as a directory too, so the
        // source's contents land inside it. An empty image path becomes "/", which stays at the
        // root. A failed lookup is passed over here and becomes fatal below.
        if (source_attributes(opts, source_path, attrs) == 0 && S_ISDIR(attrs.mode) &&
            (image_path.empty() || image_path.back() != '/'))
            image_path += '/';
        if (opts.debug) plain_message("GRAFT:'%s'\n", image_path.c_str());
        short_name = walk_graft_path(opts, tree, state, image_path, current);
    } else {
        source_path = opts.graft_points ? unescape(opts, spec) : spec;
        check_length(source_path, spec);
    }

    file_attributes attrs;
    if (source_attributes(opts, source_path, attrs) != 0)
        fatal_sys("Invalid node - %s\n", source_path.c_str());
    if (S_ISDIR(attrs.mode)) {
        if (opts.debug)
            plain_message("graft_dir: '%s : %s', node: '%s', (scan)\n",
                          current->whole_path().c_str(), current->dir_name.c_str(),
                          source_path.c_str());
        tree_entry* blank = tree.new_entry();
        if (scan_directory(opts, tree, state, current, source_path, blank) == 0)
            throw program_exit{1};
        if (opts.debug) plain_message("scan done\n");
        return readable_source(state, spec);
    }
    // No name was given, either without a graft or with an image path ending in "/":
    // "docs/=src/a.txt" is entered in "docs" as "a.txt".
    if (short_name.empty()) {
        size_t slash = source_path.rfind('/');
        short_name = slash == std::string::npos ? source_path : source_path.substr(slash + 1);
    }
    if (opts.debug)
        plain_message("graft_dir: '%s : %s', node: '%s', short_name: '%s'\n",
                      current->whole_path().c_str(), current->dir_name.c_str(), source_path.c_str(),
                      short_name.c_str());
    insert_entry(opts, tree, state, current, source_path, short_name, 0);
    return readable_source(state, spec);
}

void report_unreadable(const scan_state& state) {
    const unreadable_counts& n = state.unreadable;
    if (n.total() == 0) return;
    std::string kinds;
    // Kinds with a zero count are left out, and the comma goes only between kinds: one directory
    // and three files give "1 directory not opened, 3 files not readable".
    auto add = [&kinds](uint64_t count, const char* one, const char* many, const char* what) {
        if (count == 0) return;
        if (!kinds.empty()) kinds += ", ";
        kinds += format_string("%llu %s %s", static_cast<unsigned long long>(count),
                               count == 1 ? one : many, what);
    };
    add(n.directories, "directory", "directories", "not opened");
    add(n.files, "file", "files", "not readable");
    add(n.others, "object", "objects", "not examined");
    warning("Left out %llu unreadable source object%s: %s.\n",
            static_cast<unsigned long long>(n.total()), n.total() == 1 ? "" : "s", kinds.c_str());
}

}  // namespace dp
