# shellcheck shell=bash
# What every script here shares, sourced first thing: strict mode, the top folder as the current
# one (no CDPATH of the caller's, with which cd prints where it went), and the helpers.
set -euo pipefail
shopt -s inherit_errexit
unset CDPATH
cd "$(dirname "${BASH_SOURCE[0]}")/.."

step() { printf '\n==== %s\n' "$*"; }
fail() { printf '.ci/%s: %s\n' "${0##*/}" "$*" >&2; exit 1; }
# Each line of LINES, shown and run as typed, with no input. typed LINES
typed() {
    local line
    while IFS= read -r line; do echo "\$ $line"; bash -c "$line" </dev/null; done <<<"$1"
}

# The project's files as the builds see them, NUL-separated: what git tracks and what it does
# not ignore yet, each a regular file or a link (never followed); in a copy, which is no checkout
# of its own, every file but the build folder's.
projectFiles() {
    if [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]]; then
        git ls-files -z --cached --others --exclude-standard
    else
        find . -path ./build -prune -o \( -type f -o -type l \) -printf '%P\0'
    fi | while IFS= read -r -d '' path; do
        if [[ -L $path || -f $path ]]; then printf '%s\0' "$path"; fi
    done
}
# A copy of the project as a fresh clone has it, with what is not committed yet, into DEST
# (relative to the top folder, or absolute), replacing what was there. copyProject DEST
copyProject() {
    rm -rf "$1" && mkdir -p "$1"
    projectFiles | xargs -0 -r cp -P --parents -t "$1" ||
        fail "the project's files could not all be copied into $1"
}

# The checks read what they run and expect from the documents themselves, so that a document
# which drifts from what the project does fails them. Line ends are read either way.
# Each ```LANG block under "## SECTION" in FILE, each line behind the block's number and a
# tab; a block in a list item is read less its fence's indent. docBlocks FILE SECTION LANG
docBlocks() {
    [[ -f $1 ]] || fail "there is no $1"
    tr -d '\r' <"$1" | awk -v section="## $2" -v fence="\`\`\`$3" '
        /^## / { here = ($0 == section); inside = 0 }
        !here { next }
        inside && substr($0, indent + 1) == "```" { inside = 0; next }
        inside { print count "\t" substr($0, indent + 1); next }
        {
            match($0, /^ */)
            if (substr($0, RLENGTH + 1) == fence) { inside = 1; indent = RLENGTH; count++ }
        }'
}
# The lines of the Nth (first) of those blocks. docBlock FILE SECTION LANG [N]
docBlock() {
    local lines
    lines=$(docBlocks "$1" "$2" "$3" | awk -F '\t' -v n="${4:-1}" '$1 == n' | cut -f 2-)
    [[ -n $lines ]] || fail "$1 has no $3 block number ${4:-1} under '## $2'"
    printf '%s\n' "$lines"
}
# Their one line that matches the extended regular expression REGEX. docLine FILE SECTION LANG REGEX
docLine() {
    local lines
    lines=$(docBlocks "$1" "$2" "$3" | cut -f 2- | grep -E -e "$4" || true)
    [[ -n $lines ]] || fail "$1 has no line matching '$4' in a $3 block under '## $2'"
    [[ $lines != *$'\n'* ]] || fail "$1 has more than one line matching '$4' under '## $2': $lines"
    printf '%s\n' "$lines"
}
# The README's sample run: its "$ COMMAND" line, then the screen it shows.
sample() {
    local lines
    lines=$(docBlock README.md 'A sample run' text)
    [[ $lines == '$ '* ]] || fail "README.md's sample run does not start with a \"\$ COMMAND\" line"
    printf '%s\n' "$lines"
}
sampleCommand() { sample | sed -n '1s/^\$ //p'; }
# The screen less the Enter that ends the wait (an empty line of its own after 654): what the
# program writes when it has no input to wait for.
sampleOutput() { sample | sed '1d; /^654$/{n;d;}'; }
# LINE, run in FOLDER as bash runs it, with no input: status 0, and its output the sample byte
# for byte, or, with --at-end, ending with it (after a build's). Both are kept in
# build/transcript.*. showsSample FOLDER LINE [--at-end]
showsSample() {
    local shown=$PWD/build/transcript.shown expected=$PWD/build/transcript.expected status=0
    mkdir -p build
    sampleOutput >"$expected"
    echo "\$ $2"
    (cd "$1" && bash -c "$2") </dev/null >"$shown" || status=$?
    cat "$shown"
    ((status == 0)) || fail "'$2' ended with status $status"
    [[ -z ${3-} ]] || tail -c "$(wc -c <"$expected")" "$shown" >"$shown.end"
    cmp -s "$shown${3:+.end}" "$expected" ||
        fail "'$2' did not show the README's sample run: see $shown"
    echo "'$2': status 0, and the README's sample run${3:+ at the end}"
}

# The address of the machine's own Debian archive, or with -security its security archive, as
# apt is set up to reach it; apt's binary caches, which it would write outside build/, are not
# used. debianMirror [-security]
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

# The README's commands, each read from the README and run as a learner types it, from the top
# folder, with no input to wait for, for each STEP given: build-and-run (the build-and-run line,
# its output ending with the sample run, then the sample run's own command), compiler-alone (the
# g++ line, in a copy of the project, since it writes ./ranged-for), tests (the tests command),
# debug (the Debug build's command, then its walk with gdb and lldb). readmePath STEP...
readmePath() {
    local part line
    for part in "$@"; do
        case $part in
        build-and-run)
            step "the README's build-and-run line, then its sample run"
            line=$(docLine README.md 'Build and run it' sh 'preset release')
            showsSample . "$line" --at-end
            line=$(sampleCommand)
            showsSample . "$line" ;;
        compiler-alone)
            step "the README's g++ line"
            copyProject build/g++-line
            line=$(docLine README.md 'Build and run it' sh '^g\+\+ ')
            showsSample build/g++-line "$line" --at-end ;;
        tests)
            step "tests (the README's tests command)"
            line=$(docLine README.md 'Build and run it' sh 'preset tests')
            typed "$line" ;;
        debug)
            step "the README's debug build, then its walk with gdb and lldb"
            line=$(docLine README.md 'Stepping through it' sh 'preset debug')
            typed "$line"
            bash .ci/debug-walk build/debugger ;;
        *) fail "no such part of the README's path: $part" ;;
        esac
    done
}
