#include "layout/emitter_chain.hpp"

#include "layout/output_sink.hpp"
#include "layout/padding_emitters.hpp"
#include "support/diagnostics.hpp"

namespace dp {

emitter& emitter_chain::link_emitter(std::unique_ptr<emitter> e) {
    e->start = 0;
    chain_.push_back(std::move(e));
    return *chain_.back();
}

void emitter_chain::size_pass(layout_counters& counters) {
    counters.next_free_sector = counters.session_origin;
    for (auto& e : chain_) {
        e->start = counters.next_free_sector;
        if (e->has_size()) e->size(e->start);
    }
}

void emitter_chain::generate_pass() {
    for (auto& e : chain_)
        if (e->has_generate()) e->generate();
}

emitter& emitter_chain::link_late_emitter(std::unique_ptr<emitter> e, layout_counters& counters) {
    emitter& linked = link_emitter(std::move(e));
    if (linked.has_size()) linked.size(counters.next_free_sector);
    return linked;
}

void emitter_chain::write_pass(layout_counters& counters, output_sink& out, int verbose) {
    for (auto& e : chain_) {
        if (e->start != 0 && e->start != counters.sectors_written)
            fatal("Implementation botch: %s should start at %u but starts at %u.\n", e->name(),
                  e->start, counters.sectors_written);
        if (!e->has_write()) continue;
        uint32_t before = counters.sectors_written;
        if (verbose >= 2) plain_message("Writing:   %-40sStart Block %u\n", e->name(), before);
        e->write(out);
        if (verbose >= 2)
            plain_message("Done with: %-40sBlock(s)    %d\n", e->name(),
                          static_cast<int>(counters.sectors_written - before));
    }
    if (counters.next_free_sector != counters.sectors_written)
        fatal("Implementation botch: FS should end at %u but ends at %u.\n",
              counters.next_free_sector, counters.sectors_written);
    out.finish();
}

namespace {

void link_from(build_context& ctx, emitter_chain& chain, const emitter_factory& make,
               const char* name) {
    if (!make) fatal("Implementation botch: no emitter for %s.\n", name);
    chain.link_late_emitter(make(ctx), ctx.counters);
}

}  // namespace

void link_late_emitters(build_context& ctx, emitter_chain& chain,
                        const late_emitter_sources& sources) {
    const settings& o = ctx.opts;
    bool padding = o.padding != 0;
    bool sun_label = o.has_sparc_boot || o.has_sunx86_boot;
    if (o.udf) {
        link_from(ctx, chain, sources.udf_anchor_end, "UDF Anchor end volume");
        if (padding) link_from(ctx, chain, sources.udf_pad_end, "UDF Pad end");
    }
    if (!o.udf && padding && !sun_label)
        chain.link_late_emitter(std::make_unique<ending_padblock_emitter>(ctx), ctx.counters);
    if (sun_label) {
        if (padding)
            chain.link_late_emitter(std::make_unique<intermediate_padblock_emitter>(ctx),
                                    ctx.counters);
        if (!sources.place_boot_partitions)
            fatal("Implementation botch: no placement for the boot partitions.\n");
        ctx.counters.next_free_sector += sources.place_boot_partitions(ctx);
        link_from(ctx, chain, sources.sun_boot, "Sun Boot");
        if (padding)
            chain.link_late_emitter(std::make_unique<ending_padblock_emitter>(ctx), ctx.counters);
    }
}

}  // namespace dp
