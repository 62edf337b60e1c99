// "HFS volume header": the partition map area and the HFS header (boot
// blocks, master directory block, bitmap) at the very start of the image,
// inside the sectors ISO9660 leaves unused.
#pragma once

#include <memory>

#include "layout/emitter.hpp"

namespace dp {

struct build_context;
struct hybrid_state;

class hfs_header_emitter : public emitter {
   public:
    explicit hfs_header_emitter(hybrid_state& state) : state_(state) {}
    const char* name() const override { return "HFS volume header"; }
    // No sectors of its own: the header is built with the HFS volume, after
    // the file data is placed, and lies in the system area that "Initial
    // Padbock" completes.
    uint32_t sectors(uint32_t /*start*/) override { return 0; }
    void write(output_sink& out) override;

   private:
    hybrid_state& state_;
};

std::unique_ptr<emitter> make_hfs_header_emitter(hybrid_state& state);

}  // namespace dp
