// Turns one run into an exit status.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "driver/main_sequence.hpp"
#include "support/diagnostics.hpp"
#include "support/temporary_output.hpp"

int main(int argc, char** argv) {
    // The read-ahead and look-up threads allocate little, and briefly (a
    // small file's bytes on their way to the writer): an allocator arena of
    // their own for each of them would keep its pages for the whole run, a
    // fixed cost that counts most on small trees. They share one arena; the
    // main thread, which builds the tree, keeps its own, so that it never
    // waits for theirs.
    mallopt(M_ARENA_MAX, 2);
    int status = 0;
    try {
        status = dp::run(argc, argv);
    } catch (const dp::program_exit& end) {
        status = end.status;
    } catch (const std::bad_alloc&) {
        // Memory ran out where the run could not say what it was doing.
        static const char text[] = ": out of memory\n";
        const char* name = argc > 0 && argv[0] ? argv[0] : "?";
        ssize_t ignored = write(2, name, __builtin_strlen(name));
        ignored = write(2, text, sizeof text - 1);
        (void)ignored;
        status = ENOMEM;
    }
    // A run that ended before the image was complete leaves no temporary
    // image file behind (after a complete one there is none).
    dp::remove_temporary_outputs();
    fflush(stdout);
    dp::flush_messages();
    return status;
}
