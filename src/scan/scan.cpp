// Scanning source directories into the image tree and inserting single
// source objects as entries.
#include "scan/scan.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/source_file.hpp"
#include "scan/lookup_pool.hpp"
#include "scan/scan_common.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "tree/directories.hpp"
#include "tree/relocate.hpp"
#include "tree/rr_requests.hpp"

namespace dp {

namespace {

// ---- The work list --------------------------------------------------------

// An insertion whose directory is scanned before it goes on: what it still
// has to do once the scan ends.
struct waiting_entry {
    tree_dir* dir;      // where the entry was inserted
    tree_entry* entry;  // the entry (the stub to be, when relocated)
    tree_dir* scanned;  // the directory its source is scanned into
    bool relocated;     // `scanned` is the moved copy below relocation_dir
    object_view v;
    unsigned requests;
    bool apple;
    std::string path;
    std::string short_name;
};

// A source directory being read. Its names are read in one go and inserted
// one by one in the order the system returned them. While they are, the
// directory stays open and its objects are looked up relative to it, one
// component each instead of the whole path. Only the outermost directories
// of the walk keep their descriptor (scan_state::dir_descriptor_limit), so
// a deep tree opens no more; below them, objects are reached by their
// whole paths.
struct dir_frame {
    tree_dir* dir;
    std::string path;
    owned_fd fd;
    std::vector<std::string> names;
    size_t next = 0;
    std::optional<waiting_entry> waiting;   // none for a source given on its own or merged
    lookup_pool::batch* lookups = nullptr;  // the names' look-ups made ahead, if any
};

// Scans without recursion. A directory met while inserting is opened and
// pushed on the stack of frames, and read to its end before the next name
// of its parent, so entries, messages and the Rock Ridge areas come in the
// order of a depth-first walk.
class scanner {
   public:
    scanner(const settings& opts, image_tree& tree, scan_state& state);

    // `at` finds the object named by `path` (and shown by that name);
    // `known` holds the calls for it already made, if any.
    int insert(tree_dir* dir, const std::string& path, const std::string& short_name,
               int companion_kind, source_at at, const name_lookup* known = nullptr);
    int scan(tree_dir* dir, const std::string& path, tree_entry* describing,
             std::optional<waiting_entry> waiting, source_at at);
    // Reads every directory pushed so far, and those they lead to.
    void run();

   private:
    int open_directory(tree_dir* dir, const std::string& path, source_at at, tree_entry* describing,
                       owned_fd& fd, std::vector<std::string>& names);
    void insert_name(const dir_frame& frame, const std::string& name, const name_lookup* known);
    void end_directory(tree_dir* dir);
    void finish_entry(waiting_entry& w, int scanned);
    void merge_directory(tree_dir* dir, tree_entry* existing, const std::string& path,
                         source_at at);
    bool is_output_image(const object_view& v) const;

