/*
 * Runs an emitter chain against fake emitters whose sector counts are chosen by the tests, and
 * checks what it places, calls, writes and prints. A test links emitters, sets the origin and then
 * places, finalizes and writes the chain, or stops after placing when only the layout matters.
 * Placing fixes the start of each emitter from the counts they answer, and writing is checked
 * against those starts. The counters in the build context carry the position from one pass to the
 * next, so the origin has to be set before a chain is placed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "layout/emitter_chain.hpp"
#include "layout/padding_emitters.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

namespace {

using dp::build_context;
using dp::emitter;
using dp::output_sink;
using iso_test::captured_messages;

// An emitter that answers `count` sectors, writes `written` (the same
// unless a test wants a botch) and logs every call.
struct fake_emitter : emitter {
    std::string label;
    // Refers to the fixture's log, so the calls of all emitters land in one list and their
    // relative order can be compared.
    std::vector<std::string>& log;
    uint64_t count;
    int written;

    // A negative `w` means "write what was answered". Counts beyond the int range do not fit
    // `written`, but the test that uses them only places its chain and never writes.
    fake_emitter(std::string n, std::vector<std::string>& l, uint64_t s, int w = -1)
        : label(std::move(n)), log(l), count(s), written(w < 0 ? static_cast<int>(s) : w) {}
    const char* name() const override { return label.c_str(); }
    uint32_t sectors(uint32_t at) override {
        log.push_back("sectors " + label + " " + std::to_string(at));
        return static_cast<uint32_t>(count);
    }
    void finalize() override { log.push_back("finalize " + label); }
    void write(output_sink& out) override {
        log.push_back("write " + label);
        out.write_zero_sectors(written);
    }
};

struct chain_fixture : ::testing::Test {
    dp::settings opts;
    dp::image_tree tree;
    // Built from `opts` and `tree`, so it has to be declared after both.
    build_context ctx{opts, tree};
    std::vector<std::string> log;
    dp::emitter_chain chain;
    FILE* image = tmpfile();

    ~chain_fixture() override { fclose(image); }

    void link(const std::string& name, uint32_t sectors, int written = -1) {
        chain.link_emitter(std::make_unique<fake_emitter>(name, log, sectors, written));
    }
    // Both counters move together: placing begins at the origin, and the write pass compares each
    // start with the sectors written so far. Setting only one would make the first emitter look
    // misplaced.
    void set_origin(uint32_t origin) {
        ctx.counters.session_origin = origin;
        ctx.counters.sectors_written = origin;
    }
    void run_all() {
        chain.place(ctx.counters);
        chain.finalize();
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
        // A fresh chain drops the emitters of the previous round, which would otherwise be placed
        // and written again.
        chain = dp::emitter_chain();
        set_origin(origin);
        link("A", 3);
        link("B", 0);
        link("C", 2);
        run_all();
        const auto& e = chain.emitters();
        EXPECT_EQ(e[0]->start, origin);
        // B answers 0 sectors, so it shares its start with C: 0 + 3 = 3 for both in the first
        // round.
        EXPECT_EQ(e[1]->start, origin + 3);
        EXPECT_EQ(e[2]->start, origin + 3);
        EXPECT_EQ(ctx.counters.next_free_sector, origin + 5);
        EXPECT_EQ(ctx.counters.sectors_written, origin + 5);
        std::vector<std::string> expected = {"sectors A " + std::to_string(origin),
                                             "sectors B " + std::to_string(origin + 3),
                                             "sectors C " + std::to_string(origin + 3),
                                             "finalize A",
                                             "finalize B",
                                             "finalize C",
                                             "write A",
                                             "write B",
                                             "write C"};
        EXPECT_EQ(log, expected);
    }
    // Both rounds write to the same file, 5 sectors each. The origin of 1000 shifts the numbering
    // but adds nothing to the image.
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
        link("A", 3, c.a_writes);
        link("B", 1, c.b_writes);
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

TEST_F(chain_fixture, verbose_lines_for_every_emitter_even_without_sectors) {
    opts.verbose = 2;
    link("Writer", 2);
    link("Cleanup", 0);
    captured_messages messages;
    run_all();
    char line[256];
    std::string expected;
    snprintf(line, sizeof line, "Writing:   %-40sStart Block %u\n", "Writer", 0u);
    expected += line;
    snprintf(line, sizeof line, "Done with: %-40sBlock(s)    %d\n", "Writer", 2);
    expected += line;
    // Cleanup starts at block 2, right after Writer's two sectors, and still gets both of its
    // lines, with a count of 0.
    snprintf(line, sizeof line, "Writing:   %-40sStart Block %u\n", "Cleanup", 2u);
    expected += line;
    snprintf(line, sizeof line, "Done with: %-40sBlock(s)    %d\n", "Cleanup", 0);
    expected += line;
    EXPECT_EQ(messages.text(), expected);
}

// Sector numbers are 32 bits: the chain stops a layout that would pass the
// last one, as a session that does not fit after its -C origin or as an
// image too large, and never lets the count wrap.
TEST_F(chain_fixture, a_layout_past_the_last_sector_stops_the_build) {
    struct overflow_case {
        uint32_t origin;
        uint64_t before, last;
        const char* message;
    } cases[] = {
        {0, 16, 0xFFFFFFF0ull, "The image would be larger than 4294967295 sectors.\n"},
        {0, 0xFFFFFFFFull, 1, "The image would be larger than 4294967295 sectors.\n"},
        {4294967200u, 16, 150, "Malformed burnkit parameters\n"},
    };
    for (const overflow_case& c : cases) {
        chain = dp::emitter_chain();
        set_origin(c.origin);
        chain.link_emitter(std::make_unique<fake_emitter>("metadata", log, c.before));
        chain.link_emitter(std::make_unique<fake_emitter>("data", log, c.last));
        captured_messages messages;
        dp::program_name = "discpress";
        EXPECT_THROW(chain.place(ctx.counters), dp::program_exit);
        EXPECT_EQ(messages.text(), std::string("discpress: ") + c.message);
    }
    // Up to the last sector exactly is a valid layout.
    chain = dp::emitter_chain();
    // The last case left the origin at 4294967200, from where this layout could not fit.
    set_origin(0);
    chain.link_emitter(std::make_unique<fake_emitter>("all", log, 0xFFFFFFFFull));
    chain.place(ctx.counters);
    EXPECT_EQ(ctx.counters.next_free_sector, 0xFFFFFFFFu);
}

// Initial padding fills the system area of the session whatever came
// before it; the intermediate pad aligns to 16 sectors.
TEST_F(chain_fixture, padding_emitters_fill_to_their_targets) {
    // 1000 is no multiple of 16, which tells the two pads apart: the first counts 16 sectors from
    // the origin, the second aligns the absolute sector number.
    set_origin(1000);
    link("Label", 3);
    chain.link_emitter(std::make_unique<dp::initial_padblock_emitter>(ctx));
    link("Descriptor", 1);
    chain.link_emitter(std::make_unique<dp::intermediate_padblock_emitter>(ctx));
    chain.link_emitter(std::make_unique<dp::ending_padblock_emitter>(ctx));
    run_all();
    // Label ends at 1003, so the initial pad adds 13 sectors to reach 1016. Descriptor then ends
    // at 1017 and the intermediate pad adds 7 to reach 1024, where the 150 sectors of the ending
    // pad begin.
    EXPECT_EQ(chain.emitters()[2]->start, 1016u);
    EXPECT_EQ(chain.emitters()[4]->start, 1024u);
    EXPECT_EQ(ctx.counters.sectors_written, 1024u + 150);
    EXPECT_EQ(image_size(), (1024 + 150 - 1000) * 2048L);
}

}  // namespace
