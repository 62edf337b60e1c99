#!/usr/bin/env bash
# The manual pages and the install: an install into a fresh prefix gives the
# program, the dump tool (as discpress-dump), both pages and both bash
# completion files; the program's page names in its OPTIONS section every
# option that -help lists, the dump tool's every option of its --help;
# groff formats both pages without a single warning, and man renders them,
# the program's with its own version in the footer, the dump tool's with
# the package version that its --version shows.
# The build directory, the pages and the cmake program come from the
# environment CTest sets; run by hand, they are guessed from the program.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

BUILD=${DISCPRESS_BUILD_DIR:-$(dirname "$DP")}
PAGE=${DISCPRESS_MANPAGE:-$BUILD/discpress.1}
DUMP_PAGE=${DISCPRESS_DUMP_MANPAGE:-$BUILD/discpress-dump.1}
CMAKE=${DISCPRESS_CMAKE:-cmake}
cd "$WORK" || exit 1

begin_case "cmake --install into a fresh prefix"
if "$CMAKE" --install "$BUILD" --prefix "$WORK/prefix" >install.log 2>&1; then
    pass_check
    if [[ -x prefix/bin/discpress ]]; then
        pass_check
        assert_eq "installed program's -version" "$("$DP" -version)" \
            "$(prefix/bin/discpress -version 2>&1)"
    else
        fail "no prefix/bin/discpress after the install: $(cat install.log)"
    fi
    if [[ -f prefix/share/man/man1/discpress.1 ]]; then
        assert_same_bytes "installed page" "$PAGE" prefix/share/man/man1/discpress.1
    else
        fail "no prefix/share/man/man1/discpress.1 after the install: $(cat install.log)"
    fi
    if [[ -x prefix/bin/discpress-dump ]]; then
        pass_check
        assert_eq "installed dump tool's --version" "discpress-dump $("$BUILD/dpdump" --version |
            sed 's/^[^ ]* //')" "$(prefix/bin/discpress-dump --version 2>&1)"
    else
        fail "no prefix/bin/discpress-dump after the install: $(cat install.log)"
    fi
    [[ -e prefix/bin/dpdump ]] && fail "the dump tool is also installed under its build name"
    for installed in share/man/man1/discpress-dump.1:$DUMP_PAGE \
        share/bash-completion/completions/discpress:$BUILD/completion/discpress \
        share/bash-completion/completions/discpress-dump:$BUILD/completion/discpress-dump; do
        if [[ -f prefix/${installed%%:*} ]]; then
            assert_same_bytes "installed ${installed%%:*}" "${installed#*:}" "prefix/${installed%%:*}"
        else
            fail "no prefix/${installed%%:*} after the install: $(cat install.log)"
        fi
    done
else
    fail "cmake --install failed: $(cat install.log)"
fi

begin_case "the pages are complete"
for page in "$PAGE" "$DUMP_PAGE"; do
    if [[ -f $page ]]; then
        pass_check
        if grep -n '@[A-Z_]*@' "$page" >marks.txt; then
            fail "template marks left in $page: $(cat marks.txt)"
        else
            pass_check
        fi
    else
        fail "no page at $page"
    fi
done

if ! have groff || ! have man; then
    ((FAILURES > 0)) && e2e_finish
    skip_test "groff or man missing"
fi

begin_case "groff formats the page without warnings"
for page in "$PAGE" "$DUMP_PAGE"; do
    for package in man mandoc; do
        groff -ww -z -"$package" "$page" >groff.out 2>groff.err
        groff_status=$?
        assert_eq "groff -ww -z -$package $page status" 0 "$groff_status"
        assert_eq "groff -ww -z -$package $page warnings" "" "$(cat groff.out groff.err)"
    done
done

begin_case "every option of -help is in the OPTIONS section"
"$DP" -help >/dev/null 2>help.txt
# Each option line of -help starts with two blanks and its forms, which are
# separated by ", "; the help text follows from column 30.
grep -E '^  -' help.txt >option_lines.txt
grep -oE '(^  |, )--?[A-Za-z][A-Za-z0-9-]*' option_lines.txt | sed -E 's/^(  |, )//' |
    sort -u >names.txt
lines=$(wc -l <option_lines.txt)
names=$(wc -l <names.txt)
((lines > 0 && names >= lines)) && pass_check ||
    fail "-help gave $lines option lines but $names option names"
# Plain text, wide lines and no hyphenation, so that every name stays whole.
groff -man -Tascii -rLL=250n -rHY=0 -P-cbou "$PAGE" 2>/dev/null |
    sed -n '/^OPTIONS$/,/^EXAMPLES$/p' >options.txt
missing=""
while read -r name; do
    grep -qE -- "(^|[^A-Za-z0-9-])${name}([^A-Za-z0-9-]|$)" options.txt || missing+=" $name"
done <names.txt
assert_eq "options missing from the page" "" "$missing"

begin_case "man renders the page"
MANPAGER=cat MANWIDTH=80 MAN_DISABLE_SECCOMP=1 man -l "$PAGE" >rendered.txt 2>man.err
assert_eq "man -l status" 0 "$?"
assert_eq "man -l messages" "" "$(cat man.err)"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS EXAMPLES ENVIRONMENT "EXIT STATUS" FILES NOTES \
    "SEE ALSO"; do
    grep -qx "$section" rendered.txt && pass_check || fail "section $section not rendered"
done
# The footer names the version that -version prints.
version=$("$DP" -version | head -n 1 | sed 's/ (.*//')
assert_contains "version in the footer" rendered.txt "$version"

begin_case "the dump tool's page"
"$BUILD/dpdump" --help >dump_help.txt 2>&1
assert_eq "dpdump --help status" 0 "$?"
grep -oE '^  --[a-z-]+' dump_help.txt | sed 's/^  //' >dump_names.txt
(($(wc -l <dump_names.txt) >= 8)) && pass_check || fail "dpdump --help lists: $(cat dump_help.txt)"
groff -man -Tascii -rLL=250n -rHY=0 -P-cbou "$DUMP_PAGE" 2>/dev/null |
    sed -n '/^OPTIONS$/,/^LISTING$/p' >dump_options.txt
missing=""
while read -r name; do
    grep -qE -- "(^|[^A-Za-z0-9-])${name}([^A-Za-z0-9-]|$)" dump_options.txt || missing+=" $name"
done <dump_names.txt
assert_eq "dump options missing from the page" "" "$missing"
MANPAGER=cat MANWIDTH=80 MAN_DISABLE_SECCOMP=1 man -l "$DUMP_PAGE" >dump_rendered.txt 2>man.err
assert_eq "man -l status" 0 "$?"
assert_eq "man -l messages" "" "$(cat man.err)"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS LISTING EXAMPLES "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" dump_rendered.txt && pass_check || fail "section $section not rendered"
done
dump_version=$("$BUILD/dpdump" --version | sed 's/^[^ ]* //')
[[ -z ${DISCPRESS_VERSION:-} ]] || assert_eq "dpdump --version" "$DISCPRESS_VERSION" "$dump_version"
assert_contains "package version in the footer" dump_rendered.txt "discpress $dump_version"

e2e_finish
