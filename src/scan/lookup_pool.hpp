// Looking up the names of a directory ahead of the scan, on a few threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tree/tree.hpp"

namespace dp {

struct settings;

// What the scan asks the system about one name before it decides on it:
// the attributes of the object itself, those with a symbolic link followed
// (asked only when the first call failed or found a link), and, for a
// regular file looked up ahead, whether it can be read.
struct name_lookup {
    file_attributes link;
    file_attributes followed;
    int link_errno = 0;      // 0: the first call succeeded
    int followed_errno = 0;  // 0: the followed call succeeded (when made)
    int access_errno = 0;    // 0: readable (when asked)
    bool followed_asked = false;
    bool access_asked = false;
};

// Makes the calls for `name` in the directory open as `dir_fd` (AT_FDCWD:
// `name` is a whole path): those the scan makes at once, or (`ahead`) those
// made ahead of it, which follow no link (following one changes the link's
// access time, which the scan records) and add the read check of a regular
// file.
void look_up_name(const settings& opts, int dir_fd, const char* name, bool ahead, name_lookup& out);

// Whether a look-up made ahead stands for the scan's own calls. Not for a
// failed call, a symbolic link (the link has to be followed) or a
// directory: following links and reading directories during the scan can
// change a link's or a directory's access time between the look-up and the
// moment the scan asks, so those are asked again at that moment.
bool stands_for_the_scan(const name_lookup& ahead);

// How far the pool goes: its threads, the names it looks up ahead in each
// directory, the names given to it before its threads start (a small tree
// is scanned without any), and the fewest names of a directory it takes on
// (for fewer, handing them over costs the scan more than it saves).
struct lookup_limits {
    unsigned threads = 0;
    size_t window = 0;
    size_t start_after = 0;
    size_t least_names = 0;
};

// A bounded pool of threads that looks up the names of the directories
// being scanned before the scan reaches them. The directories form a
// stack, as the scan's frames do: the threads work on the innermost one
// first, then further ahead in the outer ones, never more than `window`
// names ahead of where the scan stands in each (once that far ahead, they
// wait until the scan has taken a good part of the window). The scan takes
// the result of every name in order; a name no thread has reached by then,
// or whose result does not stand for the scan's own calls, is left to the
// scan.
//
// The destructor stops and joins the threads; it must run before the
// descriptors and names they were given go.
class lookup_pool {
   public:
    struct batch;

    lookup_pool(const settings& opts, const lookup_limits& limits);
    ~lookup_pool();
    lookup_pool(const lookup_pool&) = delete;
    lookup_pool& operator=(const lookup_pool&) = delete;

    // Starts on `names` of the directory open as `dir_fd`, or (dir_fd -1)
    // reached by whole paths below `dir_path`. The names, the path and the
    // descriptor must stay until the batch is ended; the caller may move a
    // name away once it has taken its result. Null when the pool is off or
    // the directory has too few names.
    batch* begin(int dir_fd, const std::string& dir_path, const std::vector<std::string>& names);
    // The result for the next name of `b` (names are taken in order, each
    // once): true with `out` filled, waiting while a thread is at it; false
    // when no thread looked it up or its result does not stand for the
    // scan's own calls.
    bool take(batch* b, name_lookup& out);
    // Ends the innermost batch: when it returns, no thread uses its
    // descriptor or names any more.
    void end(batch* b);

    // For tests: threads running; names of `b` claimed by a thread and not
    // yet taken, now and at most so far.
    size_t running_threads() const { return threads_.size(); }
    struct ahead_count {
        size_t now, most;
    };
    ahead_count ahead(const batch* b);

   private:
    void start_threads();
    void work();
    batch* batch_with_work();

    const settings& opts_;
    lookup_limits limits_;
    size_t names_given_ = 0;

    std::mutex mutex_;
    std::condition_variable work_ready_;  // a window moved, a batch began, or stop
    std::condition_variable result_ready_;
    bool stopping_ = false;
    bool taker_waiting_ = false;
    std::vector<std::unique_ptr<batch>> batches_;  // innermost last
    std::vector<std::thread> threads_;
};

}  // namespace dp
