// Walking SUSP entries in a System Use area, our own or one read from a
// previous session. Every length is checked against the area before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace dp {

struct susp_entry_view {
    const uint8_t* data = nullptr;  // first byte of the entry (its signature)
    size_t length = 0;              // the entry's length byte
    size_t offset = 0;              // offset of the entry in the area
    unsigned version = 0;
    bool is(const char* signature) const {
        return data[0] == static_cast<uint8_t>(signature[0]) &&
               data[1] == static_cast<uint8_t>(signature[1]);
    }
};

// True when the area starts with a 14-byte CD-ROM XA record.
bool has_xa_record(const uint8_t* area, size_t length);
// Offset of the first SUSP entry: past a leading XA record, else 0.
size_t susp_start(const uint8_t* area, size_t length);

// Calls `visit` for each entry in order until it returns false, an "ST"
// entry, or the end of the area. An entry whose length byte is below 4 or
// which runs past the area ends the walk; returns false in that case.
bool walk_susp_entries(const uint8_t* area, size_t length,
                       const std::function<bool(const susp_entry_view&)>& visit);

// The first entry with `signature` (two characters), or null. Warns about
// entries with a version byte of 0 or above 2 met on the way.
uint8_t* find_susp_entry(uint8_t* area, size_t length, const char* signature);
const uint8_t* find_susp_entry(const uint8_t* area, size_t length, const char* signature);

// A Rock Ridge name ("NM", RRIP 4.1.4) joined from its pieces: the first
// "NM" that holds name bytes starts it, and each piece with the continue
// flag hands on to the next "NM" of the area; the first piece without that
// flag ends it. Entries that stand for "." or ".." (flags only) name nothing.
class nm_name {
   public:
    // Takes the next "NM" entry of the area (others are passed over); false
    // once the name is whole, when later entries are not part of it.
    bool add(const susp_entry_view& e);
    // The name holds bytes.
    bool found() const { return !name_.empty(); }
    // The name is found and its last piece does not continue.
    bool whole() const { return found() && ended_; }
    const std::string& name() const { return name_; }

   private:
    std::string name_;
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace dp
