#include "driver/main_sequence.hpp"

#include "support/diagnostics.hpp"

namespace dp {

int run(int argc, char** argv) {
    program_name = argc > 0 && argv[0] ? argv[0] : "?";
    fatal("image building is not supported yet\n");
}

}  // namespace dp
