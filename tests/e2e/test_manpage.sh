#!/usr/bin/env bash
# The manual page and the install: an install into a fresh prefix gives the
# program and the page; the page's OPTIONS section names every option that
# -help lists; groff formats the page without a single warning, and man
# renders it with the program's own version in the footer.
# The build directory, the page and the cmake program come from the
# environment CTest sets; run by hand, they are guessed from the program.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

BUILD=${DISCPRESS_BUILD_DIR:-$(dirname "$DP")}
PAGE=${DISCPRESS_MANPAGE:-$BUILD/discpress.1}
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
else
    fail "cmake --install failed: $(cat install.log)"
fi

begin_case "the page is complete"
if [[ -f $PAGE ]]; then
    pass_check
    if grep -n '@[A-Z]*@' "$PAGE" >marks.txt; then
        fail "template marks left in the page: $(cat marks.txt)"
    else
        pass_check
    fi
else
    fail "no page at $PAGE"
fi

if ! have groff || ! have man; then
    ((FAILURES > 0)) && e2e_finish
    skip_test "groff or man missing"
fi

begin_case "groff formats the page without warnings"
for package in man mandoc; do
    groff -ww -z -"$package" "$PAGE" >groff.out 2>groff.err
    groff_status=$?
    assert_eq "groff -ww -z -$package status" 0 "$groff_status"
    assert_eq "groff -ww -z -$package warnings" "" "$(cat groff.out groff.err)"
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

e2e_finish
