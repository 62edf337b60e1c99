#!/usr/bin/env bash
# Bash completion: the completion files the build generates are loaded into
# a bash with bash-completion's helpers, and a table of command lines is
# completed as at a <TAB>: option names, file names after the options that
# read files, directories for path specifications, character-set names after
# the charset options, platform names after -eltorito-platform. Then the
# offered words are checked against the program itself: the options are
# exactly those of -help, the character sets exactly those the program knows
# at run time, and every platform name is one that -eltorito-platform takes.
# The completion files come from the environment CTest sets; run by hand,
# they are looked for beside the program.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

BUILD=$(dirname "$DP")
COMPLETION=${DISCPRESS_COMPLETION:-$BUILD/completion/discpress}
DUMP_COMPLETION=${DISCPRESS_DUMP_COMPLETION:-$BUILD/completion/discpress-dump}
BASH_COMPLETION=${BASH_COMPLETION_SCRIPT:-/usr/share/bash-completion/bash_completion}
export HOME=$WORK/nohome DISCPRESSRC=
cd "$WORK" || exit 1

if [[ ! -f $COMPLETION || ! -f $DUMP_COMPLETION ]]; then
    fail "no completion files at $COMPLETION and $DUMP_COMPLETION"
    e2e_finish
fi
if [[ ! -r $BASH_COMPLETION ]]; then
    skip_test "bash-completion's $BASH_COMPLETION missing"
fi

# The tree the file names are completed in.
mkdir -p nohome tree && cd tree || exit 1
mkdir -p src/docs src/data
touch boot.img boot.cat sort.rules src/README notes.txt mapping.txt "two words"
cd "$WORK" || exit 1

