// A pointer-stable store of tree records, allocated in blocks: a record of
// a few hundred bytes in a std::deque takes an allocation of its own, with
// the allocator's overhead once per file.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace dp {

template <typename Record, size_t BLOCK = 256>
class record_store {
   public:
    Record& emplace_back() {
        if (used_ == BLOCK || blocks_.empty()) {
            blocks_.push_back(std::make_unique<Record[]>(BLOCK));
            used_ = 0;
        }
        return blocks_.back()[used_++];
    }
    Record& back() { return blocks_.back()[used_ - 1]; }
    bool empty() const { return blocks_.empty(); }
    size_t size() const { return blocks_.empty() ? 0 : (blocks_.size() - 1) * BLOCK + used_; }
    void clear() {
        blocks_.clear();
        used_ = 0;
    }

   private:
    std::vector<std::unique_ptr<Record[]>> blocks_;
    size_t used_ = 0;
};

}  // namespace dp
