#include "driver/unsupported.hpp"

#include "settings/settings.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

struct unsupported_row {
    const char* option;
    bool (*given)(const settings&);
};

// One row per feature still missing; a row goes when its feature lands.
const unsupported_row UNSUPPORTED[] = {
    // Old files' data lies before the new UDF partition, out of its reach.
    {"-udf with -M", [](const settings& o) { return o.udf > 0 && o.previous_session; }},
};

}  // namespace

void refuse_unsupported_options(const settings& opts) {
    for (const unsupported_row& row : UNSUPPORTED)
        if (row.given(opts)) fatal("%s is not supported yet\n", row.option);
}

}  // namespace dp
