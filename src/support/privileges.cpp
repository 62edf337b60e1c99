#include "support/privileges.hpp"

#include <unistd.h>

#include <cerrno>

#include "support/diagnostics.hpp"

namespace dp {

namespace {

[[noreturn]] void cannot_set_ids() {
    // A check that found the ids wrong has no system error of its own.
    if (errno == 0) errno = EPERM;
    fatal_sys("Panic cannot set back effective uid.\n");
}

}  // namespace

void suspend_privileges() {
    // The group first: once the user id is given up it could not be.
    if (getegid() != getgid() && setegid(getgid()) != 0) cannot_set_ids();
    if (geteuid() != getuid() && seteuid(getuid()) != 0) cannot_set_ids();
}

bool with_privileges(const std::function<bool()>& action) {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0)
        cannot_set_ids();
    if (suid != euid && seteuid(suid) != 0) cannot_set_ids();
    if (sgid != egid && setegid(sgid) != 0) cannot_set_ids();
    bool result = false;
    try {
        result = action();
    } catch (...) {
        suspend_privileges();
        throw;
    }
    int action_errno = errno;
    suspend_privileges();
    errno = action_errno;
    return result;
}

void drop_privileges() {
    uid_t uid = getuid();
    gid_t gid = getgid();
    errno = 0;
    // Setting all three ids to the real one is allowed without privileges,
    // so this works whether the elevated ids are suspended or not.
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) cannot_set_ids();
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    errno = 0;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0)
        cannot_set_ids();
    if (ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid)
        cannot_set_ids();
    // With root given up, taking it back must fail.
    if (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) cannot_set_ids();
    errno = 0;
}

}  // namespace dp
