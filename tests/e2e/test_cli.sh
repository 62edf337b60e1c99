#!/usr/bin/env bash
# The command line as a user meets it: version, help, usage errors, option
# checks, -log-file and -quiet, with their exact texts, streams and statuses.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

mkdir -p "$WORK/tree"
IMG=$WORK/cli.iso
USAGE="Usage: discpress [options] file..."

# tag | arguments (@TREE and @IMG are replaced) | status | text on stdout |
# text on stderr ("-" for nothing at all, "*" for anything)
CASES='
version|-version|0|discpress 2.01r24+UTF-8 (i686-pc-linux-gnu)|-
help|-help|0|-|Usage: discpress [options] file...
unknown_option|-no-such-option @TREE|1|-|Usage: discpress [options] file...
no_arguments||1|-|Missing pathspec.
ambiguous_abbreviation|-app X @TREE|1|-|Usage: discpress [options] file...
bad_iso_level|-iso-level 5 @TREE|255|-|Illegal iso9660 Level 5, use 1..3 or 4.
volume_id_33|-V 123456789012345678901234567890123 @TREE|255|-|Volume ID string too long
quiet_run|-quiet -o @IMG @TREE|0|-|-
default_run|-o @IMG @TREE|0|-|174 extents written (0 Mb)
session_origin_past_32_bits|-C 0,4294967396 -o @IMG @TREE|255|-|Malformed burnkit parameters
negative_session_origin|-C 0,-5 -o @IMG @TREE|255|-|Malformed burnkit parameters
session_past_last_sector|-C 0,4294967200 -o @IMG @TREE|255|-|Malformed burnkit parameters
size_past_last_sector|-print-size -C 0,4294967200 @TREE|255|-|Malformed burnkit parameters
session_origin_not_a_number|-C 0,abc -o @IMG @TREE|255|-|Malformed burnkit parameters
session_origin_with_exponent|-C 0,1e9 -o @IMG @TREE|255|-|Malformed burnkit parameters
session_start_not_a_number|-C x,0 -o @IMG @TREE|255|-|Malformed burnkit parameters
session_just_fits|-quiet -C 0,4294967000 -o @IMG @TREE|0|-|-C specified without -M
'

while IFS='|' read -r tag args status out err; do
    [[ -z $tag ]] && continue
    begin_case "$tag"
    args=${args//@TREE/$WORK/tree}
    args=${args//@IMG/$IMG}
    read -r -a argv <<<"$args"
    run_dp "$tag" "${argv[@]}"
    assert_status "discpress $args" "$status"
    case $out in
        -) assert_empty_file "stdout" "$DP_OUT" ;;
        *) assert_eq "first line of stdout" "$out" "$(head -n 1 "$DP_OUT")" ;;
    esac
    case $err in
        -) assert_empty_file "stderr" "$DP_ERR" ;;
        \*) ;;
        *) assert_contains "stderr" "$DP_ERR" "$err" ;;
    esac
done <<<"$CASES"

begin_case "version notice"
run_dp version_notice -version
# The version line, a notice of five lines and one empty line.
assert_eq "lines on stdout" 7 "$(wc -l <"$DP_OUT")"
assert_eq "last line" "" "$(tail -n 1 "$DP_OUT")"
assert_eq "non-empty notice lines" 5 "$(sed -n 2,6p "$DP_OUT" | grep -c .)"

begin_case "usage text"
run_dp usage -no-such-option "$WORK/tree"
printf '%s\n\n%s\n%s\n' "$USAGE" "Use discpress -help" "to get a list of valid options." >"$WORK/usage"
tail -n 4 "$DP_ERR" >"$WORK/usage_tail"
assert_same_text "the last lines of the usage text" "$WORK/usage" "$WORK/usage_tail"

begin_case "help layout"
run_dp help -help
assert_eq "first line" "$USAGE" "$(head -n 1 "$DP_ERR")"
assert_contains "options heading" "$DP_ERR" "Options:"
# Help texts start at column 31; a long left part gets a line of its own.
assert_contains "-appid block" "$DP_ERR" "  -A ID, -appid ID            Set Application ID"
assert_contains "--cap block" "$DP_ERR" "  --cap                       Look for AUFS CAP Macintosh files"
# A left part of 30 columns or more ends its line; the text follows on the
# next line after 30 blanks.
awk -v want="$(printf '%30sInhibit splitting symlink components' '')" '
    prev == "  -no-split-symlink-components" && $0 == want { found = 1 } { prev = $0 }
    END { exit !found }' "$DP_ERR" || fail "-no-split-symlink-components block is not two lines"
# Every one of the 157 help texts starts at column 31.
awk 'seen && /^  -/ && !(substr($0, 30, 1) == " " && substr($0, 31, 1) ~ /[^ ]/) {
         left = $0; next }
     seen && left != "" { if (substr($0, 1, 31) !~ /^ *[^ ]$/ || length($0) < 31) print "no text after: " left; else texts++; left = ""; next }
     seen && /^  -/ { texts++; next }
     seen { print "stray line: " $0 }
     /^Options:$/ { seen = 1 }
     END { if (texts != 157) print "help texts: " texts " instead of 157" }' "$DP_ERR" >"$WORK/help_faults"
assert_empty_file "help layout faults" "$WORK/help_faults"

begin_case "-log-file"
LOG=$WORK/messages.log
run_dp log -log-file "$LOG" -o "$IMG" "$WORK/tree"
assert_status "run with -log-file" 0
assert_eq "stderr holds only the redirection notice" "re-directing all messages to $LOG" "$(cat "$DP_ERR")"
assert_exists "log file" "$LOG" && assert_contains "statistics in the log" "$LOG" "174 extents written (0 Mb)"
# A failure after the redirection is reported in the log, not on the terminal.
run_dp log_fail -log-file "$LOG" -o "$WORK" "$WORK/tree"
[[ $DP_STATUS != 0 ]] || fail "an unwritable image with -log-file reported success"
assert_eq "stderr of a failing run with -log-file" "re-directing all messages to $LOG" "$(cat "$DP_ERR")"
assert_contains "the failure is in the log" "$LOG" "Unable to open disc image file"
# A log that cannot be written stops the run abnormally (SIGABRT), however
# far it got; a run that writes no message to it loses nothing.
if [[ -w /dev/full ]]; then
    run_dp log_full -log-file /dev/full -o "$IMG" "$WORK/tree"
    assert_status "a message that cannot be written to the log" 134
    assert_eq "stderr holds only the redirection notice" "re-directing all messages to /dev/full" "$(cat "$DP_ERR")"
    run_dp log_full_quiet -quiet -log-file /dev/full -o "$IMG" "$WORK/tree"
    assert_status "-quiet with a full log" 0
else
    echo "SKIP: /dev/full is not writable"
fi

e2e_finish
