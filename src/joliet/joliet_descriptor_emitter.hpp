// "Joliet Volume Descriptor": the supplementary volume descriptor (ECMA-119
// 8.5) that announces the Joliet tree, made from the primary descriptor.
#pragma once

#include <cstdint>

#include "iso9660/directory_record.hpp"
#include "iso9660/volume_descriptors.hpp"
#include "joliet/joliet_state.hpp"
#include "layout/build_context.hpp"
#include "support/field_layout.hpp"

namespace dp {

struct charset;

// Offset of the escape sequences field of a supplementary descriptor.
namespace joliet_svd {
constexpr size_t escape_sequences = 88;  // 32 bytes
// In the bytes the primary descriptor leaves unused.
static_assert(
    misplaced_field({unused(iso_pvd::space_size), {iso_pvd::space_size, 8}, {escape_sequences, 32}},
                    iso_pvd::set_size) == FIELDS_IN_PLACE);
}  // namespace joliet_svd

constexpr uint8_t VD_TYPE_SUPPLEMENTARY = 2;

// The third byte of the escape sequence "%/@", "%/C" or "%/E" for UCS
// levels 1, 2 and 3.
uint8_t ucs_level_escape(int ucs_level);

// Turns a copy of the primary descriptor into the Joliet one: type, escape
// sequence, path tables, root record and the text fields as UCS-2.
void make_joliet_descriptor(const build_context& ctx, const joliet_state& joliet,
                            const charset& input, const uint8_t* root_record, uint8_t* sector);

class joliet_descriptor_emitter : public one_sector_emitter {
   public:
    joliet_descriptor_emitter(build_context& ctx, const joliet_state& joliet)
        : one_sector_emitter(ctx), joliet_(joliet) {}
    const char* name() const override { return "Joliet Volume Descriptor"; }
    void finalize() override;
    void write(output_sink& out) override;

   private:
    const joliet_state& joliet_;
    std::vector<uint8_t> sector_;
};

}  // namespace dp
