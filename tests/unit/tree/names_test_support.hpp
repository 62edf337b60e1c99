// Test support for the name and finishing tests: collects what the code
// under test writes to the message stream.
#pragma once

#include <cstdio>
#include <string>

#include "support/diagnostics.hpp"

namespace dp {

struct captured_messages {
    FILE* saved = message_stream;
    FILE* file = tmpfile();
    captured_messages() { message_stream = file; }
    ~captured_messages() {
        message_stream = saved;
        fclose(file);
    }
    captured_messages(const captured_messages&) = delete;
    captured_messages& operator=(const captured_messages&) = delete;
    std::string text() {
        fflush(file);
        rewind(file);
        std::string out;
        for (int c; (c = fgetc(file)) != EOF;) out += static_cast<char>(c);
        return out;
    }
};

}  // namespace dp
