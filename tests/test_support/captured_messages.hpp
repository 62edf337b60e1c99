// Sends the program's message stream to a temporary file while the object
// lives, so that tests can check the exact text of messages.
#pragma once

#include <cstdio>
#include <string>

#include "support/diagnostics.hpp"

namespace dp::test {

class captured_messages {
   public:
    // With a name, messages are prefixed with it from now on.
    explicit captured_messages(const char* name = nullptr)
        : file_(std::tmpfile()), saved_(dp::message_stream) {
        dp::message_stream = file_;
        if (name) dp::program_name = name;
    }
    ~captured_messages() {
        dp::message_stream = saved_;
        std::fclose(file_);
    }
    captured_messages(const captured_messages&) = delete;
    captured_messages& operator=(const captured_messages&) = delete;

    // Everything written so far.
    std::string text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
        std::fseek(file_, 0, SEEK_END);
        return out;
    }

   private:
    FILE* file_;
    FILE* saved_;
};

}  // namespace dp::test
