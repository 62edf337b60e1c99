// Test doubles for the scan's and the tree's hooks: each call goes to the
// std::function the test sets, and an empty one gives the answer of a
// format that does nothing (no match, the weight given, no area).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "scan/scan.hpp"
#include "tree/entry_hooks.hpp"

namespace dp::test {

// Answers the calls of the scan and the tree through four interfaces, so that a test can steer or
// record them without real format code. A test assigns callables to the on_ members and passes the
// object wherever the interface is wanted. The overrides look at those members at the moment of
// the call, so a test may change them between two scans. Arguments go through unchanged,
// references included, so a callable can edit the caller's entry or attributes directly.
struct fake_rr_areas final : rock_ridge_areas {
    std::function<int(const std::string& path, const std::string& short_name, tree_entry& entry,
                      const file_attributes& followed, const file_attributes& link,
                      unsigned requests)>
        on_build;
    // A plain value and not a callable: converts_names() gives the same answer until the test
    // changes it, whatever on_rename is set to.
    bool converting = false;
    std::function<void(tree_entry& entry, const std::string& name)> on_rename;
    std::function<void(tree_entry& companion)> on_build_companion;

    int build(const std::string& path, const std::string& short_name, tree_entry& entry,
              const file_attributes& followed, const file_attributes& link,
              unsigned requests) const override {
        // Calling an empty std::function throws std::bad_function_call, which is why the overrides
        // here test the member first.
        return on_build ? on_build(path, short_name, entry, followed, link, requests) : 0;
    }
    bool converts_names() const override { return converting; }
    void rename(tree_entry& entry, const std::string& name) const override {
        if (on_rename) on_rename(entry, name);
    }
    void build_companion(tree_entry& companion) const override {
        if (on_build_companion) on_build_companion(companion);
    }
};

struct fake_filters final : source_filters {
    using match = std::function<bool(const std::string& name_or_path)>;
    // The five matchers are independent; setting one leaves the other four at no match.
    match on_excluded, on_hidden_iso, on_hidden_attr, on_hidden_joliet, on_hidden_hfs;
    std::function<int32_t(const std::string& path, int32_t weight)> on_sort_weight;

    bool excluded(const std::string& s) const override { return on_excluded && on_excluded(s); }
    bool hidden_iso(const std::string& s) const override {
        return on_hidden_iso && on_hidden_iso(s);
    }
    bool hidden_attr(const std::string& s) const override {
        return on_hidden_attr && on_hidden_attr(s);
    }
    bool hidden_joliet(const std::string& s) const override {
        return on_hidden_joliet && on_hidden_joliet(s);
    }
    bool hidden_hfs(const std::string& s) const override {
        return on_hidden_hfs && on_hidden_hfs(s);
    }
    int32_t sort_weight(const std::string& path, int32_t weight) const override {
        // The weight passes through when nothing is set: 7 in gives 7 out, not 0.
        return on_sort_weight ? on_sort_weight(path, weight) : weight;
    }
};

struct fake_relocation final : deep_relocation {
    std::function<tree_dir*(const settings& opts, image_tree& tree, const entry_hooks& hooks,
                            tree_dir* dir, tree_entry* entry, const std::string& path,
                            const file_attributes& followed)>
        on_begin;
    // Gets followed as a mutable reference, unlike on_begin, so it can change the attributes the
    // caller goes on with.
    std::function<void(tree_dir* dir, tree_entry* entry, tree_dir* moved, int scanned,
                       file_attributes& followed)>
        on_end;

    tree_dir* begin(const settings& opts, image_tree& tree, const entry_hooks& hooks, tree_dir* dir,
                    tree_entry* entry, const std::string& path,
                    const file_attributes& followed) const override {
        // A null directory is the answer when no callable is set; end() then has no effect either
        // unless on_end is set.
        return on_begin ? on_begin(opts, tree, hooks, dir, entry, path, followed) : nullptr;
    }
    void end(tree_dir* dir, tree_entry* entry, tree_dir* moved, int scanned,
             file_attributes& followed) const override {
        if (on_end) on_end(dir, entry, moved, scanned, followed);
    }
};

// Only the fork search can be steered here. The other overrides do nothing, and no name counts as
// metadata, so side files stay visible to the scan.
struct fake_apple_files final : apple_files {
    std::function<bool(tree_dir* dir, const std::string& path, const std::string& name, int& kind,
                       std::string& fork_path)>
        on_find_fork;

    void attach(tree_entry&, const file_attributes&, int64_t) override {}
    void fill_dir(tree_entry&) override {}
    bool is_metadata_name(const std::string&) override { return false; }
    bool find_fork(tree_dir* dir, const std::string& path, const std::string& name, int& kind,
                   std::string& fork_path) override {
        // Without a callable, kind and fork_path keep the values the caller passed in.
        return on_find_fork && on_find_fork(dir, path, name, kind, fork_path);
    }
    void finish_file(tree_entry&) override {}
    void release_dir_cache(tree_dir*) override {}
};

}  // namespace dp::test
