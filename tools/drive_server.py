#!/usr/bin/env python3
"""A drive server for tests: serves an image file as a CD drive over the
line protocol of the remote transport (src/scsi/remote_transport.hpp) on
standard input and output.

It answers TEST UNIT READY, READ CAPACITY, MODE SENSE (10), READ (6) and
READ (10); other commands get ILLEGAL REQUEST. Switches make it misbehave:

  --block-size N        blocks of N bytes (default 2048)
  --max-transfer N      the largest transfer it grants (default 63488)
  --no-mode-sense       MODE SENSE (10) fails, so the client uses READ (6)
  --no-medium           NOT READY, medium not present (3A/00)
  --medium-error BLOCK  MEDIUM ERROR (11/00) for a read that covers BLOCK
  --short-read          reads move half of what was asked
  --error-reply REQ     an "E" reply to the first request REQ (O, D, M, T, S,
                        or R for the first READ)
  --fail-reply REQ      an "F" reply (connection lost) to it, then exit
  --long-line REQ       a status line of more than 80 characters to it
  --huge-count REQ      an "E" reply to it whose byte count is
                        99999999999999999999, then exit
  --capacity-block-size N  READ CAPACITY reports blocks of N bytes
  --slow REQ            100 bytes from the start of the reply to it on go
                        out one every 20 ms
A hostile server stops answering; it then waits (--stall-seconds, default
30) and exits:
  --hang REQ            no reply to it at all
  --no-newline REQ      the status line of its reply, without the newline
  --huge-sense REQ      for S or R: the reply announces 2147483647 sense
                        bytes and sends 10 of them
  --stall-data          the reply to the first READ stops halfway through
                        its data
  --pid-file FILE       the server writes its process id to FILE
"""

import argparse
import os
import struct
import sys
import time

CHECK_CONDITION = 2


def fixed_sense(key, code, qualifier, info=None):
    sense = bytearray(18)
    sense[0] = 0x70
    sense[2] = key
    sense[7] = 10
    sense[12] = code
    sense[13] = qualifier
    if info is not None:
        sense[0] |= 0x80
        struct.pack_into(">I", sense, 3, info)
    return bytes(sense)


