// "Joliet directory tree": the directories of the Joliet hierarchy, with
// relocated directories shown where they were found and relocation_dir left
// out. Records reuse the ISO9660 record images (dates, flags, file extents).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "joliet/joliet_state.hpp"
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
// where it has none yet, its extent from `start` on. Returns the sector
// after the last one.
uint32_t assign_joliet_extents(build_context& ctx, joliet_state& joliet, uint32_t start);

// What a directory record needs found in the tree, gathered once for all
// directories: the subdirectory of a directory for an entry, and the copy
// in relocation_dir that a stub stands for (the first in list order).
class joliet_record_targets {
   public:
    explicit joliet_record_targets(const image_tree& tree);
    const tree_dir* child_with_entry(const tree_dir* dir, const tree_entry* entry) const;
    const tree_entry* relocated_copy(const tree_entry* stub) const;

   private:
    struct pair_hash {
        size_t operator()(const std::pair<const tree_dir*, const tree_entry*>& p) const {
            return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
        }
    };
    std::unordered_map<std::pair<const tree_dir*, const tree_entry*>, const tree_dir*, pair_hash>
        children_;
    std::unordered_map<const tree_entry*, const tree_entry*> copies_;
};

// `dir`'s Joliet sectors (joliet_size rounded up to whole sectors).
std::vector<uint8_t> build_joliet_directory(const build_context& ctx, const joliet_state& joliet,
                                            const tree_dir* dir,
                                            const joliet_record_targets& targets);
// The same, gathering the targets for this one directory.
std::vector<uint8_t> build_joliet_directory(const build_context& ctx, const joliet_state& joliet,
                                            const tree_dir* dir);

// Partition 1's copy of the Joliet directories (-partition_offset), made as
// the image's own are written.
class partition_joliet_directory_emitter : public emitter {
   public:
    partition_joliet_directory_emitter(build_context& ctx, const joliet_state& joliet)
        : ctx_(ctx), joliet_(joliet) {}
    const char* name() const override { return "Partition Joliet directory tree"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    const joliet_state& joliet_;
};

class joliet_directory_emitter : public emitter {
   public:
    joliet_directory_emitter(build_context& ctx, joliet_state& joliet)
        : ctx_(ctx), joliet_(joliet) {}
    const char* name() const override { return "Joliet directory tree"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    joliet_state& joliet_;
};

}  // namespace dp
