/*
 * Computes the two sums of a descriptor tag and writes the whole tag. The order matters: the
 * caller finishes the body first, udf_tag then takes the CRC over it, and the checksum comes last
 * because it covers the other tag bytes, the CRC included.
 */
#include "udf/udf_tag.hpp"

#include <array>

#include "support/encoders.hpp"

namespace dp {

namespace {

constexpr uint16_t CRC_POLYNOMIAL = 0x1021;

using crc_table = std::array<uint16_t, 256>;

// Each entry is the CRC of one byte value. For byte 1, seven shifts turn 0x0100 into 0x8000; the
// eighth pushes the top bit out and leaves 0x1021.
crc_table make_crc_table() {
    crc_table table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint16_t crc = static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ CRC_POLYNOMIAL : crc << 1);
        table[byte] = crc;
    }
    return table;
}

// Built once, on first use.
const crc_table& table() {
    static const crc_table built = make_crc_table();
    return built;
}

}  // namespace

uint16_t udf_crc(const uint8_t* data, size_t length) {
    const crc_table& t = table();
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ t[((crc >> 8) ^ data[i]) & 0xff]);
    return crc;
}

uint8_t udf_tag_checksum(const uint8_t* tag) {
    unsigned sum = 0;
    for (size_t i = 0; i < udf_tag_field::length; ++i)
        if (i != udf_tag_field::checksum) sum += tag[i];
    return static_cast<uint8_t>(sum);
}

void udf_tag(uint8_t* descriptor, uint16_t identifier, uint32_t location, size_t length) {
    // A length of 16 or less gives an empty body, so the CRC and its length are 0 and the
    // subtraction can't wrap.
    size_t body = length > udf_tag_field::length ? length - udf_tag_field::length : 0;
    set_le16(descriptor + udf_tag_field::identifier, identifier);
    set_le16(descriptor + udf_tag_field::version, UDF_DESCRIPTOR_VERSION);
    set_u8(descriptor + udf_tag_field::reserved, 0);
    set_le16(descriptor + udf_tag_field::serial, 0);
    set_le16(descriptor + udf_tag_field::crc, udf_crc(descriptor + udf_tag_field::length, body));
    set_le16(descriptor + udf_tag_field::crc_length, static_cast<unsigned>(body));
    set_le32(descriptor + udf_tag_field::location, location);
    set_u8(descriptor + udf_tag_field::checksum, udf_tag_checksum(descriptor));
}

}  // namespace dp
