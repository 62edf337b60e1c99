// The twelve UDF emitters: the volume recognition sequence after the ISO9660
// descriptors; the padding, descriptor sequences, first anchor, file set,
// directories and file entries before the ISO9660 path tables; and the end
// anchor and padding after the file data.
#pragma once

#include <memory>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

std::unique_ptr<emitter> make_udf_recognition_emitter(
    build_context& ctx);  // "UDF volume recognition area"
std::unique_ptr<emitter> make_udf_pad_32_emitter(build_context& ctx);      // "UDF pad to sector 32"
std::unique_ptr<emitter> make_udf_main_seq_emitter(build_context& ctx);    // "UDF main seq"
std::unique_ptr<emitter> make_udf_second_seq_emitter(build_context& ctx);  // "UDF second seq"
std::unique_ptr<emitter> make_udf_integrity_emitter(build_context& ctx);   // "UDF integ seq"
std::unique_ptr<emitter> make_udf_pad_256_emitter(build_context& ctx);    // "UDF pad to sector 256"
std::unique_ptr<emitter> make_udf_anchor_emitter(build_context& ctx);     // "UDF Anchor volume"
std::unique_ptr<emitter> make_udf_file_set_emitter(build_context& ctx);   // "UDF file set"
std::unique_ptr<emitter> make_udf_directory_emitter(build_context& ctx);  // "UDF directory tree"
std::unique_ptr<emitter> make_udf_file_entries_emitter(build_context& ctx);  // "UDF file entries"
std::unique_ptr<emitter> make_udf_anchor_end_emitter(
    build_context& ctx);                                                // "UDF Anchor end volume"
std::unique_ptr<emitter> make_udf_pad_end_emitter(build_context& ctx);  // "UDF Pad end"
std::unique_ptr<emitter> make_udf_appended_anchors_emitter(
    build_context& ctx);  // after -append_partition

}  // namespace dp
