// Fuzz target of the remote transport's reply reader and of the sense
// decoder: the input is what a drive server answers, read over a socket
// pair by the open request, a buffer request, a READ and a close; the
// sense bytes the READ took are decoded into their text.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.hpp"
#include "scsi/commands.hpp"
#include "scsi/drive.hpp"
#include "scsi/remote_transport.hpp"
#include "scsi/result_text.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
    // The replies fit the socket buffer: the inputs are short.
    if (size && write(pair[1], data, size) != ssize_t(size)) std::abort();
    shutdown(pair[1], SHUT_WR);
    fuzz::run_guarded([&] {
        dp::scsi_handle h;
        h.transport = dp::make_remote_transport_on(pair[0]);
        h.bus = 0;
        h.target = 6;
        h.lun = 0;
        if (h.transport->open(h, "REMOTE:host:0,6,0") > 0) {
            dp::set_drive_target(h, 0, 6, 0);
            h.transport->get_buffer(h, 4096);
            h.block_size = 2048;
            uint8_t buffer[2 * 2048];
            dp::prepare_read(h, buffer, 16, 2);
            dp::run_command(h);
            dp::command_result_text(h);
        }
        dp::sense_text(h.command.sense, h.command.sense_count);
        dp::close_drive(h);
    });
    close(pair[1]);
    return 0;
}
