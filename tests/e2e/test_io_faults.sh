#!/usr/bin/env bash
# Faults of the sources while their data is copied, injected with a small
# LD_PRELOAD shim (fault_shim.c): a read error after part of a chunk was
# read, on the buffered path, on the kernel-copy paths and on writes from a
# mapping of the source, ends the run with
# the file's name and the system's error; a source replaced by a FIFO after
# the scan is refused instead of blocking the run.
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

e2e_finish
