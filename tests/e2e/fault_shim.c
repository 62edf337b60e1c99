/* Fault injection for the end-to-end tests, loaded with LD_PRELOAD. It acts
 * on one source file, named by FAULT_PATH, as FAULT_MODE says, with
 * FAULT_BYTES bytes delivered before the fault:
 *
 *   partial-read  the first read of the file returns at most FAULT_BYTES,
 *                 every later one fails with EIO;
 *   kernel-copy   the first copy_file_range of the file copies at most
 *                 FAULT_BYTES, every later copy or read fails with EIO;
 *   sendfile      copy_file_range is not supported (ENOSYS); the first
 *                 sendfile copies at most FAULT_BYTES, every later copy or
 *                 read fails with EIO;
 *   mapped        a mapping of the file shows its first FAULT_BYTES
 *                 (rounded up to whole pages) and no more: the pages after
 *                 them are made inaccessible, as those of a failing or
 *                 shrinking file are; every read fails with EIO;
 *   fifo          the file is replaced by a FIFO just before it is opened;
 *   symlink       the file is replaced by a symbolic link to FAULT_TARGET
 *                 just before it is opened;
 *   replace       a new file of FAULT_BYTES bytes is renamed over the file
 *                 just before it is opened;
 *   shrink        the file is cut to FAULT_BYTES bytes just before it is
 *                 opened;
 *   touch         the file's modification time is moved back by a day just
 *                 before it is opened (its bytes stay);
 *   grow          FAULT_BYTES bytes are appended to the file after its
 *                 first read;
 *   stall         the first open of the file makes the file FAULT_TARGET
 *                 and then waits for a minute (every other open of it
 *                 waits too), so that a test can signal a run that is
 *                 writing its image.
 *
 * The first five act once, on the first open of the file after the scan
 * (the scan itself opens no file); so does grow, on the first read.
 * The file is recognised by its device and inode, whatever path names it.
 * Each call on it that the shim sees is noted, one name a line, in the file
 * FAULT_LOG, so a test can tell which copy path was taken.
 *
 * The program reads ahead on other threads, which open the same file too:
 * every descriptor open on the file counts as the target, and the opens and
 * closes run under one lock, so that no thread sees the file between its
 * removal and the FIFO that replaces it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_TARGETS 64
static int target_fds[MAX_TARGETS]; /* descriptors open on the file, 0 = free slot */
static int calls;                   /* reads or copies of the target so far */
static int replaced;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

/* Slots hold fd + 1, so that the zeroed array is empty. */
static int is_target(int fd) {
    if (fd < 0) return 0;
    pthread_mutex_lock(&lock);
    int found = 0;
    for (int i = 0; i < MAX_TARGETS && !found; i++) found = target_fds[i] == fd + 1;
    pthread_mutex_unlock(&lock);
    return found;
}

/* Callers hold the lock. */
static void forget_target(int fd) {
    for (int i = 0; i < MAX_TARGETS; i++)
        if (target_fds[i] == fd + 1) target_fds[i] = 0;
}

static void note(const char* call) {
    const char* log = getenv("FAULT_LOG");
    if (!log) return;
    static int (*real_open)(const char*, int, ...);
    if (!real_open) real_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, call, strlen(call));
    ignored = write(fd, "\n", 1);
    (void)ignored;
    close(fd);
}

static size_t fault_bytes(size_t n) {
    const char* b = getenv("FAULT_BYTES");
    size_t limit = b ? strtoul(b, NULL, 10) : 0;
    return n < limit ? n : limit;
}

static const char* mode(void) {
    const char* m = getenv("FAULT_MODE");
    return m ? m : "";
}

