// Helpers for the command-line tests: capture of the standard streams at
// the file-descriptor level (the system parser and the usage text write to
// them directly) and a parse of a command line into fresh settings.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/options.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"

namespace option_test {

// Redirects one descriptor (1 or 2) into a temporary file until text().
class captured_fd {
   public:
    explicit captured_fd(int fd) : fd_(fd), file_(tmpfile()) {
        fflush(stdout);
        fflush(stderr);
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    ~captured_fd() {
        restore();
        fclose(file_);
    }
    std::string text() {
        restore();
        std::string out;
        rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
        return out;
    }

   private:
    void restore() {
        if (saved_ < 0) return;
        fflush(stdout);
        fflush(stderr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    int fd_;
    FILE* file_;
    int saved_ = -1;
};

// Status of a run that did not end.
constexpr int NO_EXIT = -1;

struct run_result {
    int status = NO_EXIT;
    std::string err;  // standard error, messages included
    std::string out;  // standard output
};

// Runs `step` with both streams captured and messages on standard error.
template <typename Step>
run_result run_captured(Step step) {
    dp::program_name = "discpress";
    dp::message_stream = stderr;
    run_result result;
    captured_fd out(1);
    captured_fd err(2);
    try {
        step();
    } catch (const dp::program_exit& end) {
        result.status = end.status;
    }
    result.err = err.text();
    result.out = out.text();
    return result;
}

// Parses "discpress" followed by `args` into `opts`.
inline run_result parse(const std::vector<std::string>& args, dp::settings& opts) {
    std::vector<std::string> words = {"discpress"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return run_captured(
        [&] { dp::parse_options(static_cast<int>(words.size()), argv.data(), opts); });
}

}  // namespace option_test
