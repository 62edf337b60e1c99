#!/usr/bin/env bash
# The previous session read through SG_IO from a real kernel SCSI stack:
# kread boots a Linux guest with the first session as an emulated SCSI
# CD-ROM (drive 0, /dev/sg0 at 0:0:0:0) and an empty drive (drive 1,
# /dev/sg1 at 0:0:1:0), and runs discpress in it. Every way of naming the
# drive must give the session built from the image file; the empty drive
# ends the wait at once with the NOT READY text.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

REPO=$(cd "$(dirname "$0")/../.." && pwd)
KREAD=$REPO/../shared/tools/kread/kread
[[ -x $KREAD ]] || skip_test "kread missing ($KREAD)"
if [[ ! -f ${KREAD_CACHE:-/var/cache/kread}/initrd.cpio ]]; then
    ((EUID == 0)) || skip_test "kread is not set up and kread-setup needs root"
    "$(dirname "$KREAD")/kread-setup" >/dev/null || skip_test "kread-setup failed"
fi

cd "$WORK" || exit 1
export SOURCE_DATE_EPOCH=1700000000
mkdir -p d1/sub d2 out
printf 'one\n' >d1/a.txt
printf 'deeper\n' >d1/sub/c.txt
printf 'two\n' >d2/b.txt
# Rock Ridge records access times: an access time ahead of now is not
# moved by the reads of the builds below, so every build sees the same one.
find d1 d2 -exec touch -a -d "@$(($(date +%s) + 3600))" {} +
build_image s1 s1.iso -quiet -R d1
N=$(sector_count s1.iso)
build_image ref ref.iso -quiet -R -M s1.iso -C 0,"$N" d2

# tag|-M name: each run leaves out/TAG.iso, out/TAG.err and out/TAG.rc.
RUNS='bus|0,0,0
target|0,
path|/dev/sg0:
dev|dev=/dev/sg0
block|/dev/sr0:
pathtarget|/dev/sg0:0,0,0
empty|0,1,0
wrongtarget|/dev/sg0:0,1,0
absent|0,5,0
notscsi|dev=/dev/null'
{
    echo "cd $WORK || exit 1"
    while IFS='|' read -r tag name; do
        echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH '$DP' -quiet -R -M '$name' -C 0,$N" \
            "-o out/$tag.iso d2 >out/$tag.out 2>out/$tag.err; echo \$? >out/$tag.rc"
    done <<<"$RUNS"
} >guest.sh
"$KREAD" --run "sh $WORK/guest.sh" s1.iso --no-medium --rw "$WORK" --timeout 240 >kread.out 2>&1
status=$?
if ((status != 0)); then
    fail "kread --run ended with $status: $(tail -n 20 kread.out)"
    e2e_finish
fi

# The sectors in which two images differ; the version block records the
# command line (with directories of paths shortened).
differing() {
    cmp -l "$1" "$2" | awk -v s="$SECTOR" '{ print int(($1 - 1) / s) }' | sort -un | tr '\n' ' '
}
version_sector() {
    local at
    at=$(grep -abo -- "-quiet -R -M " "$1" | head -n 1 | cut -d: -f1)
    echo $((${at:-0} / SECTOR))
}

begin_case "the drive read through SG_IO gives the session of the image file"
for tag in bus target path dev block pathtarget; do
    name=$(grep "^$tag|" <<<"$RUNS" | cut -d'|' -f2)
    assert_eq "$tag ($name): status" 0 "$(cat "out/$tag.rc")" || {
        fail "$tag: $(head -c 600 "out/$tag.err")"
        continue
    }
    assert_eq "$tag: size" "$(stat -c %s ref.iso)" "$(stat -c %s "out/$tag.iso")"
    assert_eq "$tag: only the version block differs" "$(version_sector "out/$tag.iso") " \
        "$(differing ref.iso "out/$tag.iso")"
done

begin_case "drives that cannot be used"
check_refusal() {
    local tag=$1 text=$2 rc
    rc=$(cat "out/$tag.rc")
    [[ $rc != 0 ]] && pass_check || fail "$tag: exit status 0"
    assert_contains "$tag" "out/$tag.err" "$text"
}
check_refusal empty "Sense Code: 0x3A Qual 0x00 (Medium not present)"
check_refusal empty "Sense Key: 0x2 Not Ready"
check_refusal empty "Unable to open previous session image 0,1,0"
check_refusal wrongtarget "'/dev/sg0' is the drive at 0,0,0, not 0,1,0"
check_refusal absent "No SCSI device at 0,5,0. Cannot open SCSI driver."
check_refusal notscsi "'/dev/null' is not a SCSI device. Cannot open SCSI driver."

e2e_finish