static int is_target_path(const char* path) {
    const char* target = getenv("FAULT_PATH");
    struct stat a, b;
    return target && stat(target, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

/* Callers hold the lock. */
static int after_open(int fd, int matched) {
    if (fd < 0) return fd;
    forget_target(fd);
    if (matched && !replaced) {
        for (int i = 0; i < MAX_TARGETS; i++)
            if (target_fds[i] == 0) {
                target_fds[i] = fd + 1;
                break;
            }
    }
    return fd;
}

/* Writes n bytes of 'r' to the file at path; the real open and close are
 * used, so that the shim neither sees its own files nor takes its lock
 * twice. */
static void write_bytes(const char* path, size_t n, int flags) {
    static int (*real_open)(const char*, int, ...);
    static int (*real_close)(int);
    if (!real_open) real_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    if (!real_close) real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int fd = real_open(path, O_WRONLY | O_CREAT | flags, 0644);
    if (fd < 0) return;
    char block[4096];
    memset(block, 'r', sizeof block);
    while (n > 0) {
        size_t k = n < sizeof block ? n : sizeof block;
        if (write(fd, block, k) != (ssize_t)k) break;
        n -= k;
    }
    real_close(fd);
}

/* The modes that change the file and let every call on it through. */
static int changes_only(void) {
    static const char* const modes[] = {"fifo",  "symlink", "replace", "shrink",
                                        "touch", "grow",    "stall"};
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; i++)
        if (strcmp(mode(), modes[i]) == 0) return 1;
    return 0;
}

/* Callers hold the lock. */
static void change_target(void) {
    const char* target = getenv("FAULT_PATH");
    const char* m = mode();
    size_t bytes = fault_bytes((size_t)-1);
    if (strcmp(m, "fifo") == 0) {
        unlink(target);
        mkfifo(target, 0644);
    } else if (strcmp(m, "symlink") == 0) {
        unlink(target);
        if (symlink(getenv("FAULT_TARGET"), target) != 0) return;
    } else if (strcmp(m, "replace") == 0) {
        char fresh[4096];
        snprintf(fresh, sizeof fresh, "%s.fresh", target);
        write_bytes(fresh, bytes, O_TRUNC);
        rename(fresh, target);
    } else if (strcmp(m, "shrink") == 0) {
        if (truncate(target, (off_t)bytes) != 0) return;
    } else if (strcmp(m, "stall") == 0) {
        replaced = 1;
        write_bytes(getenv("FAULT_TARGET"), 1, O_TRUNC);
        for (int i = 0; i < 600; i++) usleep(100000);
        return;
    } else if (strcmp(m, "touch") == 0) {
        struct stat st;
        if (stat(target, &st) != 0) return;
        struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtime - 86400, 0}};
        utimensat(AT_FDCWD, target, times, 0);
    } else {
        return;
    }
    replaced = 1;
}

static int before_open(const char* path) {
    int matched = is_target_path(path);
    if (matched && !replaced) change_target();
    return matched;
}

#define OPEN_HOOK(name)                                                            \
    int name(const char* path, int flags, ...) {                                   \
        static int (*real)(const char*, int, ...);                                 \
        if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
        va_list ap;                                                                \
        va_start(ap, flags);                                                       \
        mode_t m = (mode_t)va_arg(ap, int);                                        \
        va_end(ap);                                                                \
        pthread_mutex_lock(&lock);                                                 \
        int matched = before_open(path);                                           \
        int fd = after_open(real(path, flags, m), matched);                        \
        pthread_mutex_unlock(&lock);                                               \
        return fd;                                                                 \
    }
OPEN_HOOK(open)
OPEN_HOOK(open64)

#define OPENAT_HOOK(name)                                                               \
    int name(int dir, const char* path, int flags, ...) {                               \
        static int (*real)(int, const char*, int, ...);                                 \
        if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
        va_list ap;                                                                     \
        va_start(ap, flags);                                                            \
        mode_t m = (mode_t)va_arg(ap, int);                                             \
        va_end(ap);                                                                     \
        pthread_mutex_lock(&lock);                                                      \
        int matched = path[0] == '/' && before_open(path);                              \
        int fd = after_open(real(dir, path, flags, m), matched);                        \
        pthread_mutex_unlock(&lock);                                                    \
        return fd;                                                                      \
    }
