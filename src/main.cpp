// Turns one run into an exit status.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "driver/main_sequence.hpp"
#include "support/diagnostics.hpp"
#include "support/temporary_output.hpp"

int main(int argc, char** argv) {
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
