// What every UDF emitter holds: the build context and the UDF layout it
// shares with the other UDF emitters.
#pragma once

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"
#include "udf/udf_layout.hpp"

namespace dp {

class udf_emitter : public emitter {
   public:
    udf_emitter(build_context& ctx, udf_layout& layout) : ctx_(ctx), layout_(layout) {}

   protected:
    build_context& ctx_;
    udf_layout& layout_;
};

}  // namespace dp
