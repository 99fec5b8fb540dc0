# shellcheck shell=bash
# What every script here shares, sourced first thing: strict mode, the top folder as the current
# one (with no CDPATH, with which cd prints where it went), git without the user's settings, and
# the helpers.
set -euo pipefail
shopt -s inherit_errexit
unset CDPATH
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# No setting of the user's or the system's (a signing key, a hook, a template): git here does
# only what the scripts ask. Any owner's checkout is safe: a hosted job's belongs to another id.
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_COUNT=1
export GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0='*'

step() { printf '\n==== %s\n' "$*"; }
fail() { printf '.ci/%s: %s\n' "${0##*/}" "$*" >&2; exit 1; }
# LINES as a terminal runs them: in one shell, one after another, each shown first, whatever the
# last one's status, with no input. The status is the last failure's. typed LINES
typed() {
    local line script='typedStatus=0'
    [[ -n $1 ]] || fail "no command to run"
    while IFS= read -r line; do
        [[ $line != *\\ ]] || fail "a line that goes on to the next, which this cannot type: $line"
        script+=$'\n'"printf '\$ %s\\n' $(printf %q "$line")"$'\n'"$line"
        # shellcheck disable=SC2016 # expanded by the shell that runs the lines
        script+=$'\n''typedLast=$?; ((typedLast == 0)) || typedStatus=$typedLast'
    done <<<"$1"
    bash -c "$script"$'\n''exit "$typedStatus"' </dev/null
}
# Whether Debian's package PACKAGE is installed. installed PACKAGE
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# apt's install as root, with no question, and no package removed to make room.
aptInstall() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends --no-remove "$@"
}
# The packages of the README's install line for Debian, into the array packages.
readmePackages() {
    local line
    line=$(docLine README.md 'Build and run it' sh '^sudo apt-get install ')
    # shellcheck disable=SC2034 # the caller's
    read -r -a packages <<<"${line#sudo apt-get install }"
}
# The project's files as the builds see them, NUL-separated: what git tracks and does not ignore
# yet, each a file or a link (never followed); in a copy, every file but the build folder's.
projectFiles() {
    if [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]]; then
        git ls-files -z --cached --others --exclude-standard
    else
        find . -path ./build -prune -o \( -type f -o -type l \) -printf '%P\0'
    fi | while IFS= read -r -d '' path; do
        if [[ -L $path || -f $path ]]; then printf '%s\0' "$path"; fi
    done
}
# A copy of the project, with what is not committed yet, in place of DEST. copyProject DEST
copyProject() {
    rm -rf "$1" && mkdir -p "$1"
    projectFiles | xargs -0 -r cp -P --parents -t "$1" ||
        fail "the project's files could not all be copied into $1"
}

