#!/usr/bin/env bash
# Times discpress (and bsdtar's ISO9660 writer, when installed) against cat
# of the same files on the same disk, and reports median wall-time ratios
# and the peak resident memory per file. Run on demand, never as part of the
# test suite; see bench/README.md.
set -euo pipefail

usage() {
    cat >&2 <<'EOF'
usage: bench/run.sh [options] /path/to/discpress
  --dir DIR            work directory for the trees and outputs (default ./bench-work)
  --rows LIST          comma-separated rows to run (default every row but the slow
                       quarter and million; "all" for every row):
                       large-cold, small-cold, large-cache, small-cache, deep, merge,
                       quarter, million
  --large-files N      files of the cold large tree (default 32)
  --cache-large-files N  files of the in-cache large tree (default 8)
  --large-mib N        size of each large file in MiB (default 128)
  --small-files N      files of the small tree (default 200000)
  --small-min-kib N    smallest small file in KiB (default 1)
  --small-max-kib N    largest small file in KiB (default 15)
  --per-dir N          small files per directory (default 1000)
  --million-files N    files of the many-files tree (default 1000000); its time
                       is reported as a ratio to the small tree's
  --quarter-files N    files of the fewer-files tree (default 50000); its time
                       is reported as a ratio to the small tree's
  --merge-files N      files in the one directory of the merge tree (default 20000)
  --deep-files N       files of the deep tree (default 20000)
  --deep-levels N      directory levels of the deep tree (default 12)
  --pairs N            timed pairs per row (default 5)
  --no-bsdtar          do not time bsdtar even when it is installed
  --no-floor           do not build and time the floor program (bench/floor.c)
  --keep-outputs       leave the last outputs in the work directory
  --checksums          time nothing: build each row's image once and print its
                       SHA-256
  --compare OTHER      the same, and build each image with OTHER (a second
                       discpress, such as an earlier build) too and say whether
                       the two are the same (status 1 when any differ)
EOF
    exit 2
}

ALL_ROWS=large-cold,small-cold,large-cache,small-cache,deep,merge,quarter,million
DIR=$PWD/bench-work ROWS=large-cold,small-cold,large-cache,small-cache,deep,merge
LARGE_FILES=32 CACHE_LARGE_FILES=8 LARGE_MIB=128 SMALL_FILES=200000 SMALL_MIN=1 SMALL_MAX=15
PER_DIR=1000 MILLION_FILES=1000000 QUARTER_FILES=50000 MERGE_FILES=20000 DEEP_FILES=20000
DEEP_LEVELS=12 PAIRS=5 USE_BSDTAR=1 USE_FLOOR=1 KEEP=0 DP="" CHECKSUMS=0 OTHER=""
while (($#)); do
    case $1 in
        --dir) DIR=$2; shift 2 ;;
        --rows) ROWS=$2; shift 2 ;;
        --large-files) LARGE_FILES=$2; shift 2 ;;
        --cache-large-files) CACHE_LARGE_FILES=$2; shift 2 ;;
        --large-mib) LARGE_MIB=$2; shift 2 ;;
        --small-files) SMALL_FILES=$2; shift 2 ;;
        --small-min-kib) SMALL_MIN=$2; shift 2 ;;
        --small-max-kib) SMALL_MAX=$2; shift 2 ;;
        --per-dir) PER_DIR=$2; shift 2 ;;
        --million-files) MILLION_FILES=$2; shift 2 ;;
        --quarter-files) QUARTER_FILES=$2; shift 2 ;;
        --merge-files) MERGE_FILES=$2; shift 2 ;;
        --deep-files) DEEP_FILES=$2; shift 2 ;;
        --deep-levels) DEEP_LEVELS=$2; shift 2 ;;
        --pairs) PAIRS=$2; shift 2 ;;
        --no-bsdtar) USE_BSDTAR=0; shift ;;
        --no-floor) USE_FLOOR=0; shift ;;
        --keep-outputs) KEEP=1; shift ;;
        --checksums) CHECKSUMS=1; shift ;;
        --compare) CHECKSUMS=1 OTHER=$2; shift 2 ;;
        -h | --help) usage ;;
        -*) usage ;;
        *) DP=$1; shift ;;
    esac
