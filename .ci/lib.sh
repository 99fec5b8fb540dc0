# shellcheck shell=bash
# What every script here shares, sourced first thing: strict mode, the top folder as the current
# one (with no CDPATH, with which cd prints where it went), and the helpers.
set -euo pipefail
shopt -s inherit_errexit
unset CDPATH
cd "$(dirname "${BASH_SOURCE[0]}")/.."

step() { printf '\n==== %s\n' "$*"; }
fail() { printf '.ci/%s: %s\n' "${0##*/}" "$*" >&2; exit 1; }
# Each line of LINES, shown and run as typed, with no input; none (unread) fails. typed LINES
typed() {
    local line
    [[ -n $1 ]] || fail "no command to run"
    while IFS= read -r line; do echo "\$ $line"; bash -c "$line" </dev/null; done <<<"$1"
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

# The checks read what they run and expect from the documents, so that a document which drifts
# fails them. Each ```LANG block under the heading SECTION (## or ###, to the next heading) in
# FILE, each line behind the block's number and a tab, less the indent of a block in a list item,
# line ends read either way. docBlocks FILE SECTION LANG
docBlocks() {
    [[ -f $1 ]] || fail "there is no $1"
    tr -d '\r' <"$1" | awk -v section="$2" -v fence="\`\`\`$3" '
        /^##+ / { title = $0; sub(/^#+ /, "", title); here = (title == section); inside = 0 }
        !here { next }
        inside && substr($0, indent + 1) == "```" { inside = 0; next }
        inside { print count "\t" substr($0, indent + 1); next }
        {
            match($0, /^ */)
            if (substr($0, RLENGTH + 1) == fence) { inside = 1; indent = RLENGTH; count++ }
        }'
}
# The lines of the Nth (first) of those blocks, or of the first with a line that matches the
# extended regular expression REGEX. docBlock FILE SECTION LANG [N | REGEX]
docBlock() {
    local lines n=${4:-1}
    [[ $n =~ ^[0-9]+$ ]] ||
        n=$(docBlocks "$1" "$2" "$3" | awk -F '\t' -v re="$n" '$2 ~ re { print $1; exit }')
    lines=$(docBlocks "$1" "$2" "$3" | awk -F '\t' -v n="$n" '$1 == n' | cut -f 2-)
    [[ -n $lines ]] || fail "$1 has no $3 block ${4:-number 1} under '$2'"
    printf '%s\n' "$lines"
}
# Their one line that matches the extended regular expression REGEX. docLine FILE SECTION LANG REGEX
docLine() {
    local lines
    lines=$(docBlocks "$1" "$2" "$3" | cut -f 2- | grep -E -e "$4" || true)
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
# The README's change to try NAME, in the clone: its first cpp block, a line of src/main.cpp less
# its indent, gives way to its second's lines; then BUILD, the README's lines that build and run
# the program, with g++ speaking as to a UTF-8 terminal. Each text block of the change must stand
# in what they show, a line at the end of a line; RESTORE must undo it. tryChange NAME BUILD RESTORE
tryChange() {
    local clone=build/readme/ranged-for shown=$PWD/build/readme/change.shown n old new
    old=$(docBlock README.md "$1" cpp 1) new=$(docBlock README.md "$1" cpp 2)
    old=$old new=$new awk '{ line = $0; sub(/^ */, "", line) } !done && line == ENVIRON["old"] {
        text = ENVIRON["new"]; indent = substr($0, 1, length($0) - length(line))
        gsub(/\n/, "\n" indent, text); print indent text; done = 1; next } { print }
        END { exit !done }' "$clone/src/main.cpp" >"$shown.cpp" ||
        fail "the change '$1': src/main.cpp has no line '$old'"
    mv "$shown.cpp" "$clone/src/main.cpp"
    (cd "$clone" && LC_ALL=C.UTF-8 bash -e -c "$2") </dev/null >"$shown" 2>&1 || true
    cat "$shown"
    docBlock README.md "$1" text >/dev/null # one at least
    for n in $(docBlocks README.md "$1" text | cut -f 1 | uniq); do
        docBlock README.md "$1" text "$n" >"$shown.expected"
        awk 'NR == FNR { want[w++] = $0; next } { got[g++] = $0 } END {
            for (i = 0; i + w <= g; i++) { for (k = 0; k < w; k++) { line = got[i + k]
                if (substr(line, length(line) - length(want[k]) + 1) != want[k]) break }
            if (k == w) exit 0 } exit 1 }' "$shown.expected" "$shown" ||
            fail "the change '$1' did not show what README.md says, in $shown:" \
                "$(paste -s -d '|' "$shown.expected")"
    done
    (cd "$clone" && bash -c "$3")
    git -C "$clone" diff --quiet || fail "'$3' did not undo the change '$1'"
    echo "the change '$1': it showed what README.md says, and '$3' undid it"
}
# The address of the machine's Debian archive (with -security, its security archive), as apt is
# set up to reach it, not using apt's binary caches (outside build/). debianMirror [-security]
debianMirror() {
    local release uri
    release=$(. /etc/os-release && echo "${VERSION_CODENAME-}")${1-}
    uri=$(apt-get -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= indextargets \
        --no-release-info --format '$(REPO_URI)' "Release: $release" 'Component: main' \
        'Identifier: Packages' | sed -n 1p)
    [[ -n $uri ]] || fail "apt has no entry for Debian's '${release:-?}' suite with its main" \
        "component, at whose address .ci/run finds Debian's other releases"
    echo "$uri"
}

# The README's commands, read from it and run as a learner types them, with no input, for each
# STEP: build-and-run (its first lines, cloning a committed copy of the project, then the sample
# run's command), changes, compiler-alone (the g++ line), all in the clone; tests and debug (the
# Debug build, then the walk with gdb and lldb), from the top folder. readmePath STEP...
readmePath() {
    local part line name restore
    for part in "$@"; do
        case $part in
        build-and-run)
            step "the README's first lines, cloning a copy of the project; then its sample run"
            rm -rf build/readme && copyProject build/readme/source
            (cd build/readme/source && git init -q && git add -A &&
                git -c user.name=ci -c user.email=ci@localhost commit -q -m 'the project')
            line=$(docBlock README.md 'Build and run it' sh '^git clone ')
            showsSample build/readme "${line/ADDRESS/source}" --at-end
            showsSample build/readme/ranged-for "$(sampleCommand)" ;;
        changes)
            line=$(docBlock README.md 'Build and run it' sh '^git clone ' | tail -n 2)
            restore=$(docLine README.md 'Changes to try' sh '^git restore ')
            mapfile -t changes < <(awk '/^## / { here = ($0 == "## Changes to try") }
                here && sub(/^### /, "")' README.md)
            ((${#changes[@]})) || fail "README.md has no change to try"
            for name in "${changes[@]}"; do
                step "the README's change to try '$name'"
                tryChange "$name" "$line" "$restore"
            done ;;
        compiler-alone)
            step "the README's g++ line"
            line=$(docLine README.md 'Other ways to build it' sh '^g\+\+ ')
            showsSample build/readme/ranged-for "$line" --at-end ;;
        tests)
            step "tests (the README's tests command)"
            typed "$(docLine README.md 'Other ways to build it' sh 'preset tests')" ;;
        debug)
            step "the README's debug build, then its walk with gdb and lldb"
            typed "$(docLine README.md 'Stepping through both loops' sh 'preset debug')"
            bash .ci/debug-walk build/debugger ;;
        *) fail "no such part of the README's path: $part" ;;
        esac
    done
}
