/*
 * Turns sense data into key, code and qualifier numbers, and those numbers into text, using the
 * tables and functions of libsgutils2. sense_key_code does the parsing; the lookups take plain
 * numbers and keep no state, so they can be called in any order.
 */
#include "scsi/sense_names.hpp"

extern "C" {
#include <scsi/sg_lib.h>
#include <scsi/sg_lib_data.h>
}

#include "support/diagnostics.hpp"

namespace dp {

namespace {

// A range text of the library holds one "%x" for the qualifier.
std::string with_qualifier(const char* text, uint8_t qualifier) {
    std::string s = text;
    size_t at = s.find("%x");
    if (at != std::string::npos) s.replace(at, 2, format_string("%x", qualifier));
    return s;
}

}  // namespace

std::string sense_key_name(int key) {
    char buffer[80];
    sg_get_sense_key_str(key, sizeof buffer, buffer);
    return buffer;
}

sense_code_text sense_code_lookup(uint8_t code, uint8_t qualifier) {
    // The order matters: an exact entry wins over a range, and an entry for the code alone comes
    // last, marked false because its text belongs to another qualifier. Both tables end at an
    // entry with a null text.
    for (const sg_lib_asc_ascq_t* e = sg_lib_asc_ascq; e->text; ++e)
        if (e->asc == code && e->ascq == qualifier) return {e->text, true};
    for (const sg_lib_asc_ascq_range_t* e = sg_lib_asc_ascq_range; e->text; ++e)
        if (e->asc == code && qualifier >= e->ascq_min && qualifier <= e->ascq_max)
            return {with_qualifier(e->text, qualifier), true};
    for (const sg_lib_asc_ascq_t* e = sg_lib_asc_ascq; e->text; ++e)
        if (e->asc == code) return {e->text, false};
    // Codes the tables do not know.
    if (code == 0x40) return {format_string("diagnostic failure on component 0x%X", qualifier)};
    if (code == 0x4D)
        return {format_string("tagged overlapped commands, queue tag is 0x%X", qualifier)};
    if (code == 0x70)
        return {format_string("decompression exception short algorithm id of 0x%X", qualifier)};
    if (code >= 0x80) return {format_string("vendor unique sense code 0x%X", code)};
    return {format_string("invalid sense code 0x%X", code)};
}

bool sense_key_code(const uint8_t* sense, int count, int& key, int& code, int& qualifier) {
    sg_scsi_sense_hdr hdr;
    // On false the three outputs are left as they were, so a caller must test the result before
    // using them.
    if (count <= 0 || !sg_scsi_normalize_sense(sense, count, &hdr)) return false;
    key = hdr.sense_key;
    code = hdr.asc;
    qualifier = hdr.ascq;
    return true;
}

}  // namespace dp