done
[[ -n $DP && -x $DP ]] || usage
[[ $ROWS == all ]] && ROWS=$ALL_ROWS
if [[ -n $OTHER ]]; then
    [[ -x $OTHER ]] || usage
    OTHER=$(cd "$(dirname "$OTHER")" && pwd)/$(basename "$OTHER")
fi
[[ -x /usr/bin/time ]] || { echo "bench: /usr/bin/time is missing (Debian package 'time')" >&2; exit 2; }
DP=$(cd "$(dirname "$DP")" && pwd)/$(basename "$DP")
BENCH_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BSDTAR=""
((USE_BSDTAR)) && BSDTAR=$(command -v bsdtar || true)
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)
# The floor program (bench/floor.c), built into the work directory with the
# system's C compiler when it is missing or older than its source.
FLOOR=""
if ((USE_FLOOR && !CHECKSUMS)); then
    CC=${CC:-cc}
    if [[ ! -x $DIR/floor || $BENCH_SRC/floor.c -nt $DIR/floor ]]; then
        if command -v "$CC" >/dev/null; then
            "$CC" -O2 -pthread -o "$DIR/floor" "$BENCH_SRC/floor.c" ||
                { echo "bench: cannot build the floor program" >&2; exit 1; }
        else
            echo "bench: no C compiler ($CC): no floor rows" >&2
        fi
    fi
    [[ -x $DIR/floor ]] && FLOOR=$DIR/floor
fi
# Fixed dates make the image the same from run to run, so that its checksum
# can be compared between builds.
export SOURCE_DATE_EPOCH=1700000000
IS_ROOT=0
[[ $(id -u) == 0 ]] && IS_ROOT=1

want_row() { [[ ",$ROWS," == *",$1,"* ]]; }

# make_large COUNT TREE: COUNT files of LARGE_MIB MiB of random data.
make_large() {
    local count=$1 tree=$2 i
    mkdir -p "$tree"
    for ((i = 0; i < count; i++)); do
        head -c "$((LARGE_MIB * 1048576))" /dev/urandom >"$tree/large_$i.bin"
    done
}

# make_small COUNT TREE: COUNT files of SMALL_MIN..SMALL_MAX KiB of random
# data, PER_DIR to a directory; the sizes are the same from run to run and
# the names are distinct in 8.3 form, so no file needs renaming.
make_small() {
    perl -e '
        my ($tree, $count, $min, $max, $per_dir) = @ARGV;
        srand(12345);
        open(my $rand, "<:raw", "/dev/urandom") or die "urandom: $!";
        mkdir $tree;
        for my $i (0 .. $count - 1) {
            my $dir = sprintf("%s/d%04d", $tree, int($i / $per_dir));
            mkdir $dir if $i % $per_dir == 0;
            my $size = $min * 1024 + int(rand(($max - $min) * 1024 + 1));
            read($rand, my $data, $size) == $size or die "short read";
            open(my $out, ">:raw", sprintf("%s/f%07d.dat", $dir, $i)) or die "$dir: $!";
            print $out $data;
            close $out;
        }' "$2" "$1" "$SMALL_MIN" "$SMALL_MAX" "$PER_DIR"
}

# make_deep TREE: DEEP_FILES files of 0-2 KiB whose names are 100-200 bytes
# of two-byte UTF-8 characters, spread over chains of DEEP_LEVELS directories
# (also long UTF-8 names), about eight files to a directory.
make_deep() {
    perl -e '
        my ($tree, $count, $levels) = @ARGV;
        srand(54321);
        my @letters = map { chr($_) } (0x3b1 .. 0x3c9, 0xe0 .. 0xff);
        sub long_name {
            my ($tag) = @_;
            my $chars = 50 + int(rand(50)) - length($tag);
            my $name = join("", map { $letters[int(rand(@letters))] } 1 .. $chars);
            utf8::encode($name);
            return $name . $tag;
        }
        open(my $rand, "<:raw", "/dev/urandom") or die "urandom: $!";
        mkdir $tree;
        my $per_dir = 8;
        my $chains = int(($count + $per_dir * $levels - 1) / ($per_dir * $levels));
        my $made = 0;
        for my $c (0 .. $chains - 1) {
            my $dir = $tree;
            for my $l (1 .. $levels) {
                $dir .= "/" . long_name(sprintf("d%d_%d", $c, $l));
                mkdir $dir or die "$dir: $!";
                for my $f (1 .. $per_dir) {
                    last if $made >= $count;
                    my $size = int(rand(2049));
                    read($rand, my $data, $size) == $size or die "short read";
                    my $path = $dir . "/" . long_name(sprintf("f%d.txt", $made));
                    open(my $out, ">:raw", $path) or die "$path: $!";
                    print $out $data;
                    close $out;
                    ++$made;
                }
            }
        }' "$1" "$DEEP_FILES" "$DEEP_LEVELS"
}

