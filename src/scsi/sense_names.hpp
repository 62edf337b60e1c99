// Names of sense keys and texts of additional sense codes, from the tables
// of libsgutils2 (sg3_utils), which follow the SCSI standards.
#pragma once

#include <cstdint>
#include <string>

namespace dp {

std::string sense_key_name(int key);

struct sense_code_text {
    std::string text;
    bool qualifier_matched = true;  // false: only the code had an entry
};

// The text of an additional sense code and qualifier. Codes without an
// entry get a text that names the code.
sense_code_text sense_code_lookup(uint8_t code, uint8_t qualifier);

// The sense key, code and qualifier of fixed or descriptor sense data;
// false when `sense` holds neither.
bool sense_key_code(const uint8_t* sense, int count, int& key, int& code, int& qualifier);

}  // namespace dp
