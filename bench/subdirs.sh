#!/usr/bin/env bash
# Times discpress on one directory holding many subdirectories, against a
# tree of as many empty files in one directory, and prints the time per
# directory; a near-constant time per directory across the counts shows
# the scan and the writers staying near-linear. Run on demand, never as part
# of the test suite; the usage text below lists the options.
set -euo pipefail

usage() {
    cat >&2 <<'EOF_USAGE'
usage: bench/subdirs.sh [options] /path/to/discpress
  --dir DIR        work directory for the trees and the image (default ./bench-work)
  --counts "N..."  subdirectory counts to time (default "10000 50000 100000")
  --pairs N        timed file/directory pairs per count (default 3)
  --options "..."  discpress options for every run (default "-R -J")
EOF_USAGE
    exit 2
}

DIR=$PWD/bench-work COUNTS="10000 50000 100000" PAIRS=3 OPTIONS="-R -J" DP=""
while (($#)); do
    case $1 in
        --dir) DIR=$2; shift 2 ;;
        --counts) COUNTS=$2; shift 2 ;;
        --pairs) PAIRS=$2; shift 2 ;;
        --options) OPTIONS=$2; shift 2 ;;
        -h | --help) usage ;;
        -*) usage ;;
        *) DP=$1; shift ;;
    esac
done
[[ -n $DP && -x $DP ]] || usage
[[ -x /usr/bin/time ]] || { echo "bench: /usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }
DP=$(cd "$(dirname "$DP")" && pwd)/$(basename "$DP")
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)

median() { LC_ALL=C sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

# make_tree TREE COUNT KIND: COUNT subdirectories (KIND dirs) or empty files
# (KIND files) named dNNNNNN, distinct as ISO9660 names, in TREE. A tree is
# kept while its count stays the same.
make_tree() {
    local tree=$1 count=$2 kind=$3
    [[ -f $tree/.complete ]] && return
    rm -rf "$tree"
    perl -e '
        my ($tree, $count, $kind) = @ARGV;
        mkdir $tree or die "$tree: $!";
        for my $i (1 .. $count) {
            my $path = sprintf("%s/d%06d", $tree, $i);
            if ($kind eq "dirs") { mkdir $path or die "$path: $!" }
            else { open(my $f, ">", $path) or die "$path: $!"; close $f }
        }' "$tree" "$count" "$kind"
    touch "$tree/.complete"
}

# run_once TREE: prints the wall seconds and the peak KiB of one run.
run_once() {
    # shellcheck disable=SC2086 # the options are split on purpose
    /usr/bin/time -f '%e %M' -o "$DIR/time.txt" "$DP" -quiet $OPTIONS -o "$DIR/image.iso" \
        -m .complete "$1" >/dev/null \
        || { echo "bench: discpress failed on $1" >&2; exit 1; }
    cat "$DIR/time.txt"
}

printf '%-8s %10s %10s %8s %12s %10s\n' count files_s dirs_s ratio us/dir peak_kib
for count in $COUNTS; do
    files=$DIR/subdirs-files-$count dirs=$DIR/subdirs-dirs-$count
    make_tree "$files" "$count" files
    make_tree "$dirs" "$count" dirs
    run_once "$files" >/dev/null  # warm-up of the caches
    run_once "$dirs" >/dev/null
    file_times=() dir_times=() ratios=() max_rss=0
    for ((p = 1; p <= PAIRS; p++)); do
        read -r file_s _ < <(run_once "$files")
        read -r dir_s rss < <(run_once "$dirs")
        file_times+=("$file_s")
        dir_times+=("$dir_s")
        ratios+=("$(calc "$dir_s / ($file_s > 0 ? $file_s : 0.01)")")
        ((rss > max_rss)) && max_rss=$rss
        echo "bench: $count pair $p: files ${file_s}s, directories ${dir_s}s" >&2
    done
    file_med=$(printf '%s\n' "${file_times[@]}" | median)
    dir_med=$(printf '%s\n' "${dir_times[@]}" | median)
    printf '%-8s %10s %10s %8s %12s %10s\n' "$count" "$file_med" "$dir_med" \
        "$(printf '%s\n' "${ratios[@]}" | median)" "$(calc "$dir_med * 1000000 / $count")" "$max_rss"
done
rm -f "$DIR/image.iso" "$DIR/time.txt"
