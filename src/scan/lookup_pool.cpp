#include "scan/lookup_pool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "scan/scan.hpp"
#include "scan/scan_common.hpp"
#include "settings/settings.hpp"

namespace dp {

namespace {

// Names a thread claims at a time: fewer trips through the lock, while the
// scan, if it catches up, waits for no more than a few calls.
constexpr size_t CLAIM_CHUNK = 8;
// Threads that are a window ahead wait until the scan has taken this many
// names (or a quarter of a smaller window) before they go on, rather than
// being woken for every name.
constexpr size_t REFILL = 64;

}  // namespace

void look_up_name(const settings& opts, int dir_fd, const char* name, bool ahead,
                  name_lookup& out) {
    out = name_lookup();
    bool link_ok = get_attributes_at(opts, dir_fd, name, false, out.link) == 0;
    out.link_errno = link_ok ? 0 : errno;
    if (ahead) {
        if (link_ok && S_ISREG(out.link.mode)) {
            out.access_asked = true;
            out.access_errno = faccessat(dir_fd, name, R_OK, 0) == 0 ? 0 : errno;
        }
    } else if (!link_ok || S_ISLNK(out.link.mode)) {
        out.followed_asked = true;
        bool followed_ok = get_attributes_at(opts, dir_fd, name, true, out.followed) == 0;
        out.followed_errno = followed_ok ? 0 : errno;
    }
}

bool stands_for_the_scan(const name_lookup& ahead) {
    return ahead.link_errno == 0 && !S_ISLNK(ahead.link.mode) && !S_ISDIR(ahead.link.mode);
}

// The names of one directory. Results go round a ring of at most `window`
// slots: the name at index i uses slot i % slots.size(), which is free once
// the scan has taken the name a ring's length before it.
struct lookup_pool::batch {
    int dir_fd;
    const std::string* dir_path;
    const std::vector<std::string>* names;
    std::vector<name_lookup> slots;
    std::vector<char> done;
    size_t next_take = 0;   // the scan's next name; those before it are taken
    size_t next_claim = 0;  // the first name no one has claimed
    size_t in_flight = 0;   // chunks being looked up
    size_t most_ahead = 0;  // the largest next_claim - next_take so far
    size_t refill = 1;      // free slots that make it worth going on
    bool ended = false;

    size_t claim_limit() const { return std::min(names->size(), next_take + slots.size()); }
    bool has_work() const {
        size_t limit = claim_limit();
        return !ended && next_claim < limit &&
               (limit - next_claim >= refill || limit == names->size());
    }
};

lookup_pool::lookup_pool(const settings& opts, const lookup_limits& limits)
    : opts_(opts), limits_(limits) {}

lookup_pool::~lookup_pool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void lookup_pool::start_threads() {
    for (unsigned i = 0; i < limits_.threads; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // fewer threads (or none: the scan then makes every call)
        }
    }
}

lookup_pool::batch* lookup_pool::begin(int dir_fd, const std::string& dir_path,
                                       const std::vector<std::string>& names) {
    if (limits_.threads == 0 || limits_.window == 0 || names.empty() ||
        names.size() < limits_.least_names)
        return nullptr;
    auto b = std::make_unique<batch>();
    b->dir_fd = dir_fd;
    b->dir_path = &dir_path;
    b->names = &names;
    size_t slots = std::min(limits_.window, names.size());
    b->slots.resize(slots);
    b->done.assign(slots, 0);
    b->refill = std::clamp<size_t>(slots / 4, 1, REFILL);
    batch* result = b.get();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batches_.push_back(std::move(b));
    }
    names_given_ += names.size();
    if (threads_.empty() && names_given_ >= limits_.start_after) start_threads();
    work_ready_.notify_all();
    return result;
}

bool lookup_pool::take(batch* b, name_lookup& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t i = b->next_take;
    bool found = i < b->next_claim;
    if (found) {
        size_t slot = i % b->slots.size();
        if (!b->done[slot]) {
            taker_waiting_ = true;
            result_ready_.wait(lock, [&] { return b->done[slot] != 0; });
            taker_waiting_ = false;
        }
        out = b->slots[slot];
        b->done[slot] = 0;
    } else {
        b->next_claim = i + 1;  // no thread got here: the scan makes the calls
    }
    // Idle threads are woken when the window has moved far enough.
    bool had_work = b->has_work();
    b->next_take = i + 1;
    bool wake = !had_work && b->has_work();
    lock.unlock();
    if (wake) work_ready_.notify_all();
    return found && stands_for_the_scan(out);
}

void lookup_pool::end(batch* b) {
    std::unique_lock<std::mutex> lock(mutex_);
    b->ended = true;
    result_ready_.wait(lock, [&] { return b->in_flight == 0; });
    // Batches end innermost first, as the scan's frames do.
    if (!batches_.empty() && batches_.back().get() == b) batches_.pop_back();
}

lookup_pool::ahead_count lookup_pool::ahead(const batch* b) {
    std::lock_guard<std::mutex> lock(mutex_);
    return {b->next_claim - b->next_take, b->most_ahead};
}

// The innermost batch that still has names to claim within its window.
lookup_pool::batch* lookup_pool::batch_with_work() {
    for (auto it = batches_.rbegin(); it != batches_.rend(); ++it) {
        batch* b = it->get();
        if (b->has_work()) return b;
    }
    return nullptr;
}

void lookup_pool::work() {
    std::string path;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        batch* b = nullptr;
        work_ready_.wait(lock, [&] { return stopping_ || (b = batch_with_work()) != nullptr; });
        if (stopping_) return;
        size_t first = b->next_claim;
        size_t last = std::min(b->claim_limit(), first + CLAIM_CHUNK);
        b->next_claim = last;
        b->most_ahead = std::max(b->most_ahead, last - b->next_take);
        ++b->in_flight;
        lock.unlock();

        // Claimed names belong to this thread until they are marked done;
        // the scan neither reads their slots nor moves their names before.
        for (size_t i = first; i < last; ++i) {
            const std::string& name = (*b->names)[i];
            name_lookup& slot = b->slots[i % b->slots.size()];
            try {
                if (b->dir_fd >= 0) {
                    look_up_name(opts_, b->dir_fd, name.c_str(), true, slot);
                } else {
                    child_path(*b->dir_path, name, path);
                    look_up_name(opts_, AT_FDCWD, path.c_str(), true, slot);
                }
            } catch (const std::bad_alloc&) {
                // Out of memory for the path: a failed look-up, which the
                // scan then makes itself.
                slot = name_lookup();
                slot.link_errno = ENOMEM;
            }
        }

        lock.lock();
        for (size_t i = first; i < last; ++i) b->done[i % b->slots.size()] = 1;
        --b->in_flight;
        if (taker_waiting_ || (b->ended && b->in_flight == 0)) result_ready_.notify_all();
    }
}

}  // namespace dp
