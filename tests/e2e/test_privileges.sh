#!/usr/bin/env bash
# A setuid-root (and setgid-root) installation run by an unprivileged user:
# after the start the process holds no root id at all (real, effective,
# saved, groups), and the files the user names are opened with the user's
# rights, so a root-only image given to -M and a root-only mapping file
# given to -input-charset are refused as the user would be.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

((EUID == 0)) || skip_test "needs root to install a setuid copy"
have setpriv || skip_test "setpriv not installed"
USER_ID=65534
as_user() {
    setpriv --reuid=$USER_ID --regid=$USER_ID --clear-groups "$@"
}

chmod 755 "$WORK"
# No defaults file of root's is looked for.
export HOME=$WORK/out
BIN=$WORK/bin
mkdir -p "$BIN" "$WORK/out"
chmod 777 "$WORK/out"
# A control: the file system must honour the setuid bit.
cp "$(command -v id)" "$BIN/id"
chmod 4755 "$BIN/id"
[[ $(as_user "$BIN/id" -u) == 0 ]] || skip_test "setuid programs do not run as root here (nosuid?)"
cp "$DP" "$BIN/discpress"
chmod 6755 "$BIN/discpress"
SUID=$BIN/discpress

SRC=$WORK/src
mkdir -p "$SRC"
echo data >"$SRC/file"
chmod -R a+rX "$SRC"

# run_user TAG ARGS...: run_dp of the setuid copy, run by the user.
run_user() {
    DP=setpriv run_dp "$1" --reuid=$USER_ID --regid=$USER_ID --clear-groups "$SUID" "${@:2}"
}

begin_case "root is given up for good"
# Stream-file mode waits on standard input, a FIFO held open here, so the
# ids of the running process can be read while it waits.
mkfifo "$WORK/input"
exec 3<>"$WORK/input"
setpriv --reuid=$USER_ID --regid=$USER_ID --clear-groups "$SUID" -quiet -stream-media-size 1000 \
    -o "$WORK/out/stream.iso" <"$WORK/input" 2>"$WORK/stream.err" 3>&- &
pid=$!
for _ in $(seq 100); do
    [[ $(cat "/proc/$pid/wchan" 2>/dev/null) == pipe_read ]] && break
    sleep 0.1
done
status_lines=$(grep -E '^(Uid|Gid|Groups):' "/proc/$pid/status" | tr -s '\t ' ' ' | sed 's/ $//')
exec 3>&-
DP_STATUS=0
wait "$pid" || DP_STATUS=$?
DP_ERR=$WORK/stream.err
assert_eq "ids while reading standard input" "Uid: $USER_ID $USER_ID $USER_ID $USER_ID
Gid: $USER_ID $USER_ID $USER_ID $USER_ID
Groups:" "$status_lines"
assert_status "the stream run ends well" 0

begin_case "a root-only previous session is opened with the user's rights"
build_image session "$WORK/root-only.iso" -quiet "$SRC"
chmod 600 "$WORK/root-only.iso"
run_user root_only_session -quiet -M "$WORK/root-only.iso" -C "0,$(sector_count "$WORK/root-only.iso")" \
    -o "$WORK/out/merged.iso" "$SRC"
assert_status "status is the system error (EACCES)" 13
assert_contains "message" "$DP_ERR" "Permission denied. Unable to open previous session image $WORK/root-only.iso"
assert_missing "no image" "$WORK/out/merged.iso"
chmod 644 "$WORK/root-only.iso"
run_user readable_session -quiet -M "$WORK/root-only.iso" -C "0,$(sector_count "$WORK/root-only.iso")" \
    -o "$WORK/out/merged.iso" "$SRC"
assert_status "a readable previous session is merged" 0

begin_case "a root-only mapping file is opened with the user's rights"
printf '0x%02X\t0x%04X\n' 65 65 66 66 >"$WORK/charset.map"
chmod 600 "$WORK/charset.map"
run_user root_only_map -quiet -J -R -input-charset "$WORK/charset.map" -o "$WORK/out/map.iso" "$SRC"
assert_status "an unreadable mapping file is no character set" 1
assert_contains "message" "$DP_ERR" "Unknown charset"
chmod 644 "$WORK/charset.map"
run_user readable_map -quiet -J -R -input-charset "$WORK/charset.map" -o "$WORK/out/map.iso" "$SRC"
assert_status "a readable mapping file is a character set" 0

e2e_finish
