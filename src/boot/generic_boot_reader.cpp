/*
 * Reads a boot file sector by sector through one descriptor, whose file position carries over from
 * call to call.
 */
#include "boot/generic_boot_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/diagnostics.hpp"
#include "support/sectors.hpp"

namespace dp {

boot_file_reader::boot_file_reader(std::string name) : name_(std::move(name)) {
    fd_ = open(name_.c_str(), O_RDONLY);
    if (fd_ < 0) fatal_sys("Cannot open '%s'.\n", name_.c_str());
}

boot_file_reader::~boot_file_reader() {
    if (fd_ >= 0) close(fd_);
}

void boot_file_reader::read_sector(uint8_t* sector) {
    memset(sector, 0, SECTOR_SIZE);
    size_t have = 0;
    // read() may return fewer bytes than asked, so the loop goes on until the sector is full.
    while (have < SECTOR_SIZE) {
        ssize_t n = read(fd_, sector + have, SECTOR_SIZE - have);
        // End of file: the rest stays zero.
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal_sys("Read error on '%s'.\n", name_.c_str());
        }
        have += static_cast<size_t>(n);
    }
}

}  // namespace dp
