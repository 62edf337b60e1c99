// The remote transport: every operation goes, as lines of text over a byte
// stream, to a drive server that a remote shell starts on another host.
//
// Requests (numbers in decimal, lines end in "\n"):
//   "O<device>"                 open; reply: bus, channel, target, unit lines
//   "C"                         close
//   "D<size>"                   largest transfer; the status number answers
//   "M<size>"                   get buffer; the status number is the size granted
//   "F"                         release buffer
//   "T<bus>" "0" "<t>" "<l>"    set the target
//   "S<size>" "<flags>" "<cdb length>" "<sense length>" "<timeout>", the CDB
//   bytes, the data for a command that sends some
//                               send; reply: error class, errno, status and
//                               sense count lines, the sense bytes, then the
//                               data bytes a receiving command got
// Every reply begins with a status line: "A<n>" success with result n;
// "E<n>" or "F<n>" failure with errno n, followed by a message line, a byte
// count line and that many bytes of error text; after "F" the connection is
// lost.
//
// Every read of the connection (and every write) waits a limited time: the
// command's timeout plus REPLY_WAIT_MARGIN seconds for a command, and
// OPEN_WAIT seconds for the open (it includes the remote shell's login), and
// REQUEST_WAIT seconds for any other request, never less than REQUEST_WAIT;
// DRIVESRV_TIMEOUT, a number of seconds, replaces all of these. A server that
// is silent for that long ends the connection: the remote shell is sent
// SIGTERM and the operation fails with ETIMEDOUT.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "scsi/scsi_handle.hpp"

namespace dp {

constexpr int REPLY_WAIT_MARGIN = 10;  // seconds
constexpr int REQUEST_WAIT = 20;       // seconds
constexpr int OPEN_WAIT = 60;          // seconds
constexpr int REPLY_WAIT_MAX = 86400;  // seconds, the largest DRIVESRV_TIMEOUT

std::unique_ptr<scsi_transport> make_remote_transport();
// A remote transport already connected to `socket` (for tests): the open
// request is sent over it without starting a remote shell. A `wait_ms`
// above 0 replaces every wait for the server.
std::unique_ptr<scsi_transport> make_remote_transport_on(int socket, int wait_ms = 0);

// Starts the drive server on the host named by `host_part` ("[user@]host")
// through the remote shell; the connected socket, or -1. `shell_pid` is the
// remote shell's process, or -1 when it is not known.
int remote_shell_connect(const std::string& host_part, pid_t& shell_pid);

}  // namespace dp