# complete_line COMMAND WORD...: the words bash offers for the last WORD
# (the word under the cursor, possibly empty), one a line, sorted. The
# completion function is called as bash calls it for a <TAB> at the end of
# the line.
complete_line() {
    (cd tree && bash --norc --noprofile -c '
        source "$1" || exit 3
        source "$2" || exit 3
        source "$3" || exit 3
        shift 3
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        function=$(complete -p "$1" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        [[ -n $function ]] || exit 4
        "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort
        exit 0' completion-test "$BASH_COMPLETION" "$COMPLETION" "$DUMP_COMPLETION" "$@")
}

# words WORD...: the expected answer in the form complete_line prints.
words() {
    (($#)) && printf '%s\n' "$@" | LC_ALL=C sort
}

begin_case "a table of command lines"
# name|expected words, blank-separated (none for none)|the line, tab-separated
while IFS='|' read -r name expected line; do
    [[ -z $name || $name == \#* ]] && continue
    IFS=$'\t' read -r -a argv <<<"$line"
    # A line that ends in a tab completes an empty word.
    [[ $line == *$'\t' ]] && argv+=("")
    read -r -a want <<<"$expected"
    got=$(complete_line "${argv[@]}")
    status=$?
    assert_eq "$name: status" 0 "$status"
    assert_eq "$name" "$(words "${want[@]}")" "$got"
done <<'EOF'
option prefix|-input-charset|discpress	-input-char
output charset option|-output-charset|discpress	-output-char
HFS charset options|-input-hfs-charset|discpress	-input-hfs-cha
several options|-hfs -hfs-bless -hfs-creator -hfs-parms -hfs-type -hfs-unlock -hfs-volid|discpress	-hfs
two-dash options|--osx-double --osx-hfs|discpress	--osx
platform option|-eltorito-platform|discpress	-eltorito-pl
charset after -input-charset|koi8-r koi8-u|discpress	-o	x.iso	-input-charset	koi8
charset after --input-charset|koi8-r koi8-u|discpress	--input-charset	koi8
charset after -output-charset|iso8859-1 iso8859-14 iso8859-15|discpress	-output-charset	iso8859-1
charset after -jcharset|cp437|discpress	-jcharset	cp43
charset after -input-hfs-charset|cp10000 cp10006 cp10007|discpress	-input-hfs-charset	cp1000
charset after -output-hfs-charset|cp10029|discpress	-output-hfs-charset	cp1002
mapping file as a charset|./mapping.txt|discpress	-input-charset	./map
platforms|efi mac ppc x86|discpress	-eltorito-platform	
platform prefix|efi|discpress	-eltorito-platform	e
files after -o|boot.cat boot.img|discpress	-o	boot
files after -output|notes.txt|discpress	-output	no
files after -b|boot.cat boot.img|discpress	-R	-b	bo
files after -c|boot.cat|discpress	-c	boot.c
files after -sort|sort.rules|discpress	-sort	so
files and directories after -o|src|discpress	-o	sr
files inside a directory|src/README src/data src/docs|discpress	-o	src/
directories after -hfs-bless|src|discpress	-hfs-bless	s
only directories after -hfs-bless|src/data src/docs|discpress	-hfs-bless	src/
path specification|src|discpress	-o	x.iso	s
path specification: no files|src|discpress	-R	-J	-o	x.iso	
path specification in a directory|src/data src/docs|discpress	-o	x.iso	src/
nothing after -V||discpress	-V	
nothing after -volset-size||discpress	-volset-size	
dump options|--list|discpress-dump	--li
dump: every option|--boot --help --hfs --iso --joliet --list --no-times --udf --version|discpress-dump	--
dump: the image|boot.cat boot.img|discpress-dump	--iso	boot
EOF
assert_eq "a name with a blank" "two words" "$(complete_line discpress -o tw)"

begin_case "every option of -help is offered, and nothing else"
"$DP" -help >/dev/null 2>help.txt
grep -E '^  -' help.txt | grep -oE '(^  |, )--?[A-Za-z][A-Za-z0-9_-]*' | sed -E 's/^(  |, )//' |
    LC_ALL=C sort -u >help_names.txt
complete_line discpress - | LC_ALL=C sort -u >offered.txt
(($(wc -l <help_names.txt) > 100)) && pass_check || fail "-help lists only $(wc -l <help_names.txt) options"
assert_same_text "options offered after -" help_names.txt offered.txt

begin_case "the character sets are those the program knows"
mkdir -p empty
"$DP" -input-charset no-such-set -o /dev/null empty >/dev/null 2>charsets.err
sed -n '/^Known charsets are:$/,$p' charsets.err | tail -n +2 | LC_ALL=C sort >known.txt
(($(wc -l <known.txt) > 10)) && pass_check || fail "the program named no charsets: $(cat charsets.err)"
for option in -input-charset -output-charset -jcharset -input-hfs-charset -output-hfs-charset; do
    complete_line discpress "$option" "" >"offered$option.txt"
    assert_same_text "charsets offered after $option" known.txt "offered$option.txt"
done

begin_case "every platform offered is one the program takes"
"$DP" -eltorito-platform no-such-platform -help >/dev/null 2>&1
assert_eq "an unknown platform is refused" 1 "$?"
complete_line discpress -eltorito-platform "" >platforms.txt
(($(wc -l <platforms.txt) >= 4)) && pass_check || fail "only $(wc -l <platforms.txt) platforms"
while read -r platform; do
    "$DP" -eltorito-platform "$platform" -help >/dev/null 2>&1
    assert_eq "-eltorito-platform $platform is taken" 0 "$?"
done <platforms.txt

begin_case "bash loads the completion by the command's name"
# bash-completion finds a command's completion in the completions directory
# of its search path when the command is first completed; an interactive
# bash, as a user has it, with the build's directory first in that path.
mkdir -p data/bash-completion/completions
cp "$COMPLETION" data/bash-completion/completions/discpress
printf '%s\n' '_completion_loader discpress' 'complete -p discpress' >probe.sh
XDG_DATA_DIRS=$WORK/data BASH_COMPLETION_USER_DIR=$WORK/nouser \
    bash --norc --noprofile -i -c "source '$BASH_COMPLETION'; source probe.sh" >loaded.txt 2>loaded.err
assert_contains "discpress's completion loaded by name" loaded.txt "complete -F _discpress discpress"

e2e_finish
