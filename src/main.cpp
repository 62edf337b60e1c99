// Turns one run into an exit status.
#include <cstdio>

#include "driver/main_sequence.hpp"
#include "support/diagnostics.hpp"

int main(int argc, char** argv) {
    try {
        return dp::run(argc, argv);
    } catch (const dp::program_exit& end) {
        fflush(stdout);
        dp::flush_messages();
        return end.status;
    }
}
