/*
 * Checks how default settings are read from a file of KEY=value lines and where that file is
 * looked for. The fixture points the program's message stream at a temporary file and makes a
 * directory of its own, so each test can write input files there and compare both the resulting
 * settings and the exact messages.
 */
#include "driver/defaults_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "settings/settings.hpp"
#include "support/diagnostics.hpp"

namespace {

// The stream was just written to, so it has to be repositioned before it can be read; reading from
// the start returns all messages of the test so far.
std::string read_all(FILE* f) {
    fflush(f);
    rewind(f);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

struct defaults_case : ::testing::Test {
    FILE* messages = tmpfile();
    // Taken when the fixture is constructed, before SetUp replaces the stream.
    FILE* saved = dp::message_stream;
    std::string dir;
    void SetUp() override {
        dp::message_stream = messages;
        // A writable array, since mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/dp-defaults-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        // Put back before the close, so that the global never refers to a closed stream.
        dp::message_stream = saved;
        fclose(messages);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    std::string write_file(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the path is used.
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(defaults_case, LinesKeysAndMessages) {
    std::string path = write_file("rc",
                                  "publ = Somebody\n"
                                  "  # PUBL=x\n"
                                  "2PUBL=x\n"
                                  "PUBL x\n"
                                  "VOLI=MYDISK  \n"
                                  "hfs_type=ABCD\n"
                                  "NOPE=1\n"
                                  "\n");
    FILE* f = fopen(path.c_str(), "r");
    dp::settings opts;
    dp::apply_defaults_stream(f, path, opts);
    fclose(f);
    EXPECT_EQ(opts.publisher, "Somebody");
    EXPECT_EQ(opts.volume_id, "MYDISK  ");  // trailing blanks belong to the value
    EXPECT_EQ(opts.hfs_type, "ABCD");
    EXPECT_EQ(read_all(messages),
              path + ":3: name required\n" + path + ":4: equals sign required after 'PUBL'\n" +
                  path + ":7: field name \"NOPE\" unknown\n" + path + ":8: name required\n");
}

TEST_F(defaults_case, LongLineIsReadInPieces) {
    std::string value(300, 'x');
    std::string path = write_file("rc", "PREP=" + value + "\n");
    FILE* f = fopen(path.c_str(), "r");
    dp::settings opts;
    dp::apply_defaults_stream(f, path, opts);
    fclose(f);
    EXPECT_EQ(opts.preparer, value.substr(0, 250));
    // The rest of the line is a second "line" of x's with no "=".
    EXPECT_NE(read_all(messages).find(":2: equals sign required after '"), std::string::npos);
}

TEST_F(defaults_case, SearchOrderEnvironmentThenHome) {
    std::string env_file = write_file("env-rc", "SYSI=FROMENV\n");
    std::string home = dir + "/home";
    (void)!system(("mkdir -p '" + home + "'").c_str());
    std::ofstream(home + "/.discpressrc") << "SYSI=FROMHOME\n";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);  // no .discpressrc here
    setenv("HOME", home.c_str(), 1);

    setenv("DISCPRESSRC", env_file.c_str(), 1);
    dp::settings a;
    dp::read_defaults_file("discpress", a);
    // The file in the home directory exists too, so this shows that the environment variable wins.
    EXPECT_EQ(a.system_id, "FROMENV");

    unsetenv("DISCPRESSRC");
    dp::settings b;
    b.verbose = 0;  // "Using" is only written at a verbose level above 0
    dp::read_defaults_file("discpress", b);
    EXPECT_EQ(b.system_id, "FROMHOME");
    ASSERT_EQ(chdir(cwd), 0);
    // Only the first call left a line, which means that default settings have a verbose level
    // above 0.
    EXPECT_EQ(read_all(messages), "Using \"" + env_file + "\"\n");
}

}  // namespace
