// -partition_offset N: partition 1 of the image's table starts at sector N
// and is an ISO9660 volume of its own. The image from sector 0 keeps its
// descriptors (at 16), path tables and directories with their addresses;
// partition 1 gets copies of them: its descriptors at its sector 16 ("Partition
// Pad" fills the sectors up to them, "Partition Volume Descriptors" holds
// them) and copies of the path tables and directories right after the
// image's own ("Partition Path Tables", "Partition Directory Tree" and the
// Joliet ones), in which every address counts from sector N. The files'
// data is shared: a record of the copy points at the same sectors, N less.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

// Whether -partition_offset asks for the copies.
inline bool partition_copy_on(const settings& opts) {
    return opts.partition_offset > 0;
}

// The address in partition 1 of what the copy holds in place of `sector`:
// a sector of the image's path tables and directories maps to its copy, any
// other sector to itself; both then count from the partition's start. A
// sector before the partition (0, the extent of a file without data) stays 0.
uint32_t partition_address(const iso_volume_state& iso, uint32_t offset, uint32_t sector);

// Rewrites the addresses of a copy of a primary, supplementary or enhanced
// descriptor for the partition: the volume space size, the path tables'
// sectors and the root record's extent; then adds it to the partition's set.
void add_partition_descriptor(build_context& ctx, std::vector<uint8_t> sector);
// Adds a copy of any other descriptor, whose addresses the caller mapped.
void add_mapped_partition_descriptor(build_context& ctx, std::vector<uint8_t> sector);

// Rewrites the addresses of the directory records in `size` bytes of
// directory sectors by partition_address: each record's extent and, with
// `system_use`, the locations of "CE", "CL" and "PL" entries in its system
// use area and in the continuation pieces that "CE" leads to when these lie
// in the `continuation` bytes (the sectors from `continuation_sector`).
void map_directory_addresses(const build_context& ctx, uint8_t* records, size_t size,
                             bool system_use, uint8_t* continuation, size_t continuation_size,
                             uint32_t continuation_sector);

// Zeros up to the partition's sector 16.
class partition_pad_emitter : public emitter {
   public:
    explicit partition_pad_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Partition Pad"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
};

// The partition's descriptors, those each descriptor emitter added to
// ctx.iso.partition_descriptors, and a terminator. Its end is where the
// run the copies mirror begins.
class partition_descriptors_emitter : public emitter {
   public:
    explicit partition_descriptors_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Partition Volume Descriptors"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
};

// The partition's ISO9660 path tables; the first of the copies, so where
// the run they mirror ends.
class partition_path_table_emitter : public emitter {
   public:
    explicit partition_path_table_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Partition Path Tables"; }
    uint32_t sectors(uint32_t start) override;
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    std::vector<uint8_t> little_endian_;
    std::vector<uint8_t> big_endian_;
};

// The copies of the ISO9660 directories, made as the image's own are written.
class partition_directory_emitter : public emitter {
   public:
    explicit partition_directory_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Partition Directory Tree"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
};

// Writes a copy made by the image's own emitter, which must fill `length`.
void write_partition_copy(const emitter& e, std::vector<uint8_t>& copy, output_sink& out);

}  // namespace dp
