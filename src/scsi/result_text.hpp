// The text of a failed command: its name and error class, the CDB, the
// status bytes and the decoded sense data.
#pragma once

#include <cstdint>
#include <string>

#include "scsi/scsi_handle.hpp"

namespace dp {

// Status byte values (SAM).
constexpr uint8_t SCSI_STATUS_GOOD = 0x00;
constexpr uint8_t SCSI_STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t SCSI_STATUS_BUSY = 0x08;

// Sense keys.
constexpr int SENSE_RECOVERED_ERROR = 0x1;
constexpr int SENSE_NOT_READY = 0x2;
constexpr int SENSE_MEDIUM_ERROR = 0x3;
constexpr int SENSE_HARDWARE_ERROR = 0x4;
constexpr int SENSE_ILLEGAL_REQUEST = 0x5;
constexpr int SENSE_UNIT_ATTENTION = 0x6;

// The status code of a status byte, without its vendor and extension bits.
inline uint8_t status_code(uint8_t status) {
    return status & 0x7E;
}

// Name, class and CDB; for classes 0 and 1 the status; with a check
// condition the sense bytes and their meaning. Every line ends in "\n".
std::string command_result_text(const scsi_handle& h);

// The decoded sense lines (key, code, flags) of `count` sense bytes.
std::string sense_text(const uint8_t* sense, int count);

}  // namespace dp