    const settings& opts_;
    image_tree& tree_;
    scan_state& state_;
    // A deque: a frame pushed while a name of its parent is inserted leaves
    // the parent where it is.
    std::deque<dir_frame> frames_;
    size_t kept_descriptors_ = 0;
    size_t descriptor_limit_;
    // After frames_: it goes first, so no thread uses a frame's descriptor
    // or names once the frames go (on an early exit as well).
    lookup_pool lookups_;
};

// How names are looked up ahead of the scan: by no thread when the scan
// itself changes what they would look up, as it does when it reads the
// data of Apple files (their access times) or writes a log file (which may
// lie in the tree).
lookup_limits scan_lookup_limits(const settings& opts, const scan_state& state) {
    bool off = opts.apple_active || opts.log_file;
    return {off ? 0 : opts.scan_lookup_threads, opts.scan_lookup_window, state.lookup_start_names,
            state.lookup_least_names};
}

scanner::scanner(const settings& opts, image_tree& tree, scan_state& state)
    : opts_(opts),
      tree_(tree),
      state_(state),
      descriptor_limit_(state.dir_descriptor_limit),
      lookups_(opts, scan_lookup_limits(opts, state)) {
    // Never more than a quarter of what the process may open.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        descriptor_limit_ = std::min<size_t>(descriptor_limit_, files.rlim_cur / 4);
}

// A directory of a name that is already in `dir`: the second source is
// scanned into the existing tree_dir.
void scanner::merge_directory(tree_dir* dir, tree_entry* existing, const std::string& path,
                              source_at at) {
    tree_dir* parent = dir;
    if ((existing->entry_flags & ENTRY_RELOCATED_STUB) && tree_.relocation_dir) {
        parent = tree_.relocation_dir;
        if (tree_entry* moved = find_entry(parent, existing->source_name)) existing = moved;
    }
    tree_dir* target = find_or_create_dir(opts_, tree_, state_.hooks, parent, path, existing, true);
    scan(target, path, existing, std::nullopt, at);
}

// Whether the object whose data the image would hold is the output image.
bool scanner::is_output_image(const object_view& v) const {
    if (!state_.exclude_output) return false;
    const file_attributes& data = opts_.follow_links && v.followed_ok ? v.followed : v.link;
    return S_ISREG(data.mode) && data.device == state_.output_device &&
           data.inode == state_.output_inode;
}

int scanner::insert(tree_dir* dir, const std::string& path, const std::string& short_name,
                    int companion_kind, source_at at, const name_lookup* known) {
    const scan_hooks& hooks = state_.hooks;
    bool dot = is_dot_name(short_name);
    object_view v;

    // The attributes of the link itself and with links followed: only a
    // symbolic link has followed ones of its own, of anything else the two
    // are the same.
    name_lookup own;
    if (!known) {
        look_up_name(opts_, at.dir_fd, at.name, false, own);
        known = &own;
    }
    bool link_ok = known->link_errno == 0;
    v.link = known->link;
    if (!known->followed_asked) {
        v.followed = v.link;
        v.followed_ok = true;
    } else {
        v.followed = known->followed;
        v.followed_ok = known->followed_errno == 0;
        v.followed_errno = known->followed_errno;
        if (!link_ok) {
            if (!v.followed_ok) {
                errno = known->link_errno;
                warn_sys("Non-existent or inaccessible: %s\n", path.c_str());
                ++state_.unreadable.others;
                return 0;
            }
            v.link = v.followed;
        }
    }
    v.access_known = known->access_asked;
    v.access_errno = known->access_errno;
    if (is_output_image(v)) {
        if (opts_.verbose > 0) plain_message("Excluding the output image %s\n", path.c_str());
        return 0;
    }

    // The root's "." is remembered and stands in for its "..".
    if (dir == tree_.root_dir) {
        if (short_name == "." && v.followed_ok) {
            tree_.root_snapshot = v.followed;
        } else if (short_name == "..") {
            // The directory may list ".." before ".": then the snapshot is
            // taken from the directory itself here.
            std::string dot_path =
                at.dir_fd == AT_FDCWD ? path.substr(0, path.size() - 2) + "." : ".";
            file_attributes dot;
            if (!tree_.root_snapshot &&
                get_attributes_at(opts_, at.dir_fd, dot_path.c_str(), true, dot) == 0)
                tree_.root_snapshot = dot;
            if (tree_.root_snapshot) {
                v.followed = v.link = *tree_.root_snapshot;
                v.followed_ok = true;
            }
        }
    }

    // Links, loops, permissions and types.
    if (!resolve_links(opts_, tree_, v, path, short_name, state_.unreadable)) return 0;
    if (!acceptable_object(opts_, v, at, path, state_.unreadable)) return 0;
    bool is_dir = S_ISDIR(v.followed.mode);

    // A directory given again is merged into the existing one.
    if (is_dir && !dot) {
        if (tree_entry* existing = find_entry(dir, short_name)) {
            merge_directory(dir, existing, path, at);
            return 0;
        }
    }

    // HFS hiding and the resource fork of an Apple file.
    bool hfs_hidden = false;
    if (opts_.hfs && !dot && companion_kind == 0 &&
        matches(hooks.filters, &source_filters::hidden_hfs, short_name, path)) {
        hfs_hidden = true;
        if (opts_.verbose > 1) plain_message("Hidden from HFS tree: %s\n", path.c_str());
    }
    bool apple = opts_.apple_active && !hfs_hidden;
    int fork_kind = 0;
    if (apple && companion_kind == 0 && !dot && S_ISREG(v.link.mode) && hooks.apple) {
        std::string fork_path;
        file_attributes fork_followed, fork_link;
        // The fork is a regular file: inserting it opens no directory.
        if (hooks.apple->find_fork(dir, path, short_name, fork_kind, fork_path) &&
            get_followed_attributes(opts_, fork_path, fork_followed) == 0 &&
            get_link_attributes(opts_, fork_path, fork_link) == 0 && S_ISREG(fork_followed.mode) &&
            S_ISREG(fork_link.mode) && fork_followed.size > 0)
            insert(dir, fork_path, short_name, fork_kind, whole_path(fork_path));
        else
            fork_kind = 0;
    }

    // The entry, at the head of the directory's list.
    tree_entry* e = tree_.new_entry();
    e->source_name = short_name;
    e->share_whole_path(tree_.paths, path);
    add_entry(dir, e);

    // Hiding, sort weight and the record's first fields.
    apply_hiding(opts_, tree_, hooks, dir, *e, path, dot);
    e->sort_weight = entry_weight(opts_, state_, dir, short_name, path, dot);
    e->owner_dir = dir;
    e->iso_record[iso_dr::flags] = (e->entry_flags & ENTRY_HIDDEN_ATTR) ? ISO_FLAG_EXISTENCE : 0;
    set_record_basics(opts_, *e, v.followed.mtime);
    e->source_mtime = static_cast<uint32_t>(v.followed.found_mtime);

    int64_t size = (is_dir || has_no_data(v.link.mode)) ? 0 : v.followed.size;

    // Apple data.
    if (apple) attach_apple_data(state_, *e, v, companion_kind, fork_kind, size, dot);

    // Dot flags and identity.
    unsigned requests = 0;
    if (short_name == ".") dir->status_flags |= DIR_DOT_ADDED;
    if (short_name == "..") dir->status_flags |= DIR_DOTDOT_ADDED;
    if (short_name == ".." && tree_.relocation_dir && dir->parent == tree_.relocation_dir) {
        e->source_inode = e->source_device = NO_INODE;
        requests |= RR_REQUEST_PL;
    } else if (companion_kind) {
        e->source_inode = e->source_device = NO_INODE;
    } else {
        e->source_inode = v.followed.inode;
        e->source_device = v.followed.device;
    }

    // Name and size.
    make_iso_name(opts_, short_name, *e, is_dir, hooks.iso_charsets);
    if (is_dir) e->iso_record[iso_dr::flags] |= ISO_FLAG_DIRECTORY;
    set_data_length(*e, size);

    // Apple directories.
    if (apple && is_dir && e->apple_info() && hooks.apple_info) hooks.apple_info->fill_dir(*e);

    // Too deep for ISO9660: the directory moves to relocation_dir, where
    // its source is scanned.
    tree_dir* moved = nullptr;
    if (is_dir && !dot && dir->nesting_depth > static_cast<uint32_t>(opts_.deep_relocation_depth) &&
        hooks.relocation)
        moved = hooks.relocation->begin(opts_, tree_, state_.hooks, dir, e, path, v.followed);

    // Translation-table line.
    if (opts_.translation_table && !dot) e->set_table_text(table_line(v, at, short_name));

    waiting_entry w{dir, e, nullptr, moved != nullptr, v, requests, apple, path, short_name};
    if (!is_dir || dot) {
        finish_entry(w, 1);
        return 1;
    }

    // The directory's source is scanned (into the moved copy when
    // relocated); the insertion ends when that scan does.
    w.scanned = moved ? moved : find_or_create_dir(opts_, tree_, state_.hooks, dir, path, e, true);
    tree_dir* scanned = w.scanned;
    tree_entry* describing = moved ? moved->self_entry : e;
    scan(scanned, path, describing, std::move(w), at);
    return 1;
}

// The steps of an insertion after the scan of its directory (`scanned` is
// that scan's result; 1 for anything else).
void scanner::finish_entry(waiting_entry& w, int scanned) {
    const scan_hooks& hooks = state_.hooks;
    tree_entry* e = w.entry;
    bool dot = is_dot_name(w.short_name);
    if (w.relocated) {
        if (hooks.relocation) hooks.relocation->end(w.dir, e, w.scanned, scanned, w.v.followed);
        w.requests |= RR_REQUEST_CL;
    } else if (w.scanned && scanned == 0) {
        // A source that is no directory after all becomes a file.
        if (!w.scanned->entries) delete_dir(w.dir, w.scanned);
        set_file_type(w.v.followed, S_IFREG);
        set_file_type(w.v.link, S_IFREG);
    }

    // The root's "." carries the SUSP indicator and the extension record.
    if (w.dir == tree_.root_dir && w.short_name == ".") w.requests |= RR_REQUEST_SP | RR_REQUEST_ER;

    // Apple files.
    if (w.apple && !dot && e->apple_info()) finish_apple_entry(state_, *e, w.v);

    // Rock Ridge: the companion's area, then the entry's own.
    if (opts_.apple && e->companion() && hooks.rr_areas)
        hooks.rr_areas->build_companion(*e->companion());
    build_area(opts_, state_.hooks, w.path, w.short_name, *e, w.v.followed, w.v.link, w.requests);
}

// Opens a directory and reads its names, leaving it open in `fd`. Returns 0
// when the path is not a directory, 1 otherwise (names stays empty when it
// could not be read or is too deep to be).
int scanner::open_directory(tree_dir* dir, const std::string& path, source_at at,
                            tree_entry* describing, owned_fd& fd, std::vector<std::string>& names) {
    if (opts_.verbose > 1) plain_message("Scanning %s\n", path.c_str());
    dir->status_flags |= DIR_SCANNED;
    // A hidden directory stays out of its tree even when it cannot be
    // read or is too deep to be: its "." and ".." added at finishing are
    // copies of its hidden entry.
    if (describing->entry_flags & ENTRY_NO_ISO9660) dir->status_flags |= DIR_NO_ISO9660;
    if (describing->entry_flags & ENTRY_NO_JOLIET) dir->status_flags |= DIR_NO_JOLIET;
    dir->default_weight = describing->sort_weight;

    fd.reset(open_source_at(at.dir_fd, at.name, O_DIRECTORY));
    int error = fd ? read_dir_names(fd.get(), names) : errno;
    if (names.empty()) {
        fd.reset();
        errno = error;
        warn_sys("Unable to open directory %s\n", path.c_str());
        if (error == ENOTDIR) {
            describing->iso_record[iso_dr::flags] &= ~ISO_FLAG_DIRECTORY;
            return 0;
        }
        ++state_.unreadable.directories;
        return 1;
    }

    uint32_t limit = static_cast<uint32_t>(opts_.deep_relocation_depth);
    if (dir->nesting_depth > limit && !opts_.rock_ridge) {
        names.clear();
        fd.reset();
        warning("Directories too deep for '%s' (%d) max is %d; ignored - continuing.\n",
                path.c_str(), static_cast<int>(dir->nesting_depth), static_cast<int>(limit));
        if (!state_.too_deep_hint_shown) {
            state_.too_deep_hint_shown = true;
            warning("To incude the complete directory tree,\n");
            warning("use Rock Ridge extensions via -R or -r,\n");
            warning("or allow deep ISO9660 directory nesting via -D.\n");
        }
        return 1;
    }

    return 1;
}

int scanner::scan(tree_dir* dir, const std::string& path, tree_entry* describing,
                  std::optional<waiting_entry> waiting, source_at at) {
    owned_fd fd;
    std::vector<std::string> names;
    int result = open_directory(dir, path, at, describing, fd, names);
    if (names.empty()) {
        end_directory(dir);
        if (waiting) finish_entry(*waiting, result);
        return result;
    }
    if (kept_descriptors_ < descriptor_limit_)
        ++kept_descriptors_;
    else
        fd.reset();
    frames_.push_back(dir_frame{dir, path, std::move(fd), std::move(names), 0, std::move(waiting)});
    dir_frame& frame = frames_.back();
    frame.lookups = lookups_.begin(frame.fd ? frame.fd.get() : -1, frame.path, frame.names);
    return result;
}

// One name of a directory being read: filtered, then inserted.
void scanner::insert_name(const dir_frame& frame, const std::string& name,
                          const name_lookup* known) {
    const scan_hooks& hooks = state_.hooks;
    tree_dir* dir = frame.dir;
    const std::string& path = frame.path;
    if (!opts_.include_backups &&
        (name.find_first_of("~#") != std::string::npos ||
         (name.size() >= 4 && name.compare(name.size() - 4, 4, ".bak") == 0))) {
        if (opts_.verbose > 0) plain_message("Ignoring file %s\n", name.c_str());
        return;
    }
    if (opts_.apple_active && hooks.apple && hooks.apple->is_metadata_name(name)) return;
    if (path.size() + 1 + name.size() + 1 > SCAN_PATH_BUFFER) {
        warning("Path name %s/%s too long.\n", path.c_str(), name.c_str());
        fatal("Overflow of stat buffer\n");
    }
    std::string full;
    child_path(path, name, full);

    if (matches(hooks.filters, &source_filters::excluded, name, full)) {
        if (opts_.verbose > 1) plain_message("Excluded by match: %s\n", full.c_str());
        return;
    }
    if (opts_.translation_table && name == opts_.table_name) {
        if (opts_.verbose > 1) plain_message("Excluded: %s\n", full.c_str());
        return;
    }
    if (name == "." && (dir->status_flags & DIR_DOT_ADDED)) return;
    if (name == ".." && (dir->status_flags & DIR_DOTDOT_ADDED)) return;
    insert(dir, full, name, 0,
           frame.fd ? source_at{frame.fd.get(), name.c_str()} : whole_path(full), known);
}

void scanner::end_directory(tree_dir* dir) {
    if (state_.hooks.apple) state_.hooks.apple->release_dir_cache(dir);
}

void scanner::run() {
    while (!frames_.empty()) {
        dir_frame& top = frames_.back();
        if (top.next < top.names.size()) {
            // The look-ups made ahead are taken before the name moves away
            // (no thread reads it then). Inserting may push the frame of a
            // subdirectory.
            name_lookup found;
            bool have = top.lookups && lookups_.take(top.lookups, found);
            std::string name = std::move(top.names[top.next++]);
            insert_name(top, name, have ? &found : nullptr);
            continue;
        }
        tree_dir* dir = top.dir;
        std::optional<waiting_entry> waiting = std::move(top.waiting);
        if (top.lookups) lookups_.end(top.lookups);
        if (top.fd) --kept_descriptors_;
        frames_.pop_back();
        end_directory(dir);
        if (waiting) finish_entry(*waiting, 1);
    }
}

}  // namespace

int insert_entry(const settings& opts, image_tree& tree, scan_state& state, tree_dir* dir,
                 const std::string& path, const std::string& short_name, int companion_kind) {
    scanner s(opts, tree, state);
    // The object's own checks come before anything below it is read: what
    // they count is the object itself.
    uint64_t before = state.unreadable.total();
    int result = s.insert(dir, path, short_name, companion_kind, whole_path(path));
    state.source_unreadable = result == 0 && state.unreadable.total() != before;
    s.run();
    return result;
}

int scan_directory(const settings& opts, image_tree& tree, scan_state& state, tree_dir* dir,
                   const std::string& path, tree_entry* describing) {
    scanner s(opts, tree, state);
    // Only the directory itself is opened before run() reads it.
    uint64_t before = state.unreadable.directories;
    int result = s.scan(dir, path, describing, std::nullopt, whole_path(path));
    state.source_unreadable = state.unreadable.directories != before;
    s.run();
    return result;
}

tree_dir* tree_relocation::begin(const settings& opts, image_tree& tree, const entry_hooks& hooks,
                                 tree_dir* dir, tree_entry* entry, const std::string& path,
                                 const file_attributes& followed) const {
    return begin_relocation(opts, tree, hooks, dir, entry, path, followed);
}

void tree_relocation::end(tree_dir* dir, tree_entry* entry, tree_dir* moved, int scanned,
                          file_attributes& followed) const {
    end_relocation(dir, entry, moved, scanned, followed);
}

}  // namespace dp
