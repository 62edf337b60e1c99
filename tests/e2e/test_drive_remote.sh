#!/usr/bin/env bash
# The previous session read from a drive of "another host": the remote
# transport starts tools/drive_server.py through tools/rsh-stub (RSH), which
# runs the server command (DRIVESRV) here. The new session must be the one
# built from the image file, byte for byte apart from the version block
# (it records the command line); every fault of the server gives its text
# and a non-zero status.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

have python3 || skip_test "python3 missing"
TOOLS=$(cd "$(dirname "$0")/../../tools" && pwd)

cd "$WORK" || exit 1
export SOURCE_DATE_EPOCH=1700000000
mkdir -p d1/sub d2
printf 'one\n' >d1/a.txt
head -c 300000 /dev/urandom >d1/sub/big.bin
printf 'two\n' >d2/b.txt
# Rock Ridge records access times: an access time ahead of now is not
# moved by the reads of the builds below, so every build sees the same one.
find d1 d2 -exec touch -a -d "@$(($(date +%s) + 3600))" {} +
build_image s1 s1.iso -quiet -R d1
N=$(sector_count s1.iso)
build_image ref ref.iso -quiet -R -M s1.iso -C 0,"$N" d2

export RSH=$TOOLS/rsh-stub RSH_STUB_LOG=$WORK/rsh.log
# "exec": the server takes over the remote shell's process, as a remote
# command ends with its remote shell.
serve() {
    DRIVESRV="exec python3 $TOOLS/drive_server.py $WORK/s1.iso $*"
    export DRIVESRV
}

# The sectors in which two images differ, one number per line.
differing_sectors() {
    cmp -l "$1" "$2" | awk -v s="$SECTOR" '{ print int(($1 - 1) / s) }' | sort -un
}

# same_session TAG: TAG.iso equals ref.iso except in its version block.
same_session() {
    local version
    assert_eq "$1: size" "$(stat -c %s ref.iso)" "$(stat -c %s "$1.iso")" || return
    version=$(grep -abo -- '-quiet -R -M ' "$1.iso" | head -n 1 | cut -d: -f1)
    if [[ -z $version ]]; then
        fail "$1: no version block with the command line"
        return
    fi
    assert_eq "$1: only the version block differs" "$((version / SECTOR))" \
        "$(differing_sectors ref.iso "$1.iso" | tr '\n' ' ' | sed 's/ $//')"
}

