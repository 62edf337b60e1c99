/*
 * Builds the Sun label model from the options and writes it as the single sector that opens the
 * session.
 */
#include "boot/sun_label_emitter.hpp"

#include <array>

#include "boot/generic_boot_reader.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"

namespace dp {

uint32_t sun_label_emitter::sectors(uint32_t start) {
    // The label is only found at the very start of the session, so any other position ends the
    // run.
    if (start != ctx_.counters.session_origin) fatal("Cannot create sparc boot on offset != 0.\n");
    return 1;
}

void sun_label_emitter::write(output_sink& out) {
    std::array<uint8_t, SECTOR_SIZE> sector{};
    if (ctx_.opts.generic_boot)
        boot_file_reader(*ctx_.opts.generic_boot).read_sector(sector.data());
    // Must follow the read, which would otherwise overwrite the label; without a generic boot file
    // the rest of the sector stays zero.
    overlay_sun_label(state_, sector.data());
    out.write_bytes_padded(sector.data(), SECTOR_SIZE, false);
}

std::unique_ptr<sun_label_state> setup_sun_label(const settings& o) {
    if (!o.sun_label) return nullptr;
    // The SPARC list wins when both are given; otherwise the x86 list is dereferenced and must be
    // present.
    sun_label_state state =
        o.sparc_boot ? setup_sparc_partitions(*o.sparc_boot) : setup_x86_partitions(*o.sunx86_boot);
    state.label_text =
        (state.kind == sun_label_kind::sparc ? o.sparc_label : o.sunx86_label).value_or("");
    return std::make_unique<sun_label_state>(std::move(state));
}

std::unique_ptr<emitter> make_sun_label_emitter(build_context& ctx, const sun_label_state& label) {
    return std::make_unique<sun_label_emitter>(ctx, label);
}

}  // namespace dp
