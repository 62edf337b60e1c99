# Transparent compression end to end: files already compressed in the
# zisofs format (made here with python3 and zlib) are written with -R -z.
# Their records carry "ZF" with the header's fields; bsdtar, which
# decompresses such files, gives back the original bytes; 7-Zip and
# iso-read, which do not, give the stored (compressed) bytes. Plain files
# and files whose header is short or odd get no "ZF" and read back as they
# are.
# shellcheck shell=bash
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
have bsdtar || skip_test "bsdtar is not installed"
have python3 || skip_test "python3 is not installed"
python3 -c 'import zlib' 2>/dev/null || skip_test "python3 has no zlib"

SRC=$WORK/src
ORIG=$WORK/orig
mkdir -p "$SRC" "$ORIG"

# make_zisofs LOG2 IN OUT: compresses IN into OUT in the zisofs format: the
# 16-byte header (magic, uncompressed size, header size in 4-byte units,
# log2 of the block size, 2 zero bytes), the table of block count + 1
# little-endian file offsets, then each block compressed by zlib; an
# all-zero block is stored as an empty one.
make_zisofs() {
    python3 - "$@" <<'EOF'
import struct, sys, zlib
log2, src, dst = int(sys.argv[1]), sys.argv[2], sys.argv[3]
data = open(src, "rb").read()
size = 1 << log2
blocks = [data[i:i + size] for i in range(0, len(data), size)]
magic = bytes([0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07])
header = magic + struct.pack("<IBB2x", len(data), 4, log2)
bodies = [b"" if b.count(0) == len(b) else zlib.compress(b, 9) for b in blocks]
table = [len(header) + 4 * (len(blocks) + 1)]
for body in bodies:
    table.append(table[-1] + len(body))
with open(dst, "wb") as out:
    out.write(header)
    out.write(b"".join(struct.pack("<I", t) for t in table))
    out.write(b"".join(bodies))
EOF
}

# Source contents: text, a whole zero block, random bytes and a short tail.
python3 - "$ORIG/mixed" <<'EOF'
import random, sys
rnd = random.Random(7)
text = b"".join(b"line %05d of compressible text\n" % i for i in range(1100))[:32768]
data = text + bytes(32768) + bytes(rnd.getrandbits(8) for _ in range(32768)) + text[:1696]
open(sys.argv[1], "wb").write(data)
EOF
seq 1 30000 >"$ORIG/numbers"
make_zisofs 15 "$ORIG/mixed" "$SRC/mixed.z" || fail "compressing mixed"
make_zisofs 16 "$ORIG/numbers" "$SRC/numbers.z" || fail "compressing numbers"
MIXED_SIZE=$(stat -c %s "$ORIG/mixed")
NUMBERS_SIZE=$(stat -c %s "$ORIG/numbers")
random_file "$SRC/plain.bin" 5000
# The magic with a block size no reader decompresses (2^20), and a file of
# only the first 15 header bytes: both stay plain files.
head -c 16 "$SRC/mixed.z" | python3 -c '
import sys; h = bytearray(sys.stdin.buffer.read()); h[13] = 20; sys.stdout.buffer.write(h)' >"$SRC/odd.z"
cat "$SRC/plain.bin" >>"$SRC/odd.z"
head -c 15 "$SRC/mixed.z" >"$SRC/short.z"

# rr_entry IMAGE NAME SIG: the SUSP entry SIG, as dpdump decodes it, in the
# part of the area inside the root directory record whose "NM" is NAME;
# empty when there is none. An entry longer than its fixed length shows it.
# (The whole dump is read: dpdump must not meet a closed pipe.)
rr_entry() {
    iso_records "$1" | awk -F'|' -v nm="NM \"$2\"" -v sig="$3" '
        /^BAD / { print; next }
        $1 !~ /^\/[^\/]*$/ { next }
        { name = 0; found = ""
          for (i = 4; i <= NF && $i !~ /^continuation at /; i++) {
              if ($i == nm) name = 1
              if (substr($i, 1, 3) == sig " " && found == "") found = $i
          }
          if (name && !done) { print found; done = 1 } }'
}

IMG=$WORK/z.iso
build_image z "$IMG" -R -z "$SRC"
assert_contains "-z warning" "$DP_ERR" "Warning: using transparent compression."
assert_not_contains "no refusal" "$DP_ERR" "not supported"

# --- the "ZF" entries ------------------------------------------------------

