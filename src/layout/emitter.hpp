// The emitter chain: each emitter stands for one contiguous run of sectors.
// The chain alone decides where each run starts, and asks the emitters in
// three passes. Sizing: each emitter answers how many sectors it takes, and
// may place what lies within its run (the file data's run places the files
// and writes their extents into the records; the HFS volume is built there
// too, as its size depends on it). Finalizing: each builds what depends on
// the whole layout. Writing: each copies its bytes out, and may build them
// just then from facts that no longer change (directories are built from
// their finished records as they are written); no write changes the layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/layout_counters.hpp"

namespace dp {

class output_sink;

// The sector after a run of `sectors` from `start`. Sector numbers are 32
// bits on the medium: a run past the last one stops the build as an image
// too large.
uint32_t run_end(uint32_t start, uint64_t sectors);

class emitter {
   public:
    virtual ~emitter() = default;
    // Name shown in verbose output and in the position checks.
    virtual const char* name() const = 0;
    // The number of sectors the emitter takes when its run begins at
    // `start`. It moves no counter; an emitter whose run holds several parts
    // (directories, placed files, partitions) places them within it, and one
    // whose size depends on what it holds builds that here (the HFS volume).
    virtual uint32_t sectors(uint32_t /*start*/) { return 0; }
    // Builds the bytes that depend on the completed layout.
    virtual void finalize() {}
    // Writes exactly the emitter's sectors: what was built, or bytes built
    // now from the finished layout and records. It changes no placement.
    virtual void write(output_sink& /*out*/) {}
    // Whether the write fills the run up to its end from wherever the output
    // stands (the system area after the boot areas that share it), instead
    // of beginning exactly at `start`.
    virtual bool fills_to_end() const { return false; }

    // First sector, assigned by the chain.
    uint32_t start = 0;
    // Sectors taken, as answered.
    uint32_t length = 0;
};

}  // namespace dp