# make_merge TREE: MERGE_FILES files of 0-2 KiB in one directory, with names
# distinct in 8.3 form; the merge row appends this tree as a new session
# onto an image of itself, so that every name meets its old entry.
make_merge() {
    perl -e '
        my ($tree, $count) = @ARGV;
        srand(24680);
        open(my $rand, "<:raw", "/dev/urandom") or die "urandom: $!";
        mkdir $tree;
        mkdir "$tree/one";
        for my $i (0 .. $count - 1) {
            my $size = int(rand(2049));
            read($rand, my $data, $size) == $size or die "short read";
            open(my $out, ">:raw", sprintf("%s/one/m%07d.dat", $tree, $i)) or die "$tree: $!";
            print $out $data;
            close $out;
        }' "$1" "$MERGE_FILES"
}

# ensure_tree NAME PARAMS MAKER ARGS...: (re)builds a tree when its
# parameters changed, and lists its files in sorted order.
ensure_tree() {
    local name=$1 params=$2 tree=$DIR/$1
    shift 2
    if [[ ! -f $tree.params || $(cat "$tree.params") != "$params" ]]; then
        echo "bench: building $name tree ($params)" >&2
        rm -rf "$tree" "$tree.params" "$tree.list"
        "$@" "$tree"
        echo "$params" >"$tree.params"
    fi
    if [[ ! -f $tree.list ]]; then
        (cd "$DIR" && find "$name" -type f -print0 | LC_ALL=C sort -z) >"$tree.list"
    fi
}

now() { date +%s.%N; }

calc() { awk "BEGIN { print $1 }"; }

