#!/usr/bin/env python3
"""A small reader of classic HFS volumes for the tests, written from the
published record layouts and independent of discpress's own HFS code. It
shows what the kernel's driver does not: Finder data and resource forks.

usage: hfs_read.py IMAGE [--offset BYTES] volume
       hfs_read.py IMAGE [--offset BYTES] list
       hfs_read.py IMAGE [--offset BYTES] get PATH data|rsrc OUT

The volume starts at byte 0 of IMAGE, or at the first Apple_HFS partition
when IMAGE starts with an Apple partition map, or at --offset.

volume: "field=value" lines (name, attributes, counts, block size, blessed
folder). list: one line per folder and file, sorted by path:
  d|/PATH|valence=N|flags=XXXX
  f|/PATH|type=TTTT|creator=CCCC|flags=XXXX|data=N|rsrc=N
Paths are "/"-separated from the root, names decoded from Mac Roman (a "/"
inside a name shows as ":"). get writes a fork to OUT ("-": standard output).
Every structure is checked as it is read; a fault prints a line starting
with "BAD" and the exit status is 1.
"""
import struct
import sys

BLOCK = 512
MAC_EPOCH = 2082844800  # seconds from 1904-01-01 to 1970-01-01

FOLDER, FILE, FOLDER_THREAD, FILE_THREAD = 1, 2, 3, 4
ROOT_PARENT_ID, ROOT_ID, EXTENTS_ID, CATALOG_ID = 1, 2, 3, 4
DATA_FORK, RSRC_FORK = 0x00, 0xFF


def be16(b, o):
    return struct.unpack_from(">H", b, o)[0]


def be32(b, o):
    return struct.unpack_from(">I", b, o)[0]


def extent_record(b, o):
    return [(be16(b, o + 4 * i), be16(b, o + 4 * i + 2)) for i in range(3)]


def mac_text(raw):
    out = []
    for ch in raw.decode("mac_roman"):
        out.append("\\x%02x" % ord(ch) if ord(ch) < 0x20 or ch == "\x7f" else ch)
    return "".join(out)


