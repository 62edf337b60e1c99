#!/usr/bin/env bash
# Faults of the sources while their data is copied, injected with a small
# LD_PRELOAD shim (fault_shim.c): a read error after part of a chunk was
# read, on the buffered path, on the kernel-copy paths and on writes from a
# mapping of the source, ends the run with
# the file's name and the system's error; a source replaced by a FIFO after
# the scan is refused instead of blocking the run. A file replaced by a
# symbolic link or by another file after the scan is refused without a byte
# of the other object in the image; a file that changed after the scan or
# while it was read is named in a warning, and the run, with the image
# written, ends with status 1. A run ended by SIGINT, SIGTERM or SIGHUP
# while it writes leaves the existing output as it was. Memory that runs
# out ends the run with a message instead of an abort.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

have cc || skip_test "no C compiler for the fault shim"
SHIM=$WORK/fault_shim.so
cc -shared -fPIC -O1 -U_FORTIFY_SOURCE -o "$SHIM" "$(dirname "$0")/fault_shim.c" -ldl -pthread ||
    skip_test "the fault shim does not build"
# A sanitizer build must accept a preloaded library before its runtime.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

SRC=$WORK/src
mkdir -p "$SRC"

# run_faulty TAG MODE FILE BYTES ARGS...: discpress with the shim acting on
# FILE after BYTES, its image on standard output when ARGS hold no -o.
run_faulty() {
    local tag=$1
    DP_OUT=$WORK/$tag.out
    DP_ERR=$WORK/$tag.err
    DP_STATUS=0
    rm -f "$WORK/calls"
    FAULT_MODE=$2 FAULT_PATH=$3 FAULT_BYTES=$4 FAULT_LOG=$WORK/calls LD_PRELOAD=$SHIM \
        timeout 60 "$DP" "${@:5}" \
        2>"$DP_ERR" </dev/null | cat >"$DP_OUT" || DP_STATUS=$?
}

# tag | shim mode | size of the faulty file | bytes before the fault | how
# the output is written (a regular file takes the kernel copy for files of
# 1 MiB and more; a pipe always takes the buffered copy) | the first call
# on the file | size of the file before it (3000 bytes put the faulty file
# on an even sector, where its pages line up with the image's and the kernel
# copies it; 5000 on an odd one, where it is written from a mapping)
CASES='
partial_read|partial-read|3000|1000|file|read|3000
partial_read_pipe|partial-read|3000|1000|pipe|read|3000
copy_file_range_last_chunk|kernel-copy|3145728|3125728|file|copy_file_range|3000
copy_file_range_mid_chunk|kernel-copy|3145728|1049576|file|copy_file_range|3000
sendfile_last_chunk|sendfile|3145728|3125728|file|copy_file_range|3000
mapped_last_chunk|mapped|3145728|3125728|file|mmap|5000
mapped_mid_chunk|mapped|3145728|1049576|file|mmap|5000
mapped_first_page|mapped|3145728|0|file|mmap|5000
'
while IFS='|' read -r tag mode size bytes output first_call before; do
    [[ -z $tag ]] && continue
    begin_case "read error while copying ($tag)"
    rm -rf "$SRC" && mkdir -p "$SRC"
    random_file "$SRC/before" "$before"
    random_file "$SRC/victim" "$size"
    random_file "$SRC/zafter" 5000
    # The same tree builds without the shim's fault.
    build_image "$tag-clean" "$WORK/clean.iso" -quiet "$SRC"
    if [[ $output == file ]]; then
        run_faulty "$tag" "$mode" "$SRC/victim" "$bytes" -quiet -o "$WORK/faulty.iso" "$SRC"
    else
        run_faulty "$tag" "$mode" "$SRC/victim" "$bytes" -quiet "$SRC"
    fi
    assert_status "$tag: status is the system error (EIO)" 5
    assert_eq "$tag: first call on the file" "$first_call" "$(head -n 1 "$WORK/calls")"
    [[ $mode != sendfile ]] || assert_contains "$tag: sendfile taken" "$WORK/calls" sendfile
    assert_contains "$tag: message" "$DP_ERR" "Input/output error. cannot read from '$SRC/victim'"
