/*
 * Builds a readable report of a finished command from its handle, as strings that the caller may
 * print. command_result_text() writes the command name, error class and CDB, then the status, and
 * hands the sense bytes to sense_text() when the device reported a check condition. There decode()
 * recognises one of three sense layouts and fills a decoded_sense, whose numbers are turned into
 * names by the lookup tables and set out in lines. The handle is only read.
 */
#include "scsi/result_text.hpp"

#include <cstring>

#include "scsi/sense_names.hpp"
#include "support/diagnostics.hpp"
#include "support/field_layout.hpp"

namespace dp {

namespace {

// Fixed-format sense data (SPC): byte offsets.
namespace fixed_sense {
constexpr size_t response = 0;     // valid bit 7, response code 6..0
constexpr size_t segment = 1;      // segment number
constexpr size_t key_flags = 2;    // file mark 7, end of medium 6, bad length 5, key 3..0
constexpr size_t information = 3;  // 4 bytes, big-endian
constexpr size_t code = 12;        // additional sense code
constexpr size_t qualifier = 13;   // its qualifier
constexpr size_t fru = 14;         // field replaceable unit
constexpr size_t specific = 15;    // sense-key specific, valid bit 7; 3 bytes
constexpr size_t size = 18;
// Checks at compile time that the offsets match the field sizes: 1+1+1+4 puts the unused bytes at
// 7, five of them put `code` at 12, and the last three bytes end at 18.
static_assert(misplaced_field({{response, 1},
                               {segment, 1},
                               {key_flags, 1},
                               {information, 4},
                               unused(5),
                               {code, 1},
                               {qualifier, 1},
                               {fru, 1},
                               {specific, 3}},
                              size) == FIELDS_IN_PLACE);
}  // namespace fixed_sense

// Response codes with the valid bit masked off; a value below this one means the old format.
constexpr uint8_t SENSE_FIXED_CURRENT = 0x70;
constexpr uint8_t SENSE_FIXED_DEFERRED = 0x71;
constexpr uint8_t SENSE_DESCRIPTOR_CURRENT = 0x72;
constexpr uint8_t SENSE_DESCRIPTOR_DEFERRED = 0x73;

const char* status_name(uint8_t status) {
    // The name depends on what status_code() makes of the byte, not on the raw byte; a code
    // outside the list is shown as "Reserved".
    switch (status_code(status)) {
        case 0x00: return "GOOD STATUS";
        case 0x02: return "CHECK CONDITION";
        case 0x04: return "CONDITION MET/GOOD";
        case 0x08: return "BUSY";
        case 0x10: return "INTERMEDIATE GOOD STATUS";
        case 0x14: return "INTERMEDIATE CONDITION MET/GOOD";
        case 0x18: return "RESERVATION CONFLICT";
        default: return "Reserved";
    }
}

std::string class_text(const scsi_handle& h) {
    switch (h.command.error_class) {
        case SCSI_CLASS_NONE: return "no error";
        case SCSI_CLASS_RETRYABLE: return "retryable error";
        case SCSI_CLASS_FATAL: return "fatal error";
        case SCSI_CLASS_TIMEOUT:
            // 12045 ms prints as "12.045", with the zero padding keeping the milliseconds in
            // place; the number in parentheses is the command's own time limit.
            return format_string("cmd timeout after %ld.%03ld (%d) s", h.elapsed_ms / 1000,
                                 h.elapsed_ms % 1000, h.command.timeout);
        default: return format_string("error: %d", h.command.error_class);
    }
}

// Each byte brings its own leading space, so labels end without one; a count of 0 gives just the
// label and a newline.
std::string hex_bytes(const char* label, const uint8_t* bytes, int count) {
    std::string s = label;
    for (int i = 0; i < count; ++i) s += format_string(" %02X", bytes[i]);
    return s + "\n";
}

// Key, code and flag lines of the fields decoded from one of the formats.
struct decoded_sense {
    // Stays -1 for the old format, which carries no sense key; key_name then supplies the name.
    int key = -1;
    const char* key_name = nullptr;  // overrides the table (old format)
    bool deferred = false;
    int segment = 0;
    uint8_t code = 0, qualifier = 0, fru = 0;
    long long block = 0;
    bool block_valid = false;
    bool file_mark = false, end_of_medium = false, bad_length = false;
    std::string specific;  // the sense-key specific text
};

// The sense-key specific bytes of fixed-format sense (SPC 4.5.2.4).
std::string key_specific_text(int key, const uint8_t* s) {
    const uint8_t* k = s + fixed_sense::specific;
    // Without the valid bit the three bytes mean nothing, and an empty text leaves the flags line
    // as it is.
    if (!(k[0] & 0x80)) return "";
    unsigned field = (unsigned{k[1]} << 8) | k[2];
    switch (key) {
        case SENSE_NOT_READY:
            // The two bytes are a fraction of 65536, and the factors are 100/65536 reduced by 4.
            // Bytes 0x80 0x00 give 819200 / 16384 = 50 percent.
            return format_string("operation %d%% done", (k[1] * 6400 + k[2] * 25) / 16384);
        case SENSE_ILLEGAL_REQUEST:
            // Bytes 0xCA 0x00 0x05 read as command part, bit pointer 2 (valid), field pointer 5.
            return format_string("error refers to %s part, bit ptr %d %s field ptr %d",
                                 (k[0] & 0x40) ? "command" : "data", k[0] & 0x07,
                                 (k[0] & 0x08) ? "(valid)" : "(not valid)", field);
        case SENSE_RECOVERED_ERROR:
        case SENSE_MEDIUM_ERROR:
        case SENSE_HARDWARE_ERROR: return format_string("actual retry count %d", field);
        default: return "";
    }
}

// Reads fixed offsets up to byte 17 whatever `count` says, so `s` must hold at least
// fixed_sense::size bytes; sense_text() passes a zero-filled copy for this.
decoded_sense decode(const uint8_t* s, int count) {
    decoded_sense d;
    // Bit 7 is the valid flag and not part of the code, so it is masked off before the formats are
    // compared.
    uint8_t response = s[fixed_sense::response] & 0x7F;
    if (response < SENSE_FIXED_CURRENT) {
        // Old (non-extended) sense: a code in byte 0 and a 21-bit block.
        d.key_name = "[]";
        d.code = response;
        d.block_valid = s[0] & 0x80;
        // The top three bits of byte 1 are not part of the block number. Bytes 81 02 00 10 give
        // code 0x01 and the valid block 131088.
        d.block = ((s[1] & 0x1F) << 16) | (s[2] << 8) | s[3];
        return d;
    }
    // Descriptor sense keeps its fields at other offsets, so the fixed ones must not be applied.
    // Only key, code and qualifier are taken; the rest keep their defaults and the block prints as
    // not valid.
    if (response == SENSE_DESCRIPTOR_CURRENT || response == SENSE_DESCRIPTOR_DEFERRED) {
        int key = 0, code = 0, qualifier = 0;
        sense_key_code(s, count, key, code, qualifier);
        d.key = key;
        d.code = static_cast<uint8_t>(code);
        d.qualifier = static_cast<uint8_t>(qualifier);
        d.deferred = response == SENSE_DESCRIPTOR_DEFERRED;
        return d;
    }
    // Any other response code from 0x70 up is read as fixed format, including those above 0x73.
    d.key = s[fixed_sense::key_flags] & 0x0F;
    d.deferred = response == SENSE_FIXED_DEFERRED;
    d.segment = s[fixed_sense::segment];
    d.code = s[fixed_sense::code];
    d.qualifier = s[fixed_sense::qualifier];
    d.fru = s[fixed_sense::fru];
    d.block_valid = s[0] & 0x80;
    // The first byte is widened to unsigned before the shift, since 0x80 or more moved up by 24
    // bits does not fit an int.
    d.block = (static_cast<uint32_t>(s[3]) << 24) | (s[4] << 16) | (s[5] << 8) | s[6];
    d.file_mark = s[fixed_sense::key_flags] & 0x80;
    d.end_of_medium = s[fixed_sense::key_flags] & 0x40;
    d.bad_length = s[fixed_sense::key_flags] & 0x20;
    d.specific = key_specific_text(d.key, s);
    return d;
}

}  // namespace

std::string sense_text(const uint8_t* sense, int count) {
    // Bytes the device did not send read as 0.
    uint8_t s[SCSI_MAX_SENSE] = {};
    // Clipped before the copy, so a larger count cannot run past the local array; with 0 or less,
    // `sense` is not touched.
    if (count > static_cast<int>(SCSI_MAX_SENSE)) count = SCSI_MAX_SENSE;
    if (count > 0) memcpy(s, sense, static_cast<size_t>(count));
    static_assert(fixed_sense::size <= SCSI_MAX_SENSE);
    decoded_sense d = decode(s, count);
    std::string name = d.key_name ? d.key_name : sense_key_name(d.key);
    std::string text = format_string("%sSense Key: 0x%X %s%s, Segment %d\n", "", d.key,
                                     name.c_str(), d.deferred ? ", deferred error" : "", d.segment);
    sense_code_text code = sense_code_lookup(d.code, d.qualifier);
    text += format_string("Sense Code: 0x%02X Qual 0x%02X %s%s%s%s Fru 0x%X\n", d.code, d.qualifier,
                          "(", code.text.c_str(), ")",
                          code.qualifier_matched ? "" : " [No matching qualifier]", d.fru);
    text += format_string(
        "Sense flags: Blk %d %s%s%s%s", static_cast<int>(d.block),
        d.block_valid ? "(valid) " : "(not valid) ", d.file_mark ? "file mark detected " : "",
        d.end_of_medium ? "end of medium " : "", d.bad_length ? "illegal block length " : "");
    // The key-specific text continues the flags line, and the newline is added whether or not
    // there is any.
    return text + d.specific + "\n";
}

std::string command_result_text(const scsi_handle& h) {
    const scsi_command& c = h.command;
    std::string text =
        format_string("%s: scsi sendcmd: %s\n",
                      h.command_name ? h.command_name : "SCSI command name not set by caller",
                      class_text(h).c_str());
    text += hex_bytes("CDB:", c.cdb, c.cdb_length);
    // For a fatal error, a timeout or an unknown class the report ends here, without the status
    // and sense of the handle.
    if (c.error_class != SCSI_CLASS_NONE && c.error_class != SCSI_CLASS_RETRYABLE) return text;
    text += format_string("status: 0x%x ", c.status[0]);
    // Bit 7 of a status byte announces another one, so the loop stops after the first byte without
    // it: 0x82 0x01 prints both and also reports a host adapter error.
    for (size_t i = 1; i < SCSI_STATUS_BYTES && (c.status[i - 1] & 0x80); ++i)
        text += format_string("0x%x ", c.status[i]);
    bool adapter = SCSI_STATUS_BYTES > 1 && (c.status[0] & 0x80) && (c.status[1] & 0x01);
    text += format_string("(%s%s)\n", status_name(c.status[0]),
                          adapter ? " host adapter detected error" : "");
    // Sense bytes are shown only for a check condition that brought some, so leftovers from
    // another status are not printed as its sense.
    if (status_code(c.status[0]) == SCSI_STATUS_CHECK_CONDITION && c.sense_count > 0) {
        text += hex_bytes("Sense Bytes:", c.sense, c.sense_count);
        text += sense_text(c.sense, c.sense_count);
    }
    return text;
}

}  // namespace dp
