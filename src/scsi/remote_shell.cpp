// Starting the drive server on another host: the remote shell program runs
// as a grandchild with one end of a socket pair as its standard input and
// output. The connection is always made this way, also for the superuser:
// a reserved-port remote command would authenticate by the port number.
// The first child passes the grandchild's process id back through a pipe,
// so that a remote shell whose server stopped answering can be ended.
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "scsi/remote_transport.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

constexpr size_t REMOTE_USER_MAX = 128;
constexpr const char* DEFAULT_SERVER = "/opt/tolvan/sbin/drivesrv";
constexpr const char* DEFAULT_REMOTE_SHELL = "rsh";
constexpr int CHILD_FAILED = 255;

[[noreturn]] void child_exit(int status) {
    fflush(nullptr);
    _exit(status);
}

// The child's part: the socket as standard input and output, the local
// user's ids only, then the remote shell as a grandchild.
[[noreturn]] void run_remote_shell(int mine, int other, int pid_pipe, uid_t uid, const char* shell,
                                   const std::string& host, const std::string& user,
                                   const char* server) {
    ::close(other);
    if (dup2(mine, STDIN_FILENO) < 0 || dup2(mine, STDOUT_FILENO) < 0) {
        warn_sys("dup2 failed.\n");
        child_exit(CHILD_FAILED);
    }
    if (mine > STDOUT_FILENO) ::close(mine);
    // Privileges end here: the remote shell is the user's own program.
    if (getegid() != getgid() && setgid(getgid()) != 0) {
        warn_sys("setgid(%lld) failed.\n", static_cast<long long>(getgid()));
        child_exit(CHILD_FAILED);
    }
    if ((getuid() != uid || geteuid() != uid) && (setuid(uid) != 0 || geteuid() != uid)) {
        warn_sys("setuid(%lld) failed.\n", static_cast<long long>(uid));
        child_exit(CHILD_FAILED);
    }
    pid_t pid = fork();
    if (pid < 0) {
        warn_sys("rcmdsh: fork to lose parent failed.\n");
        child_exit(CHILD_FAILED);
    }
    if (pid > 0) {
        // Without the id the connection still works; it cannot be ended early.
        if (write(pid_pipe, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) {
        }
        child_exit(0);
    }
    ::close(pid_pipe);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    std::string name = shell;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    execlp(shell, name.c_str(), host.c_str(), "-l", user.c_str(), server,
           static_cast<char*>(nullptr));
    warn_sys("execlp '%s' failed.\n", shell);
    child_exit(CHILD_FAILED);
}

}  // namespace

int remote_shell_connect(const std::string& host_part, pid_t& shell_pid) {
    shell_pid = -1;
    struct passwd* entry = getpwuid(getuid());
    if (!entry) fatal("who are you? No passwd entry found.\n");
    std::string local_user = entry->pw_name;

    std::string host = host_part, remote_user = local_user;
    size_t at = host_part.find('@');
    if (at != std::string::npos) {
        remote_user = host_part.substr(0, at < REMOTE_USER_MAX ? at : REMOTE_USER_MAX);
        host = host_part.substr(at + 1);
    }
    const char* server = getenv("DRIVESRV");
    if (!server) server = DEFAULT_SERVER;
    const char* shell = getenv("RSH");
    if (!shell) shell = DEFAULT_REMOTE_SHELL;

    struct passwd* local = getpwnam(local_user.c_str());
    if (!local) {
        warning("Unknown user: %s\n", local_user.c_str());
        return -1;
    }
    uid_t uid = local->pw_uid;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        warn_sys("Cannot create socketpair.\n");
        return -1;
    }
    int pid_pipe[2];
    if (pipe2(pid_pipe, O_CLOEXEC) != 0) {
        warn_sys("Cannot create pipe.\n");
        ::close(pair[0]);
        ::close(pair[1]);
        return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        warn_sys("Cannot fork.\n");
        for (int fd : {pair[0], pair[1], pid_pipe[0], pid_pipe[1]}) ::close(fd);
        return -1;
    }
    if (pid == 0) {
        ::close(pid_pipe[0]);
        run_remote_shell(pair[1], pair[0], pid_pipe[1], uid, shell, host, remote_user, server);
    }
    ::close(pair[1]);
    ::close(pid_pipe[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t grandchild = -1;
    ssize_t got;
    while ((got = read(pid_pipe[0], &grandchild, sizeof grandchild)) < 0 && errno == EINTR) {
    }
    ::close(pid_pipe[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::close(pair[0]);
        errno = EIO;
        return -1;
    }
    if (got == static_cast<ssize_t>(sizeof grandchild) && grandchild > 0) shell_pid = grandchild;
    return pair[0];
}

}  // namespace dp