done <<<"$CASES"

begin_case "a source replaced by a FIFO after the scan"
rm -rf "$SRC" && mkdir -p "$SRC"
random_file "$SRC/before" 5000
random_file "$SRC/victim" 3000
run_faulty fifo fifo "$SRC/victim" 0 -quiet -o "$WORK/fifo.iso" "$SRC"
[[ $DP_STATUS != 124 ]] || fail "the copy blocked on the FIFO"
assert_status "status" 255
assert_contains "message" "$DP_ERR" "cannot read from '$SRC/victim'"
[[ -p $SRC/victim ]] || fail "the shim did not put a FIFO in place of the file"

# A secret only its owner may read, outside the tree.
SECRET=$WORK/secret
printf 'SECRET-%.0s' {1..200} >"$SECRET"
chmod 600 "$SECRET"

# run_changed TAG MODE BYTES ARGS...: the shim acts on zz/f.txt of a fresh
# tree; with `alone` as the tag's first word the file is the tree's only
# one (the writer opens it itself; with more files it is read ahead).
run_changed() {
    local tag=$1 mode=$2 bytes=$3
    shift 3
    rm -rf "$SRC" && mkdir -p "$SRC/zz"
    printf 'original-%.0s' {1..300} >"$SRC/zz/f.txt"
    if [[ $tag != alone* ]]; then
        random_file "$SRC/before" 5000
        random_file "$SRC/zz/g.txt" 7000
    fi
    rm -f "$WORK/changed.iso"
    FAULT_TARGET=$SECRET run_faulty "$tag" "$mode" "$SRC/zz/f.txt" "$bytes" \
        -quiet "$@" -o "$WORK/changed.iso" "$SRC"
}

