// A fixture with a temporary source directory, removed afterwards, and the
// message stream captured while the test runs.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "test_support/captured_messages.hpp"

namespace dp::test {

class source_dir_fixture : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string templ = "/tmp/dp_source_dir.XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        base = templ;
        capture = std::make_unique<captured_messages>();
    }
    void TearDown() override {
        capture.reset();
        nftw(
            base.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

    // Everything written to the message stream so far.
    std::string messages() const { return capture->text(); }

    std::string base;
    std::unique_ptr<captured_messages> capture;
};

}  // namespace dp::test
