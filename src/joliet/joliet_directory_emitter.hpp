// "Joliet directory tree": the directories of the Joliet hierarchy, with
// relocated directories shown where they were found and relocation_dir left
// out. Records reuse the ISO9660 record images (dates, flags, file extents).
#pragma once

#include <cstdint>
#include <vector>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

// The directories of the Joliet tree in numbering order: depth first,
// through relocation_dir but without it.
std::vector<tree_dir*> joliet_directories(const image_tree& tree);

// The directory a Joliet ".." points at and the path table names as parent:
// for a directory in relocation_dir, the one it was found in.
tree_dir* joliet_parent(const image_tree& tree, const tree_dir* dir);

// Gives every Joliet directory, depth first, its Joliet path number and,
// where it has none yet, its extent.
void assign_joliet_extents(build_context& ctx);

// `dir`'s Joliet sectors (joliet_size rounded up to whole sectors).
std::vector<uint8_t> build_joliet_directory(const build_context& ctx, const tree_dir* dir);

class joliet_directory_emitter : public emitter {
   public:
    explicit joliet_directory_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "Joliet directory tree"; }
    void size(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
};

}  // namespace dp