begin_case "remote drive gives the session of the image file"
for variant in "default|" "read (6) only|--no-mode-sense" "small transfers|--max-transfer 6144" \
    "512-byte blocks|--block-size 512 --max-transfer 5000"; do
    IFS='|' read -r name switches <<<"$variant"
    tag=remote_${name//[^a-z0-9]/_}
    serve "$switches"
    : >rsh.log
    build_image "$tag" "$tag.iso" -quiet -R -M REMOTE:someone@localhost:0,6,0 -C 0,"$N" d2 &&
        same_session "$tag"
    assert_eq "$name: remote shell arguments" "$RSH localhost -l someone $DRIVESRV" "$(cat rsh.log)"
done

begin_case "faults of the server"
# The first sector of the old root directory, read after the descriptors.
ROOT=$(read_both32 s1.iso $((16 * SECTOR + 156 + 2)))
# switches | texts that must appear, separated by ";"
while IFS='|' read -r switches texts; do
    [[ -z $switches ]] && continue
    serve "$switches"
    run_dp fault -quiet -R -M REMOTE:someone@localhost:0,6,0 -C 0,"$N" -o fault.iso d2
    if [[ $DP_STATUS == 0 ]]; then
        fail "$switches: exit status 0"
    else
        pass_check
    fi
    IFS=';' read -ra wanted <<<"$texts"
    for text in "${wanted[@]}"; do
        assert_contains "$switches" "$DP_ERR" "$text"
    done
done <<FAULTS
--no-medium|Sense Key: 0x2 Not Ready, Segment 0;Sense Code: 0x3A Qual 0x00 (Medium not present);Unable to open previous session image REMOTE:someone@localhost:0,6,0
--medium-error 16|read (10): scsi sendcmd: no error;Sense Key: 0x3 Medium Error;Sense flags: Blk 16 (valid);Read error on old image
--no-mode-sense --medium-error $ROOT|read (6): scsi sendcmd: no error;Sense Code: 0x11 Qual 0x00 (Unrecovered read error);Read error on old image
--error-reply O|drive server refused the request. Cannot open SCSI driver.;Unable to open previous session image
--error-reply R|Cannot send SCSI cmd via ioctl;drive server refused the request;Input/output error. Read error on old image
--fail-reply R|Cannot send SCSI cmd via ioctl;Read error on old image
--long-line R|Cannot send SCSI cmd via ioctl;Read error on old image
--long-line D|Cannot get SCSI I/O buffer.;Unable to open previous session image
--short-read|resid: ;Read error on old image
FAULTS

# The cases below wait 1 s for each read of the connection.
DRIVE=REMOTE:someone@localhost:0,6,0
NO_REPLY="No reply from the drive server of $DRIVE for 1 s"

begin_case "a slow but steady server: the wait is for each read, not the whole reply"
# The first 100 bytes of the first READ's reply come one every 20 ms: 2 s in all.
serve --slow R
DRIVESRV_TIMEOUT=1 build_image slow slow.iso -quiet -R -M "$DRIVE" -C 0,"$N" d2 &&
    same_session slow

# server_ended: the server whose id is in server.pid is no longer running
# (gone, or a zombie that is not this program's to reap).
server_ended() {
    local pid state tries
    pid=$(cat server.pid 2>/dev/null) || return 1
    for ((tries = 0; tries < 50; ++tries)); do
        state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) || return 0
        [[ $state == Z ]] && return 0
        sleep 0.1
    done
    return 1
}

begin_case "a server that stops answering ends the run"
# switches | texts that must appear, separated by ";". Each server then
# waits 10 s unless it is ended.
while IFS='|' read -r switches texts; do
    [[ -z $switches ]] && continue
    rm -f server.pid
    serve "$switches" --stall-seconds 10 --pid-file "$WORK/server.pid"
    DRIVESRV_TIMEOUT=1 run_dp stall -quiet -R -M "$DRIVE" -C 0,"$N" -o stall.iso d2
    # 110: ETIMEDOUT
    assert_status "$switches" 110
    IFS=';' read -ra wanted <<<"$texts"
    for text in "${wanted[@]}"; do
        assert_contains "$switches" "$DP_ERR" "$text"
    done
    server_ended && pass_check || fail "$switches: the server still runs after the run"
done <<STALLS
--hang O|$NO_REPLY. Cannot open SCSI driver.;Unable to open previous session image $DRIVE
--hang D|$NO_REPLY. Cannot get SCSI I/O buffer.;Unable to open previous session image
--hang S|$NO_REPLY;test unit ready: scsi sendcmd: fatal error;Unable to open previous session image
--stall-data|$NO_REPLY;read (10): scsi sendcmd: fatal error;Connection timed out. Read error on old image
--no-newline R|$NO_REPLY;read (10): scsi sendcmd: fatal error;Read error on old image
--huge-sense R|$NO_REPLY;read (10): scsi sendcmd: fatal error;Read error on old image
--huge-sense S|$NO_REPLY;test unit ready: scsi sendcmd: fatal error;Unable to open previous session image
STALLS

begin_case "texts that say what the server or the drive did"
# switches | exit status | texts that must appear (";") | a text that must not
while IFS='|' read -r switches status texts unwanted; do
    [[ -z $switches ]] && continue
    serve "$switches"
    run_dp said -quiet -R -M "$DRIVE" -C 0,"$N" -o said.iso d2
    assert_status "$switches" "$status"
    IFS=';' read -ra wanted <<<"$texts"
    for text in "${wanted[@]}"; do
        assert_contains "$switches" "$DP_ERR" "$text"
    done
    assert_not_contains "$switches" "$DP_ERR" "$unwanted"
