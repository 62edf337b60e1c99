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
#pragma once

#include <memory>
#include <string>

#include "scsi/scsi_handle.hpp"

namespace dp {

std::unique_ptr<scsi_transport> make_remote_transport();
// A remote transport already connected to `socket` (for tests): the open
// request is sent over it without starting a remote shell.
std::unique_ptr<scsi_transport> make_remote_transport_on(int socket);

// Starts the drive server on the host named by `host_part` ("[user@]host")
// through the remote shell; the connected socket, or -1.
int remote_shell_connect(const std::string& host_part);

}  // namespace dp
