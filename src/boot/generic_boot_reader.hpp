// Sector reads from boot image files (the -G file, Sun boot partitions):
// each read fills a zeroed 2048-byte buffer with as much as the file still
// holds, so a file that ends early leaves zeros, never stale bytes.
#pragma once

#include <cstdint>
#include <string>

namespace dp {

class boot_file_reader {
   public:
    // Opens the file; fatal "Cannot open '%s'." with the system error.
    explicit boot_file_reader(std::string name);
    ~boot_file_reader();
    boot_file_reader(const boot_file_reader&) = delete;
    boot_file_reader& operator=(const boot_file_reader&) = delete;

    // Zeroes 2048 bytes at `sector` and reads up to that many into it;
    // fatal "Read error on '%s'." with the system error when a read fails.
    void read_sector(uint8_t* sector);

   private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace dp
