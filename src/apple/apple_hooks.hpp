// The Apple file formats as the scanner and the tree see them.
#pragma once

#include "apple/apple.hpp"
#include "scan/scan.hpp"

namespace dp {

// The scanner's and the tree's Apple hooks over `state` (set up by
// apple_setup; it must outlive the scan). ISO9660 names made from
// Macintosh names use the hooks' character sets as they are when the name
// is made. The companion's Rock Ridge area is left to the Rock Ridge module.
class apple_file_hooks final : public apple_files {
   public:
    apple_file_hooks(apple_state& state, const entry_hooks& hooks) : state_(state), hooks_(hooks) {}
    void attach(tree_entry& entry, const file_attributes& attrs, int64_t data_length) override;
    void fill_dir(tree_entry& entry) override;
    bool is_metadata_name(const std::string& name) override;
    bool find_fork(tree_dir* dir, const std::string& path, const std::string& name, int& kind,
                   std::string& fork_path) override;
    void finish_file(tree_entry& entry) override;
    void release_dir_cache(tree_dir* dir) override;

   private:
    apple_state& state_;
    const entry_hooks& hooks_;
};

// Points both of the hooks' Apple pointers at `files`.
inline void install_apple_hooks(apple_files& files, scan_hooks& hooks) {
    hooks.apple_info = &files;
    hooks.apple = &files;
}

}  // namespace dp
