// Options whose feature is not built yet stop the run with a clear error
// instead of producing an image without the feature.
#pragma once

namespace dp {

struct settings;

// Fatal "<option> is not supported yet" for the first such option given.
void refuse_unsupported_options(const settings& opts);

}  // namespace dp
