// A fixture with a temporary source directory, removed afterwards, and the
// message stream sent to a temporary file while the test runs.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/diagnostics.hpp"

namespace dp::test {

class source_dir_fixture : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string templ = "/tmp/dp_source_dir.XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        base = templ;
        saved_stream = message_stream;
        message_stream = tmpfile();
    }
    void TearDown() override {
        fclose(message_stream);
        message_stream = saved_stream;
        nftw(
            base.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

    // Everything written to the message stream so far.
    std::string messages() const {
        fflush(message_stream);
        std::string text;
        rewind(message_stream);
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, message_stream)) > 0) text.append(buffer, n);
        return text;
    }

    std::string base;
    FILE* saved_stream = nullptr;
};

}  // namespace dp::test
