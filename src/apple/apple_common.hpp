// Helpers the format readers share: bounded reads of side files, Finder
// information and dates, Macintosh names and the "does not apply" path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "apple/apple.hpp"

namespace dp {

// Reads up to `count` bytes at `offset` of the file at `path` into `out`.
// Returns the number read, or -1 when the file cannot be opened.
long read_file_bytes(const std::string& path, uint64_t offset, uint8_t* out, size_t count);

// Whether icon and window positions are kept (-icon-position, -root-info).
bool icon_position_kept(const apple_state& state);

// File Finder information (16 bytes) and folder Finder information (20
// bytes: the folder information and the start of the extended one).
constexpr size_t FILE_FINDER_INFO_SIZE = 16;
constexpr size_t FOLDER_FINDER_INFO_SIZE = 20;
void decode_file_finder_info(const apple_state& state, const uint8_t* p, mac_info& info);
void decode_folder_finder_info(const apple_state& state, const uint8_t* p, mac_info& info);

// Macintosh dates (seconds since 1904, local time) and version-2
// AppleDouble/AppleSingle dates (seconds since 2000) as Unix seconds.
int32_t unix_from_mac_date(apple_state& state, uint32_t value);
int32_t unix_from_v2_date(apple_state& state, int32_t value);
long local_utc_offset(apple_state& state);

// mac_name from a Unix name: "%xx" and ":xx" escapes, characters converted
// from the input set (a well-formed UTF-8 sequence as one character) to the
// HFS output set, at most 31 characters.
void mac_name_from_unix(const apple_state& state, const std::string& name, char* out);
// mac_name from a name stored in a side file (`length` bytes at most),
// stopping at a NUL, ":" becoming "%".
void mac_name_from_stored(const uint8_t* p, size_t length, char* out);
// A real-name entry: length-prefixed when exactly 32 bytes with a first byte
// of at most 31, else NUL-terminated.
void mac_name_from_real_name(const uint8_t* p, size_t length, char* out);

// The record a reader fills: the entry's own, made when missing.
mac_info& entry_info(apple_state& state, tree_entry& entry);

// A reader that does not apply: the message at verbose level 3, then the
// record as kind 0 (file readers) or from the name only. Returns 0.
int reader_not_applicable(apple_state& state, const std::string& name, tree_entry* entry, int kind,
                          bool file_reader);
// A side file whose header is damaged: a warning naming what is wrong; the
// fork taken from it is dropped and the record filled as for a plain file.
int reader_damaged(apple_state& state, const std::string& name, tree_entry* entry, int kind,
                   const char* what);

// Points the companion's data at `length` bytes from `offset` of its file.
void set_fork_extent(tree_entry& companion, int64_t offset, int64_t length);

}  // namespace dp
