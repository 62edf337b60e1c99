// CRC-32 as GPT headers and partition arrays carry it: the reflected
// polynomial 0xEDB88320, an initial value of all ones and the result
// inverted (the check value of "123456789" is 0xCBF43926).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dp {

uint32_t crc32(const uint8_t* data, size_t length);

}  // namespace dp
