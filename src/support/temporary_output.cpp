#include "support/temporary_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace dp {

namespace {

// The listed names, as one block the handler reads whole: a change makes a
// new block and publishes it at once, and an old block is never freed (a
// handler on another thread may still be reading it; there are only a few:
// the image, or its pieces).
struct name_list {
    size_t count;
    char* names[1];
};

std::atomic<name_list*> listed{nullptr};
constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Every block and name ever made, kept reachable to the end of the run: none
// is freed, and a leak checker then sees memory in use rather than lost.
void keep(void* block) {
    static auto* kept = new std::vector<void*>;
    kept->push_back(block);
}

name_list* make_list(const std::vector<char*>& names) {
    size_t bytes = sizeof(name_list) + names.size() * sizeof(char*);
    auto* list = static_cast<name_list*>(operator new(bytes));
    keep(list);
    list->count = names.size();
    for (size_t i = 0; i < names.size(); ++i) list->names[i] = names[i];
    return list;
}

std::vector<char*> current_names() {
    std::vector<char*> names;
    if (name_list* list = listed.load()) names.assign(list->names, list->names + list->count);
    return names;
}

// Async-signal-safe: unlink, signal and raise only.
void remove_and_end(int signal_number) {
    if (name_list* list = listed.load())
        for (size_t i = 0; i < list->count; ++i) unlink(list->names[i]);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int s : HANDLED_SIGNALS) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = remove_and_end;
        sigemptyset(&action.sa_mask);
        for (int other : HANDLED_SIGNALS) sigaddset(&action.sa_mask, other);
        sigaction(s, &action, nullptr);
    }
}

}  // namespace

int create_temporary_output(const std::string& final_path, std::string& temp_path) {
    size_t slash = final_path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    struct stat existing;
    bool exists = stat(final_path.c_str(), &existing) == 0;
    install_handlers();
    for (unsigned attempt = 0;; ++attempt) {
        char suffix[48];
        snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()), attempt);
        std::string name = dir + "." + base + suffix;
        // The name is listed before the file exists, so that a signal that
        // comes between the two leaves nothing behind.
        char* copy = strdup(name.c_str());
        if (!copy) {
            errno = ENOMEM;
            return -1;
        }
        keep(copy);
        std::vector<char*> names = current_names();
        names.push_back(copy);
        listed.store(make_list(names));
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            int error = errno;
            names.pop_back();
            listed.store(make_list(names));
            errno = error;
            if (error == EEXIST && attempt < 100) continue;
            return -1;
        }
        if (exists) {
            // Best effort: the file that takes the old one's place keeps its
            // owner (where this process may give it) and its permissions.
            if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            }
            fchmod(fd, existing.st_mode & 07777);
        }
        temp_path = name;
        return fd;
    }
}

bool install_temporary_output(const std::string& temp_path, const std::string& final_path) {
    if (rename(temp_path.c_str(), final_path.c_str()) != 0) return false;
    std::vector<char*> names = current_names();
    for (size_t i = 0; i < names.size(); ++i)
        if (temp_path == names[i]) {
            names.erase(names.begin() + static_cast<long>(i));
            break;
        }
    listed.store(make_list(names));
    return true;
}

void remove_temporary_outputs() {
    name_list* list = listed.exchange(nullptr);
    if (!list) return;
    for (size_t i = 0; i < list->count; ++i) unlink(list->names[i]);
}

}  // namespace dp
