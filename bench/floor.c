/*
 * The floor of the benchmark rows: the work any image writer must do with
 * the file data of a tree, and nothing else. Every file of a list is copied
 * once, in the list's order, into one output by the kernel's copy
 * (copy_file_range, or read and write where the kernel cannot copy between
 * the two files), each padded with zeros to a whole 2048-byte sector, while
 * reader threads ask the kernel to read the next files ahead (open, then
 * posix_fadvise WILLNEED of the whole file). No directory is read and no
 * name is looked at: the list gives the paths.
 *
 * usage: floor [-t THREADS] [-w FILES] LIST OUTPUT
 *   LIST    the paths, each ended by a NUL (find -print0), relative to the
 *           working directory or absolute
 *   -t      reader threads (default 16; 0 reads nothing ahead)
 *   -w      files the readers may be ahead of the copy (default 256)
 *
 * Run by bench/run.sh beside discpress; not part of the build.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define SECTOR 2048

static char** paths;
static size_t path_count;
static size_t window = 256;

/* The readers' shared state: the next file no reader has taken, and the
 * first file the copy has not finished. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t room = PTHREAD_COND_INITIALIZER;
static size_t next_ahead;
static size_t copied;
static size_t waiting;
static int stopping;

static void die(const char* what, const char* name) {
    fprintf(stderr, "floor: %s%s%s: %s\n", what, name ? " " : "", name ? name : "",
            strerror(errno));
    exit(1);
}

static void read_list(const char* list_path) {
    FILE* list = fopen(list_path, "rb");
    if (!list) die("cannot open", list_path);
    size_t size = 0, used = 0;
    char* text = NULL;
    for (;;) {
        if (used == size) {
            size = size ? size * 2 : 1 << 20;
            text = realloc(text, size + 1);
            if (!text) die("out of memory", NULL);
        }
        size_t n = fread(text + used, 1, size - used, list);
        if (n == 0) break;
        used += n;
    }
    fclose(list);
    text[used] = '\0';
    size_t slots = 1024;
    paths = malloc(slots * sizeof *paths);
    if (!paths) die("out of memory", NULL);
    for (size_t at = 0; at < used;) {
        size_t len = strlen(text + at);
        if (len > 0) {
            if (path_count == slots) {
                slots *= 2;
                paths = realloc(paths, slots * sizeof *paths);
                if (!paths) die("out of memory", NULL);
            }
            paths[path_count++] = text + at;
        }
        at += len + 1;
    }
}

static void* read_ahead(void* unused) {
    (void)unused;
    for (;;) {
        size_t i;
        pthread_mutex_lock(&lock);
        while (!stopping && next_ahead < path_count && next_ahead >= copied + window) {
            ++waiting;
            pthread_cond_wait(&room, &lock);
            --waiting;
        }
        if (stopping || next_ahead >= path_count) {
            pthread_mutex_unlock(&lock);
            return NULL;
        }
        i = next_ahead++;
        pthread_mutex_unlock(&lock);
        int fd = open(paths[i], O_RDONLY | O_NOATIME);
        if (fd < 0) fd = open(paths[i], O_RDONLY);
        if (fd < 0) continue; /* the copy reports it */
        posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
        close(fd);
    }
}

/* Copies `size` bytes of `in` to the end of `out`. */
static void copy_data(int in, int out, off_t size, const char* name) {
    static int kernel_copy = 1;
    off_t left = size;
    while (left > 0 && kernel_copy) {
        ssize_t n = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n == 0) break; /* the file got shorter */
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            kernel_copy = 0;
            break;
        }
        die("cannot copy", name);
    }
    static char buffer[1 << 20];
    while (left > 0) {
        ssize_t n = read(in, buffer, sizeof buffer < (size_t)left ? sizeof buffer : (size_t)left);
        if (n < 0) die("cannot read", name);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, (size_t)(n - done));
            if (w < 0) die("cannot write the output", NULL);
            done += w;
        }
        left -= n;
    }
    /* A file that got shorter is filled up to the size it had. */
    static const char zeros[SECTOR];
    while (left > 0) {
        size_t n = left < SECTOR ? (size_t)left : SECTOR;
        if (write(out, zeros, n) != (ssize_t)n) die("cannot write the output", NULL);
        left -= (off_t)n;
    }
    size_t pad = (size_t)((SECTOR - size % SECTOR) % SECTOR);
    if (pad && write(out, zeros, pad) != (ssize_t)pad) die("cannot write the output", NULL);
}

int main(int argc, char** argv) {
    int threads = 16, opt;
    while ((opt = getopt(argc, argv, "t:w:")) != -1) {
        if (opt == 't')
            threads = atoi(optarg);
        else if (opt == 'w')
            window = (size_t)strtoul(optarg, NULL, 10);
        else
            goto usage;
    }
    if (argc - optind != 2 || threads < 0 || window == 0) {
    usage:
        fprintf(stderr, "usage: floor [-t THREADS] [-w FILES] LIST OUTPUT\n");
        return 2;
    }
    read_list(argv[optind]);
    int out = open(argv[optind + 1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die("cannot create", argv[optind + 1]);

    pthread_t* readers = calloc((size_t)threads + 1, sizeof *readers);
    int started = 0;
    for (int t = 0; t < threads; ++t)
        if (pthread_create(&readers[started], NULL, read_ahead, NULL) == 0) ++started;

    for (size_t i = 0; i < path_count; ++i) {
        int in = open(paths[i], O_RDONLY);
        if (in < 0) die("cannot open", paths[i]);
        struct stat st;
        if (fstat(in, &st) != 0) die("cannot stat", paths[i]);
        copy_data(in, out, st.st_size, paths[i]);
        close(in);
        pthread_mutex_lock(&lock);
        copied = i + 1;
        /* Readers sleep until half the window is free, then all go on. */
        int wake = waiting && next_ahead < path_count && next_ahead + window / 2 <= copied + window;
        pthread_mutex_unlock(&lock);
        if (wake) pthread_cond_broadcast(&room);
    }
    pthread_mutex_lock(&lock);
    stopping = 1;
    pthread_mutex_unlock(&lock);
    pthread_cond_broadcast(&room);
    for (int t = 0; t < started; ++t) pthread_join(readers[t], NULL);
    if (close(out) != 0) die("cannot close the output", NULL);
    return 0;
}