# tag | shim mode | bytes | options | status | text of the message
# (replaced: the refusal; otherwise the warning's list of what changed)
CHANGES='
alone_symlink|symlink|0||255|replaced
symlink|symlink|0|-R|255|replaced
replace_longer|replace|9000||255|replaced
alone_replace_shorter|replace|1000|-R|255|replaced
replace_same_size|replace|2700||255|replaced
alone_shrink|shrink|2690||1|(size)
shrink|shrink|2690|-R -J|1|(size)
alone_touch|touch|0||1|(modification time)
touch|touch|0|-R|1|(modification time)
alone_grow|grow|5000||1|(size
grow|grow|5000||1|(size
'
while IFS='|' read -r tag mode bytes options status text; do
    [[ -z $tag ]] && continue
    begin_case "a source changed after the scan ($tag)"
    # shellcheck disable=SC2086
    run_changed "$tag" "$mode" "$bytes" $options
    assert_status "$tag: status" "$status"
    if [[ $text == replaced ]]; then
        assert_contains "$tag: refusal" "$DP_ERR" \
            "cannot read from '$SRC/zz/f.txt': it is not the file scanned (replaced since the scan)"
    else
        assert_contains "$tag: warning" "$DP_ERR" \
            "File $SRC/zz/f.txt changed while the image was made $text"
        assert_eq "$tag: one warning" 1 "$(grep -c 'changed while the image was made' "$DP_ERR")"
        assert_eq "$tag: image of whole sectors" 0 $(($(stat -c %s "$WORK/changed.iso") % 2048))
        # The layout stays as scanned: the file keeps its recorded size.
        if have bsdtar; then
            assert_eq "$tag: recorded size" 2700 \
                "$(bsdtar -tvf "$WORK/changed.iso" 2>/dev/null | awk 'tolower($NF) ~ /f.txt$/ {print $5}')"
        fi
    fi
    if [[ -e $WORK/changed.iso ]] && grep -q SECRET "$WORK/changed.iso"; then
        fail "$tag: the image holds bytes of the secret"
    fi
done <<<"$CHANGES"

# A run ended by a signal while it writes its image removes the image's
# temporary file and leaves the existing output as it was; the status is
# that of the signal. The shim holds the run at its first open of a source.
for sig in INT TERM HUP; do
    begin_case "SIG$sig while the image is written"
    rm -rf "$SRC" "$WORK/out" && mkdir -p "$SRC" "$WORK/out"
    random_file "$SRC/victim" 3000
    random_file "$SRC/zafter" 5000
    printf 'old image' >"$WORK/out/x.iso"
    rm -f "$WORK/stalled"
    FAULT_MODE=stall FAULT_PATH=$SRC/victim FAULT_TARGET=$WORK/stalled LD_PRELOAD=$SHIM \
        env --default-signal=INT,TERM,HUP "$DP" -quiet -o "$WORK/out/x.iso" "$SRC" \
        2>"$WORK/signal.err" </dev/null &
    pid=$!
    for _ in $(seq 300); do
        [[ -e $WORK/stalled ]] && break
        sleep 0.1
    done
    [[ -e $WORK/stalled ]] || fail "the run did not reach the file data"
    assert_eq "a temporary file beside the output while it is written" 2 \
        "$(find "$WORK/out" -mindepth 1 | wc -l)"
    kill -s "$sig" "$pid"
    status=0
    wait "$pid" || status=$?
    assert_eq "status" $((128 + $(kill -l "$sig"))) "$status"
    assert_eq "output unchanged" "old image" "$(cat "$WORK/out/x.iso")"
    assert_eq "no temporary file left" x.iso "$(ls -A "$WORK/out")"
done

# Memory that runs out, in a reading thread or in the main one, ends the run
# with "out of memory" and what it was doing, never with an abort, and
# leaves the output as it was. Each limit either lets the run through or
# stops it so; the smallest always stops it.
begin_case "out of memory"
rm -rf "$SRC" "$WORK/out" && mkdir -p "$SRC" "$WORK/out"
for d in $(seq 20); do
    mkdir "$SRC/d$d"
    (cd "$SRC/d$d" && seq -f 'file%g.txt' 1000 | xargs touch && seq -f 'file%g.txt' 1000 | xargs truncate -s 100)
done
printf 'old image' >"$WORK/out/x.iso"
stopped=0
for limit in 40000 50000 60000; do
    DP_STATUS=0
    (ulimit -v "$limit" && exec "$DP" -quiet -R -J -o "$WORK/out/x.iso" "$SRC") \
        2>"$WORK/memory.err" </dev/null || DP_STATUS=$?
    DP_ERR=$WORK/memory.err
    if [[ $DP_STATUS == 0 ]]; then
        printf 'old image' >"$WORK/out/x.iso"
        continue
    fi
    stopped=$((stopped + 1))
    assert_status "ulimit -v $limit: status is ENOMEM" 12
    assert_contains "ulimit -v $limit: message" "$DP_ERR" "Cannot allocate memory. out of memory while "
    assert_not_contains "ulimit -v $limit: no abort" "$DP_ERR" "terminate called"
    assert_eq "ulimit -v $limit: output unchanged" "old image" "$(cat "$WORK/out/x.iso")"
    assert_eq "ulimit -v $limit: no temporary file left" x.iso "$(ls -A "$WORK/out")"
done
((stopped > 0)) || fail "no memory limit stopped the run"

begin_case "-f follows a link to the file scanned, and refuses one moved to another file"
rm -rf "$SRC" && mkdir -p "$SRC/zz"
printf 'original-%.0s' {1..300} >"$WORK/real.txt"
ln -s "$WORK/real.txt" "$SRC/zz/f.txt"
random_file "$SRC/before" 5000
build_image follow "$WORK/follow.iso" -quiet -f "$SRC"
FAULT_TARGET=$SECRET run_faulty follow_moved symlink "$SRC/zz/f.txt" 0 -quiet -f \
    -o "$WORK/follow2.iso" "$SRC"
assert_status "status" 255
assert_contains "refusal" "$DP_ERR" "cannot read from '$SRC/zz/f.txt': it is not the file scanned"

e2e_finish