class Server:
    def __init__(self, args):
        self.args = args
        with open(args.image, "rb") as f:
            self.image = f.read()
        self.blocks = len(self.image) // args.block_size
        self.inp = sys.stdin.buffer
        self.out = sys.stdout.buffer
        self.faults = {}
        self.slow = 0
        for kind in ("error_reply", "fail_reply", "long_line", "huge_count", "hang",
                     "no_newline", "huge_sense", "slow"):
            request = getattr(args, kind)
            if request:
                self.faults[request] = kind

    def line(self):
        text = self.inp.readline()
        if not text:
            sys.exit(0)
        return text.rstrip(b"\n").decode()

    def send(self, data):
        while self.slow > 0 and data:
            self.out.write(data[:1])
            self.out.flush()
            data = data[1:]
            self.slow -= 1
            time.sleep(0.02)
        self.out.write(data)
        self.out.flush()

    # A server that stopped answering: it waits, then goes away.
    def stall(self, data=b""):
        self.send(data)
        time.sleep(self.args.stall_seconds)
        sys.exit(0)

    def ok(self, number, rest=b""):
        self.send(b"A%d\n" % number + rest)

    # A fault planned for this request; True when it was answered.
    def fault(self, request):
        kind = self.faults.get(request)
        if kind is None or (kind == "huge_sense" and request not in ("S", "R")):
            return False
        if kind == "slow":
            del self.faults[request]
            self.slow = 100
            return False
        del self.faults[request]
        if kind == "long_line":
            self.send(b"A" + b"1" * 100 + b"\n")
        elif kind == "huge_count":
            self.send(b"E5\nrefused\n99999999999999999999\ndrive server refused")
            sys.exit(0)
        elif kind == "hang":
            self.stall()
        elif kind == "no_newline":
            self.stall(b"A0")
        elif kind == "huge_sense":
            self.stall(b"A0\n0\n0\n2\n2147483647\n" + fixed_sense(3, 0x11, 0)[:10])
        else:
            text = b"drive server refused the request"
            letter = b"E" if kind == "error_reply" else b"F"
            self.send(letter + b"5\nrefused\n%d\n" % len(text) + text)
            if kind == "fail_reply":
                sys.exit(0)
        return True

    def command(self, cdb, size):
        """Returns (status, sense, data)."""
        a = self.args
        op = cdb[0]
        if op in (0x08, 0x28):
            if op == 0x08:
                block = ((cdb[1] & 0x1F) << 16) | (cdb[2] << 8) | cdb[3]
                count = cdb[4] or 256
            else:
                block = struct.unpack(">I", cdb[2:6])[0]
                count = struct.unpack(">H", cdb[7:9])[0]
        if a.no_medium and op in (0x00, 0x25, 0x08, 0x28):
            return CHECK_CONDITION, fixed_sense(2, 0x3A, 0), b""
        if op == 0x00:
            return 0, b"", b""
        if op == 0x25:
            reported = a.block_size if a.capacity_block_size is None else a.capacity_block_size
            return 0, b"", struct.pack(">II", self.blocks - 1, reported)
        if op == 0x5A and not a.no_mode_sense:
            return 0, b"", bytes([0, 6, 0, 0, 0, 0, 0, 0])[:size]
        if op in (0x08, 0x28):
            if block + count > self.blocks:
                return CHECK_CONDITION, fixed_sense(5, 0x21, 0), b""
            if a.medium_error is not None and block <= a.medium_error < block + count:
                return CHECK_CONDITION, fixed_sense(3, 0x11, 0, a.medium_error), b""
            start = block * a.block_size
            data = self.image[start:start + count * a.block_size]
            if a.short_read:
                data = data[:len(data) // 2]
            return 0, b"", data
        return CHECK_CONDITION, fixed_sense(5, 0x20, 0), b""

    def run(self):
        a = self.args
        if a.pid_file:
            with open(a.pid_file, "w") as f:
                f.write("%d\n" % os.getpid())
        while True:
            request = self.line()
            kind, arg = request[:1], request[1:]
            if kind == "S":
                size = int(arg)
                flags, cdb_length, _, _ = (int(self.line()) for _ in range(4))
                cdb = self.inp.read(cdb_length)
                if not flags & 1 and size > 0:
                    self.inp.read(size)
                if self.fault("S") or (cdb[0] in (0x08, 0x28) and self.fault("R")):
                    continue
                status, sense, data = self.command(cdb, size)
                if not flags & 1:
                    data = b""
                reply = b"A%d\n0\n0\n%d\n%d\n" % (len(data), status, len(sense)) + sense
                if a.stall_data and cdb[0] in (0x08, 0x28) and data:
                    a.stall_data = False
                    self.stall(reply + data[:len(data) // 2])
                self.send(reply + data)
                continue
            if kind == "T":
                for _ in range(3):
                    self.line()
            if self.fault(kind):
                continue
            if kind == "O":
                numbers = [int(n) for n in arg.split(",")] if arg.count(",") == 2 else [0, 0, 0]
                self.ok(0, b"%d\n0\n%d\n%d\n" % tuple(numbers))
            elif kind == "D":
                self.ok(min(int(arg), a.max_transfer))
            elif kind in ("M", "T", "F"):
                self.ok(int(arg) if kind == "M" else 0)
            elif kind == "C":
                self.ok(0)
                return
            else:
                self.send(b"E22\nunknown request\n0\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("image")
    p.add_argument("--block-size", type=int, default=2048)
    p.add_argument("--max-transfer", type=int, default=63488)
    p.add_argument("--no-mode-sense", action="store_true")
    p.add_argument("--no-medium", action="store_true")
    p.add_argument("--medium-error", type=int)
    p.add_argument("--short-read", action="store_true")
    p.add_argument("--error-reply", metavar="REQ")
    p.add_argument("--fail-reply", metavar="REQ")
    p.add_argument("--long-line", metavar="REQ")
    p.add_argument("--huge-count", metavar="REQ")
    p.add_argument("--capacity-block-size", type=int)
    p.add_argument("--slow", metavar="REQ")
    p.add_argument("--hang", metavar="REQ")
    p.add_argument("--no-newline", metavar="REQ")
    p.add_argument("--huge-sense", metavar="REQ")
    p.add_argument("--stall-data", action="store_true")
    p.add_argument("--stall-seconds", type=float, default=30)
    p.add_argument("--pid-file")
    Server(p.parse_args()).run()


if __name__ == "__main__":
    main()
