/*
 * Appends the boot partitions of the Sun label after the image. The sizing call places them
 * through the shared label state, and the write pass then pads to a cylinder and copies each image
 * file using the names and block counts in that state. The padding in both passes has to agree, or
 * the label would point at the wrong cylinders.
 */
#include "boot/sun_boot_emitter.hpp"

#include <array>

#include "boot/generic_boot_reader.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

// Partitions holding boot images, in the order they lie after the image.
constexpr size_t SPARC_ORDER[] = {1, 2, 3, 4, 5, 6, 7};
constexpr size_t X86_ORDER[] = {0, 3, 4, 5, 6, 7};

// Four blocks make one sector, so a cylinder of 640 blocks copies 160 sectors; whole-cylinder
// sizes leave no remainder for the division to drop.
void copy_partition(output_sink& out, const std::string& name, uint32_t blocks) {
    boot_file_reader file(name);
    std::array<uint8_t, SECTOR_SIZE> sector;
    for (uint32_t i = 0; i < blocks / SUN_SECTOR_BLOCKS; ++i) {
        file.read_sector(sector.data());
        out.write_bytes_padded(sector.data(), SECTOR_SIZE, false);
    }
}

}  // namespace

uint32_t sun_boot_emitter::sectors(uint32_t start) {
    return place_boot_partitions(state_, start);
}

void sun_boot_emitter::write(output_sink& out) {
    layout_counters& c = ctx_.counters;
    // Rounds up to a multiple of 160: with 1000 sectors written, 1159 / 160 gives 7 cylinders, or
    // 1120, so 120 zero sectors follow.
    uint32_t cylinder_end = (c.sectors_written + SUN_CYLINDER_SECTORS - 1) / SUN_CYLINDER_SECTORS *
                            SUN_CYLINDER_SECTORS;
    if (cylinder_end > c.sectors_written) out.write_zero_sectors(cylinder_end - c.sectors_written);

    auto write_in = [&](const auto& order) {
        for (size_t i : order) {
            const std::string& name = state_.sun_boot_files[i];
            // A repeat adds no data of its own. This return leaves only the lambda, so the total
            // is still printed.
            if (name == SUN_REPEAT_NAME) return;
            uint32_t blocks = state_.partitions[i].blocks;
            if (name.empty() || blocks == 0) continue;
            copy_partition(out, name, blocks);
        }
    };
    if (state_.kind == sun_label_kind::sparc)
        write_in(SPARC_ORDER);
    else
        write_in(X86_ORDER);
    plain_message("Total extents including sparc boot = %d\n",
                  static_cast<int>(c.sectors_written - c.session_origin));
}

std::unique_ptr<emitter> make_sun_boot_emitter(build_context& ctx, sun_label_state& label) {
    return std::make_unique<sun_boot_emitter>(ctx, label);
}

}  // namespace dp