median() { LC_ALL=C sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# settle COLD: flushes the outputs of the last run and, for a cold row,
# drops the page cache so that the next command reads from the disk.
settle() {
    sync
    if (($1)); then echo 3 >/proc/sys/vm/drop_caches; fi
}

# timed OUT CMD...: runs CMD under /usr/bin/time, prints "seconds rss_kib";
# a failed command ends the bench, unless SOFT is set: then it prints "fail".
SOFT=0
timed() {
    local out=$1 t0 t1
    shift
    t0=$(now)
    if ! /usr/bin/time -v -o "$DIR/time.txt" "$@" >"$out" 2>"$DIR/cmd.err"; then
        if ((SOFT)); then echo "fail fail"; return; fi
        echo "bench: '$*' failed; see $DIR/cmd.err" >&2
        exit 1
    fi
    t1=$(now)
    echo "$(calc "$t1 - $t0") $(awk -F': ' '/Maximum resident set size/ { print $2 }' "$DIR/time.txt")"
}

# The figures of the last bench_row, for rows that refer to another row,
# and its floor line (printed after the row's own line).
LAST_DP_S=0 FLOOR_LINE=""

# bench_row ROW TREE COLD DP_OPTIONS [PEER]: a warm-up round and PAIRS timed
# rounds of cat, discpress and (unless PEER is 0) bsdtar on TREE; prints one
# line of medians.
bench_row() {
    local row=$1 name=$2 cold=$3 dp_opts=$4 tree=$DIR/$2 files dirs bytes i r
    local BSDTAR=$BSDTAR
    [[ ${5:-1} == 0 ]] && BSDTAR=""
    local -a cat_t=() dp_t=() bt_t=() dp_ratio=() bt_ratio=() rss=() fl_t=() fl_ratio=() fl_rss=()
    local bt_fail=0
    files=$(tr -cd '\0' <"$tree.list" | wc -c)
    dirs=$(find "$tree" -type d | wc -l)
    bytes=$(cd "$DIR" && xargs -0 -a "$tree.list" stat -c %s | awk '{ n += $1 } END { printf "%.0f", n }')
    local -a dp_cmd=("$DP" -quiet $dp_opts -o "$DIR/image.iso" "$tree")
    for ((i = 0; i <= PAIRS; i++)); do
        rm -f "$DIR/cat.out" "$DIR/image.iso" "$DIR/bsdtar.iso"
        settle "$cold"
        r=$(cd "$DIR" && timed "$DIR/cat.out" sh -c 'find "$1" -type f -print0 | xargs -0 cat' sh "$name")
        local cat_s=${r% *}
        rm -f "$DIR/cat.out"
        settle "$cold"
        r=$(timed /dev/null "${dp_cmd[@]}")
        local dp_s=${r% *} dp_rss=${r#* }
        ((i == PAIRS)) && sha256sum "$DIR/image.iso" | awk -v row="$row" '{ print "bench: " row " image sha256 " $1 }' >&2
        rm -f "$DIR/image.iso"
        local bt_s=0
        if [[ -n $BSDTAR ]]; then
            settle "$cold"
            r=$(SOFT=1 timed /dev/null "$BSDTAR" --format iso9660 -cf "$DIR/bsdtar.iso" -C "$tree" .)
            bt_s=${r% *}
            [[ $bt_s == fail ]] && bt_fail=1 && bt_s=0
            rm -f "$DIR/bsdtar.iso"
        fi
        local fl_s=0
        if [[ -n $FLOOR ]]; then
            settle "$cold"
            r=$(cd "$DIR" && timed /dev/null "$FLOOR" "$tree.list" "$DIR/floor.out")
            fl_s=${r% *}
            ((i > 0)) && fl_rss+=("${r#* }")
            rm -f "$DIR/floor.out"
        fi
        ((i == 0)) && continue # warm-up round
        cat_t+=("$cat_s") dp_t+=("$dp_s") rss+=("$dp_rss")
        dp_ratio+=("$(calc "$dp_s / $cat_s")")
        bt_t+=("$bt_s") bt_ratio+=("$(calc "$bt_s / $cat_s")")
        fl_t+=("$fl_s") fl_ratio+=("$(calc "$fl_s / $cat_s")")
        printf 'bench: %s pair %d: cat %.3f s, discpress %.3f s, bsdtar %.3f s, floor %.3f s, peak RSS %s KiB\n' \
            "$row" "$i" "$cat_s" "$dp_s" "$bt_s" "$fl_s" "$dp_rss" >&2
    done
    local max_rss dp_med per_file per_object bt_col
    max_rss=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1)
    dp_med=$(printf '%s\n' "${dp_t[@]}" | median)
    per_file=$(calc "$max_rss * 1024 / $files")
    per_object=$(calc "$max_rss * 1024 / ($files + $dirs)")
    bt_col=-
    [[ -n $BSDTAR ]] && bt_col=$(printf '%.3f' "$(printf '%s\n' "${bt_ratio[@]}" | median)")
    ((bt_fail)) && bt_col=failed
    printf '%-18s %8d %12d %9.3f %9.3f %7.3f %9s %10d %9.0f %9.0f' "$row" "$files" "$bytes" \
        "$(printf '%s\n' "${cat_t[@]}" | median)" "$dp_med" \
        "$(printf '%s\n' "${dp_ratio[@]}" | median)" "$bt_col" "$max_rss" "$per_file" "$per_object"
    LAST_DP_S=$dp_med FLOOR_LINE=""
    if [[ -n $FLOOR ]]; then
        local fl_max
        fl_max=$(printf '%s\n' "${fl_rss[@]}" | sort -n | tail -n 1)
        FLOOR_LINE=$(printf '%-18s %8d %12d %9.3f %9.3f %7.3f %9s %10d %9.0f %9.0f' "$row/floor" \
            "$files" "$bytes" "$(printf '%s\n' "${cat_t[@]}" | median)" \
            "$(printf '%s\n' "${fl_t[@]}" | median)" "$(printf '%s\n' "${fl_ratio[@]}" | median)" - \
            "$fl_max" "$(calc "$fl_max * 1024 / $files")" "$(calc "$fl_max * 1024 / ($files + $dirs)")")
    fi
}

# floor_line: the floor's line of the last bench_row, when it was timed.
floor_line() {
    [[ -n $FLOOR_LINE ]] && printf '%s floor: the same data copied by the kernel, 16 readers ahead\n' "$FLOOR_LINE"
    return 0
}

# checksum_row ROW TREE COLD DP_OPTIONS: builds the row's image once and
# prints its SHA-256; with --compare, builds it with the other binary as
# well, under the same output name, and compares images and messages.
DIFFERENT=0
checksum_row() {
    local row=$1 tree=$DIR/$2 dp_opts=$4 sum other_sum verdict=""
    rm -f "$DIR/image.iso"
    "$DP" -quiet $dp_opts -o "$DIR/image.iso" "$tree" 2>"$DIR/cmd.err" >/dev/null ||
        { echo "bench: discpress failed on the $row tree; see $DIR/cmd.err" >&2; exit 1; }
    sum=$(sha256sum "$DIR/image.iso" | awk '{ print $1 }')
    if [[ -n $OTHER ]]; then
        mv "$DIR/cmd.err" "$DIR/cmd.err.new"
        rm -f "$DIR/image.iso"
        "$OTHER" -quiet $dp_opts -o "$DIR/image.iso" "$tree" 2>"$DIR/cmd.err" >/dev/null ||
            { echo "bench: $OTHER failed on the $row tree; see $DIR/cmd.err" >&2; exit 1; }
        other_sum=$(sha256sum "$DIR/image.iso" | awk '{ print $1 }')
        if [[ $sum == "$other_sum" ]] && cmp -s "$DIR/cmd.err" "$DIR/cmd.err.new"; then
            verdict=" same"
        else
            verdict=" DIFFERENT (other: $other_sum)"
            DIFFERENT=1
        fi
        rm -f "$DIR/cmd.err.new"
    fi
    rm -f "$DIR/image.iso"
    printf '%-12s %s%s\n' "$row" "$sum" "$verdict"
}

# run_row ROW TREE COLD DP_OPTIONS PEER NOTE: times the row (or, with
# --checksums, prints its image's checksum) and ends its line with NOTE.
run_row() {
    if ((CHECKSUMS)); then
        checksum_row "$1" "$2" "$3" "$4"
    else
        bench_row "$1" "$2" "$3" "$4" "$5"
        printf '%s\n' "$6"
        floor_line
    fi
}

# merge_options: builds the merge tree's first session (with the binary
# under test) and gives the options that append the tree onto it.
merge_options() {
    local s1=$DIR/merge-session1.iso
    "$DP" -quiet -R -J -o "$s1" "$DIR/$merge_tree" 2>/dev/null ||
        { echo "bench: the first session of the merge tree failed" >&2; exit 1; }
    echo "-R -J -M $s1 -C 0,$(($(stat -c %s "$s1") / 2048))"
}

large_cold_tree=large-${LARGE_FILES}x$LARGE_MIB
large_cache_tree=large-${CACHE_LARGE_FILES}x$LARGE_MIB
small_tree=small-$SMALL_FILES
million_tree=small-$MILLION_FILES
quarter_tree=small-$QUARTER_FILES
merge_tree=merge-$MERGE_FILES
deep_tree=deep-$DEEP_FILES-$DEEP_LEVELS
small_params="files=$SMALL_FILES kib=$SMALL_MIN-$SMALL_MAX per_dir=$PER_DIR"
million_params="files=$MILLION_FILES kib=$SMALL_MIN-$SMALL_MAX per_dir=$PER_DIR"
quarter_params="files=$QUARTER_FILES kib=$SMALL_MIN-$SMALL_MAX per_dir=$PER_DIR"

if ((!IS_ROOT)) && { want_row large-cold || want_row small-cold; }; then
    echo "bench: cold rows skipped: dropping the page cache needs root" >&2
fi
want_row large-cold && ((IS_ROOT)) && ensure_tree "$large_cold_tree" "mib=$LARGE_MIB" make_large "$LARGE_FILES"
want_row large-cache && ensure_tree "$large_cache_tree" "mib=$LARGE_MIB" make_large "$CACHE_LARGE_FILES"
{ { want_row small-cold && ((IS_ROOT)); } || want_row small-cache || want_row million ||
    want_row quarter; } && ensure_tree "$small_tree" "$small_params" make_small "$SMALL_FILES"
want_row million && ensure_tree "$million_tree" "$million_params" make_small "$MILLION_FILES"
want_row quarter && ensure_tree "$quarter_tree" "$quarter_params" make_small "$QUARTER_FILES"
want_row deep && ensure_tree "$deep_tree" "levels=$DEEP_LEVELS" make_deep
want_row merge && ensure_tree "$merge_tree" "files=$MERGE_FILES" make_merge

if ((CHECKSUMS)); then
    echo "image SHA-256 of $DP${OTHER:+, compared with $OTHER}"
else
    echo "discpress options: -R -J (deep: -R -J -joliet-long); $PAIRS pairs, median"
    [[ -n $BSDTAR ]] || echo "bsdtar not installed (or --no-bsdtar): no peer figure"
    printf '%-18s %8s %12s %9s %9s %7s %9s %10s %9s %9s %s\n' row files bytes cat_s dp_s ratio \
        bsdtar/cat peak_kib B/file B/object note
fi
want_row large-cold && ((IS_ROOT)) && run_row large-cold "$large_cold_tree" 1 "-R -J" 1 " cold"
want_row small-cold && ((IS_ROOT)) && run_row small-cold "$small_tree" 1 "-R -J" 1 " cold"
want_row large-cache && run_row large-cache "$large_cache_tree" 0 "-R -J" 1 " in cache"
small_s=""
if want_row small-cache || want_row million || want_row quarter; then
    run_row small-cache "$small_tree" 0 "-R -J" 1 " in cache"
    small_s=$LAST_DP_S
fi
want_row deep && run_row deep "$deep_tree" 0 "-R -J -joliet-long" 1 " in cache"
if want_row merge; then
    merge_opts=$(merge_options)
    if ((CHECKSUMS)); then run_row merge "$merge_tree" 0 "$merge_opts" 0 ""; else
        # The same tree built as one session, for the note: a warm-up run,
        # then the median of three.
        plain_s=$( (timed /dev/null "$DP" -quiet -R -J -o "$DIR/image.iso" "$DIR/$merge_tree" >/dev/null
            for ((i = 0; i < 3; i++)); do
                r=$(timed /dev/null "$DP" -quiet -R -J -o "$DIR/image.iso" "$DIR/$merge_tree")
                echo "${r% *}"
            done) | median)
        bench_row merge "$merge_tree" 0 "$merge_opts" 0
        printf ' in cache, -M onto a session of the same tree; %.2f x its plain build\n' \
            "$(calc "$LAST_DP_S / $plain_s")"
        floor_line
    fi
fi
growth_note() {
    ((CHECKSUMS)) || printf ' in cache; discpress time %.2f x the small row (%d files)' \
        "$(calc "$LAST_DP_S / $small_s")" "$SMALL_FILES"
}
# The growth rows: the note is computed after the row has run.
if want_row quarter; then
    if ((CHECKSUMS)); then run_row quarter "$quarter_tree" 0 "-R -J" 1 ""; else
        bench_row quarter "$quarter_tree" 0 "-R -J" 1
        echo "$(growth_note)"
        floor_line
    fi
fi
if want_row million; then
    if ((CHECKSUMS)); then run_row million "$million_tree" 0 "-R -J" 1 ""; else
        bench_row million "$million_tree" 0 "-R -J" 1
        echo "$(growth_note)"
        floor_line
    fi
fi
if ((!KEEP)); then
    rm -f "$DIR/cat.out" "$DIR/image.iso" "$DIR/bsdtar.iso" "$DIR/merge-session1.iso" "$DIR/floor.out"
fi
exit "$DIFFERENT"
