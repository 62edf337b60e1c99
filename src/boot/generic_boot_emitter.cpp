/*
 * Copies the boot file's first 16 sectors into the system area: sectors() reserves the room left
 * after a label, and write() must skip the same sector.
 */
#include "boot/generic_boot_emitter.hpp"

#include <array>

#include "boot/generic_boot_reader.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"

namespace dp {

uint32_t generic_boot_emitter::sectors(uint32_t start) {
    // Only the label sector may come before the boot area.
    uint32_t before = start - ctx_.counters.session_origin;
    // The subtraction is unsigned, so a start below the session origin wraps to a huge value and
    // is fatal too.
    if (before > 1) fatal("Cannot create generic boot on offset != 0.\n");
    return GENERIC_BOOT_SECTORS - before;
}

void generic_boot_emitter::write(output_sink& out) {
    boot_file_reader file(*ctx_.opts.generic_boot);
    bool label_written = ctx_.counters.sectors_written > ctx_.counters.session_origin;
    std::array<uint8_t, SECTOR_SIZE> sector;
    for (uint32_t i = 0; i < GENERIC_BOOT_SECTORS; ++i) {
        file.read_sector(sector.data());
        // Skipped only after the read, so the file position still advances.
        if (i == 0 && label_written) continue;
        out.write_bytes_padded(sector.data(), SECTOR_SIZE, false);
    }
}

std::unique_ptr<emitter> make_generic_boot_emitter(build_context& ctx) {
    return std::make_unique<generic_boot_emitter>(ctx);
}

}  // namespace dp