begin_case "ZF in the directory records"
# "ZF" of 16 bytes, version 1, "pz", header size 4, log2 block size, size.
assert_eq "mixed.z ZF" "ZF algorithm \"pz\" header_size 4 block_log2 15 real_size $MIXED_SIZE" "$(rr_entry "$IMG" mixed.z ZF)"
assert_eq "numbers.z ZF" "ZF algorithm \"pz\" header_size 4 block_log2 16 real_size $NUMBERS_SIZE" "$(rr_entry "$IMG" numbers.z ZF)"
for f in plain.bin odd.z short.z; do
    assert_eq "$f has PX" "PX" "$(rr_entry "$IMG" "$f" PX | head -c 2)"
    assert_eq "$f has no ZF" "" "$(rr_entry "$IMG" "$f" ZF)"
done
# The record's data length is the stored (compressed) size.
iso_walk "$IMG" >"$WORK/walk.txt"
assert_not_contains "walk sound" "$WORK/walk.txt" "BAD"
MIXED_Z_SIZE=$(stat -c %s "$SRC/mixed.z")
assert_eq "mixed.z stored size" "$MIXED_Z_SIZE" "$(grep -F '/MIXED.Z' "$WORK/walk.txt" | cut -d'|' -f4)"

# Without -z the same tree carries no "ZF".
build_image noz "$WORK/noz.iso" -R "$SRC"
assert_eq "no ZF without -z" "" "$(rr_entry "$WORK/noz.iso" mixed.z ZF)"
assert_eq "mixed.z found without -z" "PX" "$(rr_entry "$WORK/noz.iso" mixed.z PX | head -c 2)"

# -z without Rock Ridge: warned about, and the files stay as stored.
build_image zonly "$WORK/zonly.iso" -z "$SRC"
assert_contains "-z without -R warning" "$DP_ERR" "Warning: transparent decompression is a Linux Rock Ridge extension, but"
mkdir -p "$WORK/zonly"
bsdtar -xf "$WORK/zonly.iso" -C "$WORK/zonly" 2>/dev/null || fail "bsdtar -x of the -z image"
assert_same_bytes "-z alone: stored bytes" "$SRC/mixed.z" "$WORK/zonly/MIXED.Z"

# --- bsdtar decompresses ---------------------------------------------------

begin_case "bsdtar reads the original bytes"
OUT=$WORK/bsdtar
mkdir -p "$OUT"
if bsdtar -xf "$IMG" -C "$OUT" 2>"$WORK/bsdtar.err"; then pass_check; else fail "bsdtar -x: $(cat "$WORK/bsdtar.err")"; fi
assert_same_bytes "mixed.z decompressed" "$ORIG/mixed" "$OUT/mixed.z"
assert_same_bytes "numbers.z decompressed" "$ORIG/numbers" "$OUT/numbers.z"
for f in plain.bin odd.z short.z; do
    assert_same_bytes "$f unchanged" "$SRC/$f" "$OUT/$f"
done
bsdtar -tvf "$IMG" >"$WORK/list.txt" 2>&1
assert_eq "bsdtar lists the uncompressed size" "$MIXED_SIZE" \
    "$(awk '$NF == "mixed.z" { print $5 }' "$WORK/list.txt")"

# --- readers without zisofs support give the stored bytes ------------------

if have 7zz; then
    begin_case "7-Zip reads the stored bytes"
    extract_7zz "$IMG" "$WORK/7zz" || fail "7zz x failed"
    assert_same_bytes "7zz mixed.z" "$SRC/mixed.z" "$WORK/7zz/mixed.z"
    assert_same_bytes "7zz numbers.z" "$SRC/numbers.z" "$WORK/7zz/numbers.z"
    assert_same_bytes "7zz plain.bin" "$SRC/plain.bin" "$WORK/7zz/plain.bin"
fi

if have iso-read; then
    begin_case "iso-read reads the stored bytes"
    iso-read -i "$IMG" -e /mixed.z -o "$WORK/mixed.iso-read" >/dev/null 2>&1
    assert_same_bytes "iso-read mixed.z" "$SRC/mixed.z" "$WORK/mixed.iso-read"
    iso-read -i "$IMG" -e /plain.bin -o "$WORK/plain.iso-read" >/dev/null 2>&1
    assert_same_bytes "iso-read plain.bin" "$SRC/plain.bin" "$WORK/plain.iso-read"
fi

e2e_finish
