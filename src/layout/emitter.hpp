// The emitter chain: each emitter stands for one contiguous run of sectors
// and answers its size, builds what needs the final layout, and writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dp {

class output_sink;

// Layout counters, in 2048-byte sectors counted from the start of the medium.
struct layout_counters {
    uint32_t session_origin = 0;
    uint32_t next_free_sector = 0;
    uint32_t sectors_written = 0;
};

class emitter {
   public:
    virtual ~emitter() = default;
    // Name shown in verbose output and in the position checks.
    virtual const char* name() const = 0;
    // Which of the three operations this emitter has.
    virtual bool has_size() const { return true; }
    virtual bool has_generate() const { return false; }
    virtual bool has_write() const { return true; }
    // Reserves the emitter's sectors by advancing next_free_sector.
    virtual void size(uint32_t /*start*/) {}
    // Builds data that depends on the completed layout.
    virtual void generate() {}
    // Writes the emitter's sectors and adds their number to sectors_written.
    virtual void write(output_sink& /*out*/) {}

    // First sector, recorded by the size pass; 0 for late emitters.
    uint32_t start = 0;
};

}  // namespace dp
