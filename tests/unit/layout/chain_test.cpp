#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "layout/emitter_chain.hpp"
#include "layout/output_sink.hpp"
#include "layout/padding_emitters.hpp"
#include "support/diagnostics.hpp"
#include "unit/layout/iso_test_tree.hpp"

namespace {

using dp::build_context;
using dp::emitter;
using dp::output_sink;
using iso_test::captured_messages;

// An emitter that reserves `sectors`, writes `written` (the same unless a
// test wants a botch) and logs every call.
struct fake_emitter : emitter {
    build_context& ctx;
    std::string label;
    std::vector<std::string>& log;
    int sectors;
    int written;
    bool sized, writes;

    fake_emitter(build_context& c, std::string n, std::vector<std::string>& l, int s,
                 bool with_size = true, bool with_write = true, int w = -1)
        : ctx(c),
          label(std::move(n)),
          log(l),
          sectors(s),
          written(w < 0 ? s : w),
          sized(with_size),
          writes(with_write) {}
    const char* name() const override { return label.c_str(); }
    bool has_size() const override { return sized; }
    bool has_generate() const override { return true; }
    bool has_write() const override { return writes; }
    void size(uint32_t start) override {
        log.push_back("size " + label + " " + std::to_string(start));
        ctx.counters.next_free_sector += sectors;
    }
    void generate() override { log.push_back("generate " + label); }
    void write(output_sink& out) override {
        log.push_back("write " + label);
        out.write_zero_sectors(written);
    }
};

struct chain_fixture : ::testing::Test {
    dp::settings opts;
    dp::image_tree tree;
    build_context ctx{opts, tree};
    std::vector<std::string> log;
    dp::emitter_chain chain;
    FILE* image = tmpfile();

    ~chain_fixture() override { fclose(image); }

