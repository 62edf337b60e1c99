/*
 * Chooses how ISO9660 names are converted: whole names when the sets differ and one is UTF-8,
 * otherwise byte by byte, or not at all when a set is null.
 */
#include "scan/charset_hooks.hpp"

namespace dp {

iso_charset_hook make_iso_charset_hook(const charset_choice& sets) {
    iso_charset_hook hook;
    const charset* input = sets.input;
    const charset* output = sets.output;
    if (!input || !output) return hook;
    // A UTF-8 character can span several bytes, beyond a byte-to-byte converter.
    if (input != output && (is_utf8(*input) || is_utf8(*output))) {
        hook.convert_name = [input, output](const std::string& name) {
            return convert_name(name, *input, *output);
        };
        return hook;
    }
    hook.convert = [input, output](uint8_t c) {
        return static_cast<uint8_t>(convert_char(c, *input, *output));
    };
    return hook;
}

void install_iso_charset_hook(scan_state& state, const iso_charset_hook& hook) {
    state.hooks.iso_charsets = &hook;
}

}  // namespace dp
