# shellcheck shell=bash
# What every script here shares, sourced first thing: strict mode, the top folder as the current
# one (with no CDPATH, with which cd prints where it went), and the helpers.
set -euo pipefail
shopt -s inherit_errexit
unset CDPATH
cd "$(dirname "${BASH_SOURCE[0]}")/.."

step() { printf '\n==== %s\n' "$*"; }
fail() { printf '.ci/%s: %s\n' "${0##*/}" "$*" >&2; exit 1; }
# Each line of LINES, shown and run with no input, whatever the last one's status, as a terminal
# runs them; the status is the last failure's. typed LINES
typed() {
    local line status=0
    [[ -n $1 ]] || fail "no command to run"
    while IFS= read -r line; do
        echo "\$ $line"
        bash -c "$line" </dev/null || status=$?
    done <<<"$1"
    return "$status"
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

# The checks read what they run and expect from the documents. Each ```LANG block under the
# heading SECTION (to the next heading) in FILE, each line behind the block's number and a tab,
# less a list item's indent; with LANG |, its table rows. A heading or fence of another form,
# anywhere in FILE, fails, named: what stands under it would go unread. docBlocks FILE SECTION LANG
docBlocks() {
    [[ -f $1 ]] || fail "there is no $1"
    tr -d '\r' <"$1" | awk -v file="$1" -v section="$2" -v lang="$3" '
        function odd(what) { bad = 1
            printf "%s:%d: %s that .ci/ cannot read: %s\n", file, NR, what, $0 >"/dev/stderr" }
        inside { if (substr($0, indent + 1) == "```") inside = 0
            else if (kind == lang && here) print count "\t" substr($0, indent + 1)
            next }
        /^ *(```|~~~)/ { match($0, /^ */); indent = RLENGTH; kind = substr($0, indent + 4)
            if (!/^ *```/ || kind !~ /^(sh|text|cpp|bat)$/) odd("a fence")
            inside = 1; count += (kind == lang && here); next }
        lang == "|" && here && /^\|/ { print 0 "\t" $0 }
        /^#+ / { if (!/^###? / && NR > 1) odd("a heading")
            title = $0; sub(/^#+ /, "", title); here = (title == section) }
        /^ {0,3}(=+|-+) *$/ && previous != "" { odd("an underlined heading") }
        { previous = $0 }
        END { exit bad }'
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
# The README's sample run: its "$ COMMAND" line, then the screen it shows.
sample() {
    docBlock README.md 'A sample run' text | awk 'NR == 1 && !/^\$ / { exit 1 } 1' ||
        fail "README.md's sample run does not start with a \"\$ COMMAND\" line"
}
sampleCommand() { sample | sed -n '1s/^\$ //p'; }
# The screen less the Enter after 654 that ends the wait: what the program writes with no input.
sampleOutput() { sample | sed '1d; /^654$/{n;d;}'; }
# LINES, run in FOLDER with no input, stopping at the first that fails: status 0, and the sample
# as their output, byte for byte, or (--at-end) at its end. showsSample FOLDER LINES [--at-end]
showsSample() {
    local shown=$PWD/build/transcript.shown expected=$PWD/build/transcript.expected status=0
    mkdir -p build
    sampleOutput >"$expected" && [[ -n $2 ]] || fail "no command to run"
    sed 's/^/$ /' <<<"$2"
    (cd "$1" && bash -e -c "$2") </dev/null >"$shown" || status=$?
    cat "$shown"
    ((status == 0)) || fail "'$2' ended with status $status"
    [[ -z ${3-} ]] || tail -c "$(wc -c <"$expected")" "$shown" >"$shown.end"
    cmp -s "$shown${3:+.end}" "$expected" ||
        fail "'$2' did not show the README's sample run: see $shown"
    echo "'$2': status 0, and the README's sample run${3:+ at the end}"
}
