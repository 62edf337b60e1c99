#include "driver/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "multi/previous_session.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/temporary_output.hpp"

namespace dp {

namespace {

// Writing the image over the previous session's file (by its own name, a
// hard link or a symbolic link) would destroy the data the new session
// points at.
void refuse_session_as_output(const settings& opts, const session_file& session,
                              const struct stat& output) {
    if (session.known && output.st_dev == session.device && output.st_ino == session.inode)
        fatal(
            "The image file %s is the previous session image %s; writing it would destroy "
            "that session.\n",
            opts.output->c_str(), opts.previous_session->c_str());
}

// The file a regular output (or a new one) is at: through a symbolic link
// the file it leads to, so that the link stays. False: written directly.
bool regular_output_path(const std::string& output, std::string& final_path) {
    // /dev/stdout, /dev/fd/N and the like name a descriptor already open
    // (perhaps in append mode): written directly.
    if (output.rfind("/dev/", 0) == 0 || output.rfind("/proc/", 0) == 0) return false;
    struct stat st;
    if (lstat(output.c_str(), &st) != 0) {
        final_path = output;
        return errno == ENOENT;
    }
    if (S_ISLNK(st.st_mode)) {
        char* target = realpath(output.c_str(), nullptr);
        if (!target) return false;
        final_path = target;
        free(target);
        return stat(final_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    final_path = output;
    return S_ISREG(st.st_mode);
}

FILE* open_direct_output(const settings& opts, const session_file& session) {
    if (opts.output) {
        // Opened first and truncated only once it is known not to be the
        // previous session.
        int fd = open(opts.output->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) fatal_sys("Unable to open disc image file\n");
        struct stat st;
        if (fstat(fd, &st) != 0) fatal_sys("Unable to open disc image file\n");
        refuse_session_as_output(opts, session, st);
        // An empty file is left as it is: on some file systems (ext4)
        // truncating even an empty file makes its close wait for the
        // writeback of everything written to it.
        if (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0)
            fatal_sys("Unable to open disc image file\n");
        FILE* out = fdopen(fd, "wb");
        if (!out) fatal_sys("Unable to open disc image file\n");
        return out;
    }
    return stdout;
}

}  // namespace

session_file identify_session_file(const old_session& previous) {
    session_file id;
    struct stat st;
    if (previous.fd >= 0 && fstat(previous.fd, &st) == 0 && S_ISREG(st.st_mode))
        id = {true, st.st_dev, st.st_ino};
    return id;
}

void refuse_existing_session_output(const settings& opts, const session_file& session) {
    if (struct stat st; opts.output && stat(opts.output->c_str(), &st) == 0)
        refuse_session_as_output(opts, session, st);
}

output_target open_output(const settings& opts, const session_file& session) {
    output_target target;
    if (opts.print_size) {
        target.stream = fopen("/dev/null", "wb");
        if (!target.stream) fatal_sys("Unable to open /dev/null\n");
        return target;
    }
    // -split-output writes pieces of its own (each under a temporary name
    // until the image is complete); the named file is removed at the end.
    if (opts.output && opts.split_output) {
        target.stream = fopen("/dev/null", "wb");
        if (!target.stream) fatal_sys("Unable to open /dev/null\n");
        return target;
    }
    if (opts.output && regular_output_path(*opts.output, target.final_path)) {
        // Where no file can be made beside it (a directory this process may
        // not write to), the output is written directly, as a device is.
        int fd = create_temporary_output(target.final_path, target.temp_path);
        if (fd >= 0) {
            target.stream = fdopen(fd, "wb");
            if (!target.stream) fatal_sys("Unable to open disc image file\n");
            return target;
        }
        target.temp_path.clear();
    }
    target.stream = open_direct_output(opts, session);
    return target;
}

void close_output(const output_target& output) {
    if (output.stream != stdout) {
        if (fclose(output.stream) != 0) fatal_sys("cannot close the image file\n");
    } else if (fflush(stdout) != 0) {
        fatal_sys("cannot write the image to standard output\n");
    }
    if (!output.temp_path.empty() && !install_temporary_output(output.temp_path, output.final_path))
        fatal_sys("cannot rename the image file to '%s'\n", output.final_path.c_str());
}

}  // namespace dp
