#!/usr/bin/env bash
# Times discpress against cat on the same files and disk, and reports the
# median wall-time ratio and the peak resident memory per file. Run on
# demand, never as part of the test suite; see bench/README.md.
set -euo pipefail

usage() {
    cat >&2 <<'EOF'
usage: bench/run.sh [options] /path/to/discpress
  --dir DIR          work directory for the trees and outputs (default ./bench-work)
  --big-mib N        total size of the large-file tree in MiB (default 2048)
  --big-files N      number of large files (default 4)
  --small-files N    number of small files (default 100000)
  --small-min-kib N  smallest small file in KiB (default 1)
  --small-max-kib N  largest small file in KiB (default 16)
  --per-dir N        small files per directory (default 1000)
  --pairs N          timed cat/discpress pairs per tree (default 5)
  --only big|small   run one tree only
  --clashing-names   name small files file_NNNNNN.dat, so that their 8.3 names
                     clash and the renaming pass is measured too
  --keep-outputs     leave the last outputs in the work directory
EOF
    exit 2
}

DIR=$PWD/bench-work BIG_MIB=2048 BIG_FILES=4 SMALL_FILES=100000
SMALL_MIN=1 SMALL_MAX=16 PER_DIR=1000 PAIRS=5 ONLY="" KEEP=0 DP="" NAME_FORM=f%06d.dat
while (($#)); do
    case $1 in
        --dir) DIR=$2; shift 2 ;;
        --big-mib) BIG_MIB=$2; shift 2 ;;
        --big-files) BIG_FILES=$2; shift 2 ;;
        --small-files) SMALL_FILES=$2; shift 2 ;;
        --small-min-kib) SMALL_MIN=$2; shift 2 ;;
        --small-max-kib) SMALL_MAX=$2; shift 2 ;;
        --per-dir) PER_DIR=$2; shift 2 ;;
        --pairs) PAIRS=$2; shift 2 ;;
        --only) ONLY=$2; shift 2 ;;
        --clashing-names) NAME_FORM=file_%06d.dat; shift ;;
        --keep-outputs) KEEP=1; shift ;;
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

# make_big TREE: BIG_FILES files of random data, BIG_MIB MiB in all.
make_big() {
    local tree=$1 each=$((BIG_MIB * 1048576 / BIG_FILES)) i
    mkdir -p "$tree"
    for ((i = 0; i < BIG_FILES; i++)); do
        head -c "$each" /dev/urandom >"$tree/large_$i.bin"
    done
}

# make_small TREE: SMALL_FILES files of SMALL_MIN..SMALL_MAX KiB of random
# data, PER_DIR to a directory; the sizes are the same from run to run. The
# default names are distinct in 8.3 form, so no file needs renaming.
make_small() {
    perl -e '
        my ($tree, $count, $min, $max, $per_dir, $form) = @ARGV;
        srand(12345);
        open(my $rand, "<:raw", "/dev/urandom") or die "urandom: $!";
        mkdir $tree;
        for my $i (0 .. $count - 1) {
            my $dir = sprintf("%s/d%04d", $tree, int($i / $per_dir));
            mkdir $dir if $i % $per_dir == 0;
            my $size = $min * 1024 + int(rand(($max - $min) * 1024 + 1));
            read($rand, my $data, $size) == $size or die "short read";
            open(my $out, ">:raw", sprintf("%s/$form", $dir, $i)) or die "$dir: $!";
            print $out $data;
            close $out;
        }' "$1" "$SMALL_FILES" "$SMALL_MIN" "$SMALL_MAX" "$PER_DIR" "$NAME_FORM"
}

# ensure_tree NAME PARAMS MAKER: (re)builds a tree when its parameters changed.
ensure_tree() {
    local tree=$DIR/$1
    if [[ ! -f $tree.params || $(cat "$tree.params") != "$2" ]]; then
        echo "bench: building $1 tree ($2)" >&2
        rm -rf "$tree" "$tree.params" "$tree.list"
        "$3" "$tree"
        echo "$2" >"$tree.params"
    fi
    (cd "$DIR" && find "$1" -type f -print0 | LC_ALL=C sort -z) >"$tree.list"
}

now() { date +%s.%N; }

calc() { awk "BEGIN { print $1 }"; }

median() { LC_ALL=C sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# bench_tree NAME: PAIRS alternate runs of cat and discpress, after a warm-up
# of each, with the outputs on the work directory's disk.
bench_tree() {
    local name=$1 tree=$DIR/$1 files bytes i t0 t1 cat_s dp_s rss
    local -a cat_times=() dp_times=() ratios=() rss_values=()
    files=$(tr -cd '\0' <"$tree.list" | wc -c)
    bytes=$(cd "$DIR" && xargs -0 -a "$tree.list" stat -c %s | awk '{ n += $1 } END { printf "%d", n }')
    for ((i = 0; i <= PAIRS; i++)); do
        rm -f "$DIR/cat.out" "$DIR/image.iso"
        sync
        t0=$(now)
        (cd "$DIR" && xargs -0 -a "$tree.list" cat >"$DIR/cat.out")
        t1=$(now)
        cat_s=$(calc "$t1 - $t0")
        rm -f "$DIR/cat.out"
        sync
        t0=$(now)
        /usr/bin/time -v -o "$DIR/time.txt" "$DP" -quiet -o "$DIR/image.iso" "$tree" \
            || { echo "bench: discpress failed on the $name tree; see $DIR/time.txt" >&2; exit 1; }
        t1=$(now)
        dp_s=$(calc "$t1 - $t0")
        rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$DIR/time.txt")
        ((i == 0)) && continue  # warm-up pair
        cat_times+=("$cat_s")
        dp_times+=("$dp_s")
        ratios+=("$(calc "$dp_s / $cat_s")")
        rss_values+=("$rss")
        printf 'bench: %s pair %d: cat %.3f s, discpress %.3f s, peak RSS %s KiB\n' "$name" "$i" "$cat_s" "$dp_s" "$rss" >&2
    done
    ((KEEP)) || rm -f "$DIR/cat.out" "$DIR/image.iso"
    local max_rss
    max_rss=$(printf '%s\n' "${rss_values[@]}" | sort -n | tail -n 1)
    printf '%-6s %9d %14d %10.3f %12.3f %8.3f %12d %12.1f\n' "$name" "$files" "$bytes" \
        "$(printf '%s\n' "${cat_times[@]}" | median)" "$(printf '%s\n' "${dp_times[@]}" | median)" \
        "$(printf '%s\n' "${ratios[@]}" | median)" "$max_rss" "$(calc "$max_rss * 1024 / $files")"
}

[[ $ONLY == small ]] || ensure_tree big "mib=$BIG_MIB files=$BIG_FILES" make_big
[[ $ONLY == big ]] || ensure_tree small "files=$SMALL_FILES kib=$SMALL_MIN-$SMALL_MAX per_dir=$PER_DIR names=$NAME_FORM" make_small

printf '%-6s %9s %14s %10s %12s %8s %12s %12s\n' tree files bytes cat_s discpress_s ratio peak_kib bytes/file
[[ $ONLY == small ]] || bench_tree big
[[ $ONLY == big ]] || bench_tree small