done <<SAID
--max-transfer 100|5|The drive granted transfers of 100 bytes for 63488 asked, less than one 2048-byte sector. Cannot get SCSI I/O buffer.;Unable to open previous session image|Cannot allocate memory
--huge-count O|71|The drive server of $DRIVE sent a count out of range: 99999999999999999999. Cannot open SCSI driver.|Numerical result out of range
--huge-count R|71|The drive server of $DRIVE sent a count out of range: 99999999999999999999;Read error on old image|Numerical result out of range
--capacity-block-size 0|5|The drive reported a block size of 0.;Unable to open previous session image|capacity_not_set
SAID

begin_case "the wait setting must be a number of seconds"
serve
for value in 0 abc 1.5 86401; do
    DRIVESRV_TIMEOUT=$value run_dp badwait -quiet -M "$DRIVE" -C 0,"$N" -o x.iso d2
    assert_status "DRIVESRV_TIMEOUT=$value" 22
    assert_contains "DRIVESRV_TIMEOUT=$value" "$DP_ERR" \
        "DRIVESRV_TIMEOUT must be a whole number of seconds from 1 to 86400, not '$value'"
done

begin_case "host and user names that would read as options of the remote shell"
serve
while IFS='|' read -r name text; do
    : >rsh.log
    run_dp dash -quiet -M "$name" -C 0,"$N" -o x.iso d2
    assert_status "$name" 22
    assert_contains "$name" "$DP_ERR" "$text"
    assert_empty_file "$name: the remote shell was not run" rsh.log
done <<'NAMES'
REMOTE:-oProxyCommand=id:0,6,0|Remote host name '-oProxyCommand=id' in 'REMOTE:-oProxyCommand=id:0,6,0' begins with "-"
REMOTE:-oProxyCommand=id@host:0,6,0|Remote user name '-oProxyCommand=id' in 'REMOTE:-oProxyCommand=id@host:0,6,0' begins with "-"
REMOTE:someone@-lroot:0,6,0|Remote host name '-lroot' in 'REMOTE:someone@-lroot:0,6,0' begins with "-"
NAMES

begin_case "a connection lost while waiting for the unit ends the wait"
serve --fail-reply S
run_dp lost -quiet -R -M REMOTE:someone@localhost:0,6,0 -C 0,"$N" -o lost.iso d2
assert_status "lost connection" 5
assert_contains "lost connection" "$DP_ERR" "test unit ready: scsi sendcmd: fatal error"
# The probe, the mode sense, two quiet tries and one of the wait: no retries.
tries=$(grep -c "Cannot send SCSI cmd via ioctl" "$DP_ERR")
((tries <= 5)) && pass_check || fail "the wait went on after the connection was lost ($tries sends)"

begin_case "the remote shell cannot be started"
# The grandchild's exec fails after the connection was made: the open
# request then finds the connection closed.
RSH=$WORK/no-such-rsh run_dp nosh -quiet -M REMOTE:host:0,6,0 -C 0,"$N" -o x.iso d2
assert_contains "missing remote shell" "$DP_ERR" "execlp '$WORK/no-such-rsh' failed."
assert_contains "missing remote shell" "$DP_ERR" "Cannot open SCSI driver."
[[ $DP_STATUS != 0 ]] && pass_check || fail "missing remote shell: exit status 0"

begin_case "remote names the server refuses or the client cannot parse"
serve
run_dp badlun -quiet -M REMOTE:host:0,6,9 -C 0,"$N" -o x.iso d2
assert_contains "lun 9" "$DP_ERR" "Illegal value for busno, target or lun '0,6,9'. Cannot open SCSI driver."
assert_status "lun 9" 22
run_dp badtarget -quiet -M REMOTE:host:0,6x -C 0,"$N" -o x.iso d2
assert_contains "target 6x" "$DP_ERR" "Invalid target or lun specifier in 'REMOTE:host:0,6x'"
assert_status "target 6x" 22

e2e_finish
