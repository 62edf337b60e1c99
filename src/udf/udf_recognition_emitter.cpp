// "UDF volume recognition area": the extended area descriptors BEA01, NSR02
// and TEA01 (ECMA-167 2/9.2, 3/9.1) right after the ISO9660 descriptor set.
#include <cstring>

#include "output/output_sink.hpp"
#include "support/encoders.hpp"
#include "support/field_layout.hpp"
#include "udf/udf_emitter_base.hpp"
#include "udf/udf_emitters.hpp"

namespace dp {

namespace {

// Volume structure descriptor offsets (ECMA-167 2/9.1).
namespace udf_vsd {
constexpr size_t type = 0;        // 8 bits, 0
constexpr size_t identifier = 1;  // 5 characters
constexpr size_t version = 6;     // 8 bits, 1
static_assert(misplaced_field({{type, 1}, {identifier, 5}, {version, 1}, unused(2041)},
                              SECTOR_SIZE) == FIELDS_IN_PLACE);
}  // namespace udf_vsd

constexpr const char* RECOGNITION_IDS[] = {"BEA01", "NSR02", "TEA01"};
constexpr uint32_t RECOGNITION_SECTORS = 3;

class udf_recognition_emitter : public udf_emitter {
   public:
    using udf_emitter::udf_emitter;
    const char* name() const override { return "UDF volume recognition area"; }
    uint32_t sectors(uint32_t /*start*/) override { return RECOGNITION_SECTORS; }
    void write(output_sink& out) override {
        uint8_t sectors[RECOGNITION_SECTORS * SECTOR_SIZE] = {};
        for (uint32_t i = 0; i < RECOGNITION_SECTORS; ++i) {
            uint8_t* s = sectors + i * SECTOR_SIZE;
            set_u8(s + udf_vsd::type, 0);
            memcpy(s + udf_vsd::identifier, RECOGNITION_IDS[i], 5);
            set_u8(s + udf_vsd::version, 1);
        }
        out.write_bytes_padded(sectors, sizeof sectors, false);
    }
};

}  // namespace

std::unique_ptr<emitter> make_udf_recognition_emitter(build_context& ctx, udf_layout& layout) {
    return std::make_unique<udf_recognition_emitter>(ctx, layout);
}

}  // namespace dp
