// The emitters the link table chains for a set of options: the rows after
// the file data (UDF closing anchor and pad, Sun boot partitions between
// an intermediate and an ending pad, or the ending pad alone).
#include "driver/link_emitters.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boot/sun_label.hpp"
#include "driver/format_states.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter_chain.hpp"
#include "settings/settings.hpp"

namespace {

// Each row builds the settings and format states by hand, links the emitters, and compares the
// names that follow the file data. Names are compared in order, so a row fails on a missing, extra
// or misplaced emitter.
TEST(LinkEmitters, RowsAfterTheFileDataFollowTheOptions) {
    struct row {
        const char* what;
        bool udf, sparc, pad;
        std::vector<std::string> tail;
    } rows[] = {
        {"default", false, false, true, {"Ending Padblock"}},
        {"no pad", false, false, false, {}},
        {"udf", true, false, true, {"UDF Anchor end volume", "UDF Pad end"}},
        {"udf no pad", true, false, false, {"UDF Anchor end volume"}},
        {"sparc", false, true, true, {"Intermediate Padblock", "Sun Boot", "Ending Padblock"}},
        {"sparc no pad", false, true, false, {"Sun Boot"}},
        {"udf sparc",
         true,
         true,
         true,
         {"UDF Anchor end volume", "UDF Pad end", "Intermediate Padblock", "Sun Boot",
          "Ending Padblock"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        dp::settings opts;
        opts.udf = r.udf;
        if (r.sparc) opts.sparc_boot = "sparc.img";
        // Set directly because no options are parsed here that would derive it from the boot
        // image.
        opts.sun_label = r.sparc;
        opts.padding = r.pad;
        dp::image_tree tree;
        dp::build_context ctx(opts, tree);
        dp::format_states formats;
        // The state objects exist only for formats the row turns on, so they agree with the flags
        // in opts.
        if (r.sparc) formats.sun_label = std::make_unique<dp::sun_label_state>();
        if (r.udf) formats.udf = std::make_unique<dp::udf_layout>();
        dp::emitter_chain chain;
        dp::link_emitters(ctx, formats, chain);
        std::vector<std::string> tail;
        bool after_files = false;
        for (const auto& e : chain.emitters()) {
            // Tested before the name is compared, so "The File(s)" itself never enters the tail.
            if (after_files) tail.push_back(e->name());
            if (std::string(e->name()) == "The File(s)") after_files = true;
        }
        // Without this check the "no pad" row, which expects an empty tail, would also pass if the
        // file data were missing from the chain.
        EXPECT_TRUE(after_files);
        EXPECT_EQ(tail, r.tail);
    }
}

}  // namespace
