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
# LINES run one after another in one shell, as a terminal runs what is typed into it: each shown
# first behind "$ ", each run whatever the last one's status, with no input. A line that fails
# fails the whole, naming WHERE (a page and its section) and the line. runLines LINES WHERE
runLines() {
    local line lines=() script='' report failed
    [[ -n $1 ]] || fail "$2: no command to run"
    while IFS= read -r line; do
        [[ $line != *\\ ]] ||
            fail "$2: a line that goes on to the next, which this cannot run: $line"
        script+=$'\n'"printf '\$ %s\\n' $(printf %q "$line")"$'\n'"$line"
        # shellcheck disable=SC2016 # expanded by the shell that runs the lines
        script+=$'\n''status=$?; ((status == 0)) || echo "'"${#lines[@]}"' $status" >>"$0"'
        lines+=("$line")
    done <<<"$1"
    report=$(mktemp)
    bash -c "$script" "$report" </dev/null
    failed=$(while read -r n status; do
        printf "'%s' ended with status %s; " "${lines[n]}" "$status"; done <"$report")
    rm -f "$report"
    [[ -z $failed ]] || fail "$2: ${failed%; }"
}
# Whether Debian's package PACKAGE is installed. installed PACKAGE
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# apt's install as root, with no question, and no package removed to make room.
aptInstall() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends --no-remove "$@"
}
# The packages of an apt-get install command, less its options, into the array packages: the
# words after "apt-get install" up to the first that ends the command. installArguments COMMAND
installArguments() {
    local words word
    [[ $1 == *'apt-get install '* ]] || fail "no apt-get install in '$1'"
    read -r -a words <<<"${1#*apt-get install }"
    packages=()
    for word in "${words[@]}"; do
        [[ $word != '&&' && $word != ';' && $word != '||' ]] || break
        [[ $word == -* ]] || packages+=("$word")
    done
    ((${#packages[@]})) || fail "no package to install in '$1'"
}
# The packages of the README's install line for Debian, into the array packages.
readmePackages() {
    local line
    line=$(docItemBlock README.md 'Build and run it' 'Debian' "the Debian packages' check")
    [[ $line == 'sudo apt-get install '* && $line != *$'\n'* ]] ||
        fail "README.md's Debian item has no one line 'sudo apt-get install ...': $line"
    installArguments "${line#sudo }"
}
# Whether the dev container's install command, COMMAND, installs the README's Debian line and
# ca-certificates, which git needs for HTTPS and a bare image lacks. devcontainerInstalls COMMAND
devcontainerInstalls() {
    local wanted package installs
    readmePackages && wanted=("${packages[@]}" ca-certificates)
    installArguments "$1" && installs=" ${packages[*]} "
    for package in "${wanted[@]}"; do
        [[ $installs == *" $package "* ]] ||
            fail "the dev container's onCreateCommand does not install $package: $1"
    done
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
# block of the page, LANG the first word of its info string, or nothing), "paragraph TEXT" and,
# after it, "code TEXT" for each code span in it; tab-separated.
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

# Each check says which blocks of a page it reads whole, in the file CLAIMS (where it is set):
# once the checks end, a block that none read fails the run. claim FILE K CHECK
claim() { [[ -z ${CLAIMS-} ]] || printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$CLAIMS"; }
# A block of the page that CHECK reads whole, claimed. docClaim FILE K CHECK
docClaim() { claim "$@" && docBlockText "$1" "$2"; }
# Each LANG block under the heading SECTION in FILE (LANG '*': any), a line each: its number
# there (from 1), its number on the page, its text, tab-separated. docBlocks FILE SECTION LANG
docBlocks() {
    local blocks k n=0
    blocks=$(docSection "$1" "$2" | awk -F '\t' -v lang="$3" '$1 == "block" &&
        (lang == "*" || $3 == lang) { print $2 }')
    for k in $blocks; do
        n=$((n + 1))
        docBlockText "$1" "$k" | sed "s/^/$n\t$k\t/"
    done
}
# The lines of the Nth (first) of those blocks, or of the first with a line that matches the
# extended regular expression REGEX, claimed by CHECK. docBlock FILE SECTION LANG N|REGEX CHECK
docBlock() {
    local blocks n=$4 k
    blocks=$(docBlocks "$1" "$2" "$3")
    [[ $n =~ ^[0-9]+$ ]] || n=$(awk -F '\t' -v re="$n" '$3 ~ re { print $1; exit }' <<<"$blocks")
    k=$(awk -F '\t' -v n="$n" '$1 == n { print $2; exit }' <<<"$blocks")
    [[ -n $k ]] || fail "$1 has no $3 block $4 under '$2'"
    claim "$1" "$k" "$5"
    awk -F '\t' -v n="$n" '$1 == n' <<<"$blocks" | cut -f 3-
}
# The one line that matches the extended regular expression REGEX in those blocks; its block is
# claimed by CHECK when it is that line alone. docLine FILE SECTION LANG REGEX CHECK
docLine() {
    local blocks lines k
    blocks=$(docBlocks "$1" "$2" "$3")
    lines=$(awk -F '\t' -v re="$4" '$3 ~ re' <<<"$blocks")
    [[ -n $lines ]] || fail "$1 has no line matching '$4' in a $3 block under '$2'"
    [[ $lines != *$'\n'* ]] || fail "$1 has more than one line matching '$4' under '$2': $lines"
    k=$(cut -f 2 <<<"$lines")
    (($(awk -F '\t' -v k="$k" '$2 == k' <<<"$blocks" | wc -l) > 1)) || claim "$1" "$k" "$5"
    cut -f 3- <<<"$lines"
}
# The code block of the list item under SECTION whose text starts with ITEM, claimed by CHECK.
#   docItemBlock FILE SECTION ITEM CHECK
docItemBlock() {
    local k
    local item="//c:item[starts-with(normalize-space(c:paragraph[1]), '$3')]"
    k=$(docXml "$1" -m "$item//c:code_block" -v 'count(preceding::c:code_block) + 1' -n |
        sed -n 1p)
    if [[ -z $k ]] || ! docSection "$1" "$2" | grep -q -x "block"$'\t'"$k"$'\t'".*"; then
        fail "$1 has no list item '$3...' with a code block under '$2'"
    fi
    docClaim "$1" "$k" "$4"
}
# Each text of the page, a line each behind its section's heading and a tab: a paragraph, a code
# span, a line of a code block. docTexts FILE
docTexts() {
    local outline kind second third section=''
    outline=$(docOutline "$1")
    while IFS=$'\t' read -r kind second third; do
        case $kind in
        heading) section=$third ;;
        block)
            docBlockText "$1" "$second" | awk -v section="$section" '{ print section "\t" $0 }' ;;
        paragraph | code) printf '%s\t%s\n' "$section" "$second" ;;
        esac
    done <<<"$outline"
}
# The code spans of the paragraphs under SECTION, a line each. docSpans FILE SECTION
docSpans() { docSection "$1" "$2" | sed -n 's/^code\t//p'; }

# The README's sample run: a terminal's screen, each command behind "$ ". The first runs the
# program; the Enter that ends its wait is the first of the empty lines before its last line.
sample() {
    local screen
    screen=$(docBlock README.md 'A sample run' '*' 1 "the sample run's check")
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