class Volume:
    def __init__(self, image, offset):
        self.image = image
        self.offset = offset
        self.faults = []
        mdb = image[offset + 1024:offset + 1024 + 162]
        if len(mdb) < 162 or mdb[0:2] != b"BD":
            raise SystemExit("BAD no HFS master directory block at byte %d" % (offset + 1024))
        self.mdb = mdb
        self.attributes = be16(mdb, 10)
        self.root_files = be16(mdb, 12)
        self.block_count = be16(mdb, 18)
        self.block_size = be32(mdb, 20)
        self.first_block = be16(mdb, 28)
        self.name = mdb[37:37 + min(mdb[36], 27)]
        self.root_dirs = be16(mdb, 82)
        self.file_count = be32(mdb, 84)
        self.dir_count = be32(mdb, 88)
        self.blessed_id = be32(mdb, 92)
        if self.block_size == 0 or self.block_size % BLOCK:
            raise SystemExit("BAD allocation block size %d" % self.block_size)
        self.overflow = {}
        extents_tree = self.fork(EXTENTS_ID, DATA_FORK, extent_record(mdb, 134), be32(mdb, 130))
        for key, data in self.leaf_records(extents_tree, "extents"):
            if len(key) < 7 or len(data) < 12:
                self.fault("extents record too short")
                continue
            self.overflow[(key[0], be32(key, 1), be16(key, 5))] = extent_record(data, 0)
        catalog = self.fork(CATALOG_ID, DATA_FORK, extent_record(mdb, 150), be32(mdb, 146))
        self.read_catalog(catalog)

    def fault(self, text):
        self.faults.append("BAD " + text)

    def fork(self, file_id, fork_type, extents, length):
        """The bytes of a fork: its first extents, then the overflow records."""
        need = -(-length // self.block_size)
        pieces, covered, extents = [], 0, list(extents)
        while True:
            for start, count in extents:
                if count == 0 or covered >= need:
                    continue
                if start + count > self.block_count:
                    self.fault("file %d fork %02x: extent %d+%d past the %d blocks"
                               % (file_id, fork_type, start, count, self.block_count))
                    return b""
                at = self.offset + self.first_block * BLOCK + start * self.block_size
                pieces.append(self.image[at:at + count * self.block_size])
                covered += count
            if covered >= need:
                break
            more = self.overflow.get((fork_type, file_id, covered))
            if more is None:
                self.fault("file %d fork %02x: %d of %d blocks mapped"
                           % (file_id, fork_type, covered, need))
                break
            extents = more
        data = b"".join(pieces)
        if len(data) < length and covered >= need:
            self.fault("file %d fork %02x: image ends inside the fork" % (file_id, fork_type))
        return data[:length]

    def leaf_records(self, tree, what):
        """(key, data) of every leaf record, following the leaf chain."""
        if len(tree) < BLOCK or tree[8] != 1:
            self.fault("%s tree: no header node" % what)
            return
        depth, root, records, first, last = struct.unpack_from(">HIIII", tree, 14)
        node_size, _, nodes = struct.unpack_from(">HHI", tree, 32)
        if node_size != BLOCK or nodes * BLOCK > len(tree):
            self.fault("%s tree: node size %d, %d nodes in %d bytes"
                       % (what, node_size, nodes, len(tree)))
            return
        seen, count, node, previous = set(), 0, first if records else 0, 0
        while node:
            if node in seen or node >= nodes:
                self.fault("%s tree: leaf chain reaches node %d again or past the end" % (what, node))
                break
            seen.add(node)
            nd = tree[node * BLOCK:(node + 1) * BLOCK]
            flink, blink, kind, height, n = struct.unpack_from(">IIbBH", nd, 0)
            if kind != -1 or height != 1 or blink != previous:
                self.fault("%s tree: node %d is not a leaf in the chain (type %d, height %d, "
                           "back link %d)" % (what, node, kind, height, blink))
            offsets = [be16(nd, BLOCK - 2 - 2 * i) for i in range(n + 1)]
            for i in range(n):
                start, end = offsets[i], offsets[i + 1]
                if not 14 <= start < end <= BLOCK - 2 * (n + 1) or start % 2:
                    self.fault("%s tree: node %d record %d at %d..%d" % (what, node, i, start, end))
                    continue
                rec = nd[start:end]
                key_length = rec[0]
                data_at = (key_length + 2) & ~1
                if data_at > len(rec):
                    self.fault("%s tree: node %d record %d key past the record" % (what, node, i))
                    continue
                count += 1
                yield rec[1:1 + key_length], rec[data_at:]
            previous, node = node, flink
        if count != records or previous != (last if records else 0):
            self.fault("%s tree: header says %d records ending at node %d, chain has %d ending at %d"
                       % (what, records, last, count, previous))
        if depth and root >= nodes:
            self.fault("%s tree: root node %d of %d" % (what, root, nodes))

    def read_catalog(self, catalog):
        self.entries = {}  # id -> entry; files get ids too
        threads = {}
        children = {}
        for key, data in self.leaf_records(catalog, "catalog"):
            if len(key) < 6 or key[5] > 31 or 6 + key[5] > len(key) or not data:
                self.fault("catalog key of %d bytes" % len(key))
                continue
            parent, name = be32(key, 1), key[6:6 + key[5]]
            kind = data[0]
            if kind == FOLDER and len(data) >= 70:
                e = {"kind": "d", "parent": parent, "name": name, "id": be32(data, 6),
                     "valence": be16(data, 4), "flags": be16(data, 30)}
            elif kind == FILE and len(data) >= 102:
                e = {"kind": "f", "parent": parent, "name": name, "id": be32(data, 20),
                     "type": data[4:8], "creator": data[8:12], "flags": be16(data, 12),
                     "data": (be32(data, 26), be32(data, 30), extent_record(data, 74)),
                     "rsrc": (be32(data, 36), be32(data, 40), extent_record(data, 86)),
                     "modified": be32(data, 48)}
            elif kind in (FOLDER_THREAD, FILE_THREAD) and len(data) >= 15 + data[14]:
                if name:
                    self.fault("thread record of %d has a name in its key" % parent)
                threads[parent] = (kind, be32(data, 10), data[15:15 + data[14]])
                continue
            else:
                self.fault("catalog record of type %d, %d bytes" % (kind, len(data)))
                continue
            if e["id"] in self.entries:
                self.fault("catalog id %d used twice" % e["id"])
            self.entries[e["id"]] = e
            children.setdefault(parent, []).append(e)
        for e in self.entries.values():
            thread = threads.get(e["id"])
            if e["kind"] == "d" and thread != (FOLDER_THREAD, e["parent"], e["name"]):
                self.fault("folder %s: thread %r" % (mac_text(e["name"]), thread))
            if e["kind"] == "f" and thread is not None and thread != (FILE_THREAD, e["parent"], e["name"]):
                self.fault("file %s: thread %r" % (mac_text(e["name"]), thread))
            if e["kind"] == "d" and e["valence"] != len(children.get(e["id"], [])):
                self.fault("folder %s: valence %d, %d items"
                           % (mac_text(e["name"]), e["valence"], len(children.get(e["id"], []))))
            if e["kind"] == "f":
                for fork in ("data", "rsrc"):
                    length, physical, extents = e[fork]
                    blocks = sum(count for _, count in extents)
                    if (length > physical or physical % self.block_size
                            or blocks * self.block_size > physical):
                        self.fault("file %s %s fork: length %d, physical %d, %d blocks in the "
                                   "first extents" % (mac_text(e["name"]), fork, length,
                                                      physical, blocks))
        roots = [e for e in self.entries.values() if e["parent"] == ROOT_PARENT_ID]
        if len(roots) != 1 or roots[0]["id"] != ROOT_ID:
            self.fault("%d root folders" % len(roots))
        files = [e for e in self.entries.values() if e["kind"] == "f"]
        folders = [e for e in self.entries.values() if e["kind"] == "d" and e["id"] != ROOT_ID]
        in_root = children.get(ROOT_ID, [])
        counts = [("files", self.file_count, len(files)),
                  ("folders", self.dir_count, len(folders)),
                  ("root files", self.root_files, sum(e["kind"] == "f" for e in in_root)),
                  ("root folders", self.root_dirs, sum(e["kind"] == "d" for e in in_root))]
        for what, said, found in counts:
            if said != found:
                self.fault("volume says %d %s, catalog holds %d" % (said, what, found))

    def path(self, e):
        parts, seen = [], set()
        while e["id"] != ROOT_ID:
            if e["id"] in seen or e["parent"] not in self.entries:
                self.fault("no path from %s to the root" % mac_text(e["name"]))
                break
            seen.add(e["id"])
            parts.append(mac_text(e["name"]).replace("/", ":"))
            e = self.entries[e["parent"]]
        return "/" + "/".join(reversed(parts))

    def listing(self):
        lines = []
        for e in self.entries.values():
            if e["id"] == ROOT_ID:
                continue
            p = self.path(e)
            if e["kind"] == "d":
                lines.append("d|%s|valence=%d|flags=%04x" % (p, e["valence"], e["flags"]))
            else:
                lines.append("f|%s|type=%s|creator=%s|flags=%04x|data=%d|rsrc=%d"
                             % (p, mac_text(e["type"]), mac_text(e["creator"]), e["flags"],
                                e["data"][0], e["rsrc"][0]))
        return sorted(lines, key=lambda s: s.split("|")[1].encode("utf-8"))

    def find(self, path):
        for e in self.entries.values():
            if e["id"] != ROOT_ID and self.path(e) == path:
                return e
        return None

    def summary(self):
        blessed = "none"
        if self.blessed_id:
            e = self.entries.get(self.blessed_id)
            blessed = self.path(e) if e else "BAD id %d" % self.blessed_id
        return ["offset=%d" % self.offset,
                "name=%s" % mac_text(self.name),
                "attributes=%04x" % self.attributes,
                "block_size=%d" % self.block_size,
                "first_block=%d" % self.first_block,
                "blocks=%d" % self.block_count,
                "files=%d" % self.file_count,
                "folders=%d" % self.dir_count,
                "blessed=%s" % blessed]


def partition_offset(image):
    """Byte offset of the first Apple_HFS partition of a 512-byte map, or 0."""
    if image[0:2] != b"ER" or image[512:514] != b"PM":
        return 0
    entries = be32(image, 512 + 4)
    for i in range(1, min(entries, 64) + 1):
        entry = image[512 * i:512 * (i + 1)]
        if entry[0:2] == b"PM" and entry[48:57] == b"Apple_HFS":
            return be32(entry, 8) * BLOCK
    return 0


def main(argv):
    args = argv[1:]
    offset = None
    if "--offset" in args:
        i = args.index("--offset")
        offset = int(args[i + 1])
        del args[i:i + 2]
    if len(args) < 2 or args[1] not in ("volume", "list", "get"):
        sys.stderr.write(__doc__)
        return 64
    with open(args[0], "rb") as f:
        image = f.read()
    volume = Volume(image, partition_offset(image) if offset is None else offset)
    if args[1] == "volume":
        out = volume.summary()
    elif args[1] == "list":
        out = volume.listing()
    else:
        if len(args) != 5 or args[3] not in ("data", "rsrc"):
            sys.stderr.write(__doc__)
            return 64
        e = volume.find(args[2])
        if e is None or e["kind"] != "f":
            sys.stderr.write("hfs_read: %s: no such file\n" % args[2])
            return 2
        length, _, extents = e[args[3]]
        fork_type = DATA_FORK if args[3] == "data" else RSRC_FORK
        data = volume.fork(e["id"], fork_type, extents, length)
        if args[4] == "-":
            sys.stdout.buffer.write(data)
        else:
            with open(args[4], "wb") as f:
                f.write(data)
        out = []
    for line in out:
        print(line)
    for line in volume.faults:
        print(line, file=sys.stderr if args[1] == "get" else sys.stdout)
    return 1 if volume.faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