OPENAT_HOOK(openat)
OPENAT_HOOK(openat64)

int close(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    pthread_mutex_lock(&lock);
    forget_target(fd);
    int result = real(fd);
    pthread_mutex_unlock(&lock);
    return result;
}

static ssize_t fail_io(void) {
    errno = EIO;
    return -1;
}

ssize_t read(int fd, void* buffer, size_t n) {
    static ssize_t (*real)(int, void*, size_t);
    if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    if (!is_target(fd)) return real(fd, buffer, n);
    if (strcmp(mode(), "grow") == 0) {
        ssize_t r = real(fd, buffer, n);
        pthread_mutex_lock(&lock);
        if (!replaced) write_bytes(getenv("FAULT_PATH"), fault_bytes((size_t)-1), O_APPEND);
        replaced = 1;
        pthread_mutex_unlock(&lock);
        return r;
    }
    if (changes_only()) return real(fd, buffer, n);
    note("read");
    if (strcmp(mode(), "partial-read") == 0 && calls++ == 0)
        return real(fd, buffer, fault_bytes(n));
    return fail_io();
}

ssize_t copy_file_range(int in, loff_t* in_off, int out, loff_t* out_off, size_t n,
                        unsigned flags) {
    static ssize_t (*real)(int, loff_t*, int, loff_t*, size_t, unsigned);
    if (!real)
        real = (ssize_t(*)(int, loff_t*, int, loff_t*, size_t, unsigned))dlsym(RTLD_NEXT,
                                                                               "copy_file_range");
    if (!is_target(in) || changes_only()) return real(in, in_off, out, out_off, n, flags);
    note("copy_file_range");
    if (strcmp(mode(), "sendfile") == 0) {
        errno = ENOSYS;
        return -1;
    }
    if (strcmp(mode(), "kernel-copy") == 0 && calls++ == 0)
        return real(in, in_off, out, out_off, fault_bytes(n), flags);
    return fail_io();
}

#define SENDFILE_HOOK(name, off_type)                                                       \
    ssize_t name(int out, int in, off_type* offset, size_t n) {                             \
        static ssize_t (*real)(int, int, off_type*, size_t);                                \
        if (!real) real = (ssize_t(*)(int, int, off_type*, size_t))dlsym(RTLD_NEXT, #name); \
        if (!is_target(in) || changes_only()) return real(out, in, offset, n);              \
        note("sendfile");                                                                   \
        if (strcmp(mode(), "sendfile") == 0 && calls++ == 0)                                \
            return real(out, in, offset, fault_bytes(n));                                   \
        return fail_io();                                                                   \
    }
SENDFILE_HOOK(sendfile, off_t)
SENDFILE_HOOK(sendfile64, off64_t)

#define MMAP_HOOK(name)                                                                            \
    void* name(void* addr, size_t n, int prot, int flags, int fd, off_t offset) {                  \
        static void* (*real)(void*, size_t, int, int, int, off_t);                                 \
        if (!real) real = (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, #name); \
        void* map = real(addr, n, prot, flags, fd, offset);                                        \
        if (map == MAP_FAILED || !is_target(fd)) return map;                                       \
        note("mmap");                                                                              \
        if (strcmp(mode(), "mapped") != 0) return map;                                             \
        size_t page = (size_t)sysconf(_SC_PAGESIZE);                                               \
        size_t shown = (fault_bytes((size_t)-1) + page - 1) / page * page;                         \
        size_t start = (size_t)offset;                                                             \
        if (start + n > shown) {                                                                   \
            size_t from = shown > start ? shown - start : 0;                                       \
            mprotect((char*)map + from, n - from, PROT_NONE);                                      \
        }                                                                                          \
        return map;                                                                                \
    }
MMAP_HOOK(mmap)
MMAP_HOOK(mmap64)