    void link(const std::string& name, int sectors, bool with_size = true, bool with_write = true,
              int written = -1) {
        chain.link_emitter(std::make_unique<fake_emitter>(ctx, name, log, sectors, with_size,
                                                          with_write, written));
    }
    void set_origin(uint32_t origin) {
        ctx.counters.session_origin = origin;
        ctx.counters.sectors_written = origin;
    }
    void run_all() {
        chain.size_pass(ctx.counters);
        chain.generate_pass();
        output_sink out(opts, ctx.counters, image, "");
        chain.write_pass(ctx.counters, out, opts.verbose);
    }
    long image_size() {
        fseek(image, 0, SEEK_END);
        return ftell(image);
    }
};

TEST_F(chain_fixture, passes_run_in_link_order_and_record_starts) {
    for (uint32_t origin : {0u, 1000u}) {
        log.clear();
        chain = dp::emitter_chain();
        set_origin(origin);
        link("A", 3);
        link("B", 0, false);
        link("C", 2);
        run_all();
        const auto& e = chain.emitters();
        EXPECT_EQ(e[0]->start, origin);
        EXPECT_EQ(e[1]->start, origin + 3);
        EXPECT_EQ(e[2]->start, origin + 3);
        EXPECT_EQ(ctx.counters.next_free_sector, origin + 5);
        EXPECT_EQ(ctx.counters.sectors_written, origin + 5);
        std::vector<std::string> expected = {"size A " + std::to_string(origin),
                                             "size C " + std::to_string(origin + 3),
                                             "generate A",
                                             "generate B",
                                             "generate C",
                                             "write A",
                                             "write B",
                                             "write C"};
        EXPECT_EQ(log, expected);
    }
    EXPECT_EQ(image_size(), 10 * 2048);
}

TEST_F(chain_fixture, botch_checks_name_the_position) {
    struct botch_case {
        int a_writes, b_writes;
        const char* message;
    } cases[] = {
        {2, 1, "Implementation botch: B should start at 3 but starts at 2.\n"},
        {3, 2, "Implementation botch: FS should end at 4 but ends at 5.\n"},
    };
    for (const botch_case& c : cases) {
        chain = dp::emitter_chain();
        set_origin(0);
        link("A", 3, true, true, c.a_writes);
        link("B", 1, true, true, c.b_writes);
        captured_messages messages;
        dp::program_name = "discpress";
        try {
            run_all();
            ADD_FAILURE() << "no botch reported";
        } catch (const dp::program_exit& e) {
            EXPECT_EQ(e.status, 255);
        }
        EXPECT_EQ(messages.text(), std::string("discpress: ") + c.message);
    }
}

TEST_F(chain_fixture, verbose_lines_only_for_emitters_that_write) {
    opts.verbose = 2;
    link("Writer", 2);
    link("Sizer only", 0, true, false);
    link("Cleanup", 0, false, true);
    captured_messages messages;
    run_all();
    char line[256];
    std::string expected;
    snprintf(line, sizeof line, "Writing:   %-40sStart Block %u\n", "Writer", 0u);
    expected += line;
    snprintf(line, sizeof line, "Done with: %-40sBlock(s)    %d\n", "Writer", 2);
    expected += line;
    snprintf(line, sizeof line, "Writing:   %-40sStart Block %u\n", "Cleanup", 2u);
    expected += line;
    snprintf(line, sizeof line, "Done with: %-40sBlock(s)    %d\n", "Cleanup", 0);
    expected += line;
    EXPECT_EQ(messages.text(), expected);
}

// The late emitters each option set links after the file data, with the
// sectors they add (the fake boot partitions take 40).
TEST_F(chain_fixture, late_emitters_follow_the_options) {
    struct late_case {
        const char* what;
        bool udf, sparc, pad;
        std::vector<std::string> names;
        uint32_t end;
    } cases[] = {
        {"default", false, false, true, {"Ending Padblock"}, 37 + 150},
        {"no pad", false, false, false, {}, 37},
        {"udf", true, false, true, {"UDF Anchor end volume", "UDF Pad end"}, 37 + 1 + 150},
        {"udf no pad", true, false, false, {"UDF Anchor end volume"}, 37 + 1},
        {"sparc",
         false,
         true,
         true,
         {"Intermediate Padblock", "Sun Boot", "Ending Padblock"},
         48 + 40 + 150},
        {"sparc no pad", false, true, false, {"Sun Boot"}, 37 + 40},
    };
    dp::late_emitter_sources sources;
    sources.udf_anchor_end = [&](build_context& c) {
        return std::make_unique<fake_emitter>(c, "UDF Anchor end volume", log, 1);
    };
    sources.udf_pad_end = [&](build_context& c) {
        return std::make_unique<fake_emitter>(c, "UDF Pad end", log, 150);
    };
    sources.sun_boot = [&](build_context& c) {
        return std::make_unique<fake_emitter>(c, "Sun Boot", log, 40, false);
    };
    sources.place_boot_partitions = [](build_context&) { return 40u; };
    for (const late_case& c : cases) {
        SCOPED_TRACE(c.what);
        opts.udf = c.udf;
        opts.has_sparc_boot = c.sparc;
        opts.padding = c.pad;
        chain = dp::emitter_chain();
        set_origin(0);
        link("metadata", 37);
        chain.size_pass(ctx.counters);
        dp::link_late_emitters(ctx, chain, sources);
        std::vector<std::string> names;
        for (size_t i = 1; i < chain.emitters().size(); ++i) {
            names.push_back(chain.emitters()[i]->name());
            EXPECT_EQ(chain.emitters()[i]->start, 0u);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(ctx.counters.next_free_sector, c.end);
    }
}

// Initial padding fills the system area of the session whatever came
// before it; the intermediate pad aligns to 16 sectors.
TEST_F(chain_fixture, padding_emitters_fill_to_their_targets) {
    set_origin(1000);
    link("Label", 3);
    chain.link_emitter(std::make_unique<dp::initial_padblock_emitter>(ctx));
    link("Descriptor", 1);
    chain.link_emitter(std::make_unique<dp::intermediate_padblock_emitter>(ctx));
    chain.link_emitter(std::make_unique<dp::ending_padblock_emitter>(ctx));
    run_all();
    EXPECT_EQ(chain.emitters()[2]->start, 1016u);
    EXPECT_EQ(chain.emitters()[4]->start, 1024u);
    EXPECT_EQ(ctx.counters.sectors_written, 1024u + 150);
    EXPECT_EQ(image_size(), (1024 + 150 - 1000) * 2048L);
}

}  // namespace
