// The twelve UDF emitters: the volume recognition sequence after the ISO9660
// descriptors; the padding, descriptor sequences, first anchor, file set,
// directories and file entries before the ISO9660 path tables; and the end
// anchor and padding after the file data.
#pragma once

#include <memory>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"
#include "udf/udf_layout.hpp"

namespace dp {

std::unique_ptr<emitter> make_udf_recognition_emitter(
    build_context& ctx, udf_layout& layout);  // "UDF volume recognition area"
std::unique_ptr<emitter> make_udf_pad_32_emitter(build_context& ctx,
                                                 udf_layout& layout);  // "UDF pad to sector 32"
std::unique_ptr<emitter> make_udf_main_seq_emitter(build_context& ctx,
                                                   udf_layout& layout);  // "UDF main seq"
std::unique_ptr<emitter> make_udf_second_seq_emitter(build_context& ctx,
                                                     udf_layout& layout);  // "UDF second seq"
std::unique_ptr<emitter> make_udf_integrity_emitter(build_context& ctx,
                                                    udf_layout& layout);  // "UDF integ seq"
std::unique_ptr<emitter> make_udf_pad_256_emitter(build_context& ctx,
                                                  udf_layout& layout);  // "UDF pad to sector 256"
std::unique_ptr<emitter> make_udf_anchor_emitter(build_context& ctx,
                                                 udf_layout& layout);  // "UDF Anchor volume"
std::unique_ptr<emitter> make_udf_file_set_emitter(build_context& ctx,
                                                   udf_layout& layout);  // "UDF file set"
std::unique_ptr<emitter> make_udf_directory_emitter(build_context& ctx,
                                                    udf_layout& layout);  // "UDF directory tree"
std::unique_ptr<emitter> make_udf_file_entries_emitter(build_context& ctx,
                                                       udf_layout& layout);  // "UDF file entries"
std::unique_ptr<emitter> make_udf_anchor_end_emitter(
    build_context& ctx, udf_layout& layout);  // "UDF Anchor end volume"
std::unique_ptr<emitter> make_udf_pad_end_emitter(build_context& ctx,
                                                  udf_layout& layout);  // "UDF Pad end"
std::unique_ptr<emitter> make_udf_appended_anchors_emitter(
    build_context& ctx, udf_layout& layout);  // after -append_partition

}  // namespace dp