# The checks read what they run and expect from the documents, as GitHub renders them: cmark-gfm,
# its Markdown parser, makes each page a tree, which xmlstarlet reads. docXml FILE XSLT-OPTION...:
# what xmlstarlet's template of those options makes of FILE's tree (c: its namespace).
docXml() {
    [[ -f $1 ]] || fail "there is no $1"
    # Its DTD, which names no file here, left out.
    cmark-gfm -e table --to xml "$1" | sed '/^<!DOCTYPE /d' |
        xmlstarlet sel -T -N c=http://commonmark.org/xml/1.0 -t "${@:2}" -
}
# The page in document order, a line each: "heading LEVEL TEXT", "block K LANG" (the Kth code
# block of the page, LANG the first word of its info string), "paragraph TEXT" and, after it,
# "code TEXT" for each code span in it; tab-separated.
docOutline() {
    local t=$'\t'
    docXml "$1" -m '//c:heading | //c:code_block | //c:paragraph | //c:paragraph/c:code' \
        -i 'self::c:heading' -v "concat('heading$t', @level, '$t', normalize-space())" -n -b \
        -i 'self::c:code_block' -v "concat('block$t', count(preceding::c:code_block) + 1, '$t',
            substring-before(concat(@info, ' '), ' '))" -n -b \
        -i 'self::c:paragraph' -v "concat('paragraph$t', normalize-space())" -n -b \
        -i 'self::c:code' -v "concat('code$t', .)" -n -b
}
# What stands under the heading SECTION, to the next heading of its level or higher, as outlined
# above, less the heading itself. docSection FILE SECTION
docSection() {
    local outline
    outline=$(docOutline "$1")
    awk -F '\t' -v section="$2" '$1 == "heading" { if (level && $2 <= level) exit
            if (!level && $3 == section) { level = $2; next } } level
        END { exit !level }' <<<"$outline" || fail "$1 has no heading '$2'"
}
# The text of the page's Kth code block. docBlockText FILE K
docBlockText() { docXml "$1" -v "(//c:code_block)[$2]"; }
# Each LANG block under the heading SECTION in FILE, each line behind the block's number (from 1)
# and a tab. docBlocks FILE SECTION LANG
docBlocks() {
    local blocks k n=0
    blocks=$(docSection "$1" "$2" | awk -F '\t' -v lang="$3" '$1 == "block" && $3 == lang {
        print $2 }')
    for k in $blocks; do
        n=$((n + 1))
        docBlockText "$1" "$k" | sed "s/^/$n\t/"
    done
}
# The lines of the Nth (first) of those blocks, or of the first with a line that matches the
# extended regular expression REGEX. docBlock FILE SECTION LANG [N | REGEX]
docBlock() {
    local blocks lines n=${4:-1}
    blocks=$(docBlocks "$1" "$2" "$3")
    [[ $n =~ ^[0-9]+$ ]] || n=$(awk -F '\t' -v re="$n" '$2 ~ re { print $1; exit }' <<<"$blocks")
    lines=$(awk -F '\t' -v n="$n" '$1 == n' <<<"$blocks" | cut -f 2-)
    [[ -n $lines ]] || fail "$1 has no $3 block ${4:-number 1} under '$2'"
    printf '%s\n' "$lines"
}
# Their one line that matches the extended regular expression REGEX. docLine FILE SECTION LANG REGEX
docLine() {
    local blocks lines
    blocks=$(docBlocks "$1" "$2" "$3")
    lines=$(cut -f 2- <<<"$blocks" | grep -E -e "$4" || true)
    [[ -n $lines ]] || fail "$1 has no line matching '$4' in a $3 block under '$2'"
    [[ $lines != *$'\n'* ]] || fail "$1 has more than one line matching '$4' under '$2': $lines"
    printf '%s\n' "$lines"
}
# The README's sample run: a terminal's screen, each command behind "$ ". The first runs the
# program; the Enter that ends its wait is the first of the empty lines before its last line.
sample() {
    local screen
    screen=$(docBlock README.md 'A sample run' text)
    [[ $screen == '$ '* ]] || fail "README.md's sample run does not start with \"\$ COMMAND\""
    printf '%s\n' "$screen"
}
sampleCommand() { sample | sed -n '1s/^\$ //p'; }
# The screen less the Enter, as the sample's commands leave it when typed with no input;
# --program: the first command's output alone, which is what the program writes with no input.
#   sampleScreen [--program]
sampleScreen() {
    local screen
    screen=$(sample)
    awk -v program="${1-}" '{ line[++n] = $0 } /^\$ / && n > 1 && !end { end = n - 1 }
        END { if (!end) end = n
            for (enter = end; enter > 1 && line[enter - 1] == ""; enter--) continue
            if (enter == end) exit 1
            for (i = program ? 2 : 1; i <= (program ? end : n); i++)
                if (i != enter) print line[i] }' \
        <<<"$screen" ||
        fail "README.md's sample run shows no Enter: no empty line before the program's last line"
}
sampleOutput() { sampleScreen --program; }
# LINES, run in FOLDER in one shell with no input, stopping at the first that fails: status 0,
# and the sample's program output, byte for byte, or (--at-end) at the end of theirs.
#   showsSample FOLDER LINES [--at-end]
showsSample() {
    local shown=$PWD/build/transcript.shown expected=$PWD/build/transcript.expected status=0
    mkdir -p build
    [[ -n $2 ]] || fail "no command to run"
    sampleOutput >"$expected"
    awk '{ print "$ " $0 }' <<<"$2"
    (cd "$1" && bash -e -c "$2") </dev/null >"$shown" || status=$?
    cat "$shown"
    ((status == 0)) || fail "'$2' ended with status $status"
    [[ -z ${3-} ]] || tail -c "$(wc -c <"$expected")" "$shown" >"$shown.end"
    cmp -s "$shown${3:+.end}" "$expected" ||
        fail "'$2' did not show the README's sample run: see $shown"
    echo "'$2': status 0, and the README's sample run${3:+ at the end}"
}
