# shellcheck shell=bash
# What every script here shares, sourced first thing: strict mode, the top folder as the current
# one (with no CDPATH, with which cd prints where it went), git without the user's settings, and
# the helpers.
set -Eeuo pipefail
shopt -s inherit_errexit
# A command that fails where nothing expects it ends the script, saying so, never in silence:
# its status, its line and its first line of text. Status 3 is fail's, which has said why.
failedHere() {
    (($1 == 3)) || printf '.ci/%s: line %s: %s ended with status %s\n' "${4##*/}" "$2" \
        "${3%%$'\n'*}" "$1" >&2
}
trap 'failedHere $? "$LINENO" "$BASH_COMMAND" "${BASH_SOURCE[0]:-$0}"' ERR
unset CDPATH
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck disable=SC2034 # for the scripts that source this
top=$PWD
# No setting of the user's or the system's (a signing key, a hook, a template): git here does
# only what the scripts ask. Any owner's checkout is safe: a hosted job's belongs to another id.
# In the dev container the walk takes its git as the container sets it up for the learner.
if [[ ${RANGED_FOR_WALK-} != devcontainer ]]; then
    export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_COUNT=1
    export GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0='*'
fi

fail() { printf '.ci/%s: %s\n' "${0##*/}" "$*" >&2; exit 3; }
usage() { fail "usage: $*"; }

# What a check (.ci/check) keeps of its run, each in a file of its own that it starts empty, all
# read once every check has run (.ci/claims): CLAIMS, what it read of the pages (each section and
# each block read whole) and the project files it compared them with; SEEN, what it saw (commands,
# screens, outputs), which attests the facts of the sections it read; UPDATES, a folder for the new
# text of each page block that differs from what ran, for bash .ci/run --update. Outside a check,
# nothing is kept.
record() { [[ -z ${CLAIMS-} ]] || printf '%s\n' "$(IFS=$'\t' && echo "$*")" >>"$CLAIMS"; }
seen() { [[ -z ${SEEN-} ]] || cat "$@" >>"$SEEN"; }
seenText() { [[ -z ${SEEN-} ]] || printf '%s\n' "$@" >>"$SEEN"; }
# Its input, to its output, seen. ... | seeing
seeing() { if [[ -n ${SEEN-} ]]; then tee -a "$SEEN"; else cat; fi; }
# The steps of the workflow presets (those named, or all), as CMakePresets.json gives them, a line
# each: "cmake --workflow --preset NAME: configure, build, test". workflowSteps [NAME...]
workflowSteps() {
    jq -r --args '$ARGS.positional as $names | .workflowPresets[] | .name as $name |
        select(($names | length) == 0 or ($names | index([$name]))) |
        "cmake --workflow --preset \(.name): " + ([.steps[].type] | join(", "))' \
        "$@" <CMakePresets.json
}
# FILE, of the project, compared with the sections that this check reads. sees FILE...
sees() { local file; for file; do record file "$file"; done; }
# The section SECTION of FILE (own: less its sections), whose facts what this check sees
# attests. reads FILE SECTION [own]
reads() { record section "$@"; }

# LINES run one after another in one shell, as a terminal runs what is typed into it: each shown
# first behind "$ ", each run whatever the last one's status, with no input, its standard error
# on the screen too. A line that fails, or that makes CMake warn (a variable set with -D that the
# project does not use, say), fails the whole, naming WHERE (its page first) and the line, with
# the line of the page that gives it. runLines LINES WHERE
runLines() {
    local line lines=() script='' report output failed warned page=''
    [[ $2 != *.md* ]] || page=$top/${2%%.md*}.md
    [[ -n $1 ]] || fail "$2: no command to run"
    while IFS= read -r line; do
        [[ $line != *\\ ]] ||
            fail "$2: a line that goes on to the next, which this cannot run: $line"
        script+="printf '\$ %s\\n' $(printf %q "$line")"$'\n'"$line"$'\n'
        # shellcheck disable=SC2016 # expanded by the shell that runs the lines
        script+='status=$?; ((status == 0)) || echo "'"${#lines[@]}"' $status" >>"$RUN_REPORT"'
        script+=$'\n'
        lines+=("$line")
    done <<<"$1"
    report=$(mktemp) output=$(mktemp)
    RUN_REPORT=$report bash -c "$script" </dev/null 2>&1 | tee "$output"
    seen "$output"
    failed=$(while read -r n status; do
        printf "%s'%s' ended with status %s; " "$(pageLineOf "${lines[n]}")" "${lines[n]}" \
            "$status"
    done <"$report")
    warned=$(awk '/^\$ / { line = substr($0, 3) }
        /^CMake ([A-Za-z]+ )?Warning/ && !said[line]++ { print line }' "$output")
    while IFS= read -r line; do
        [[ -z $line ]] || failed+="$(pageLineOf "$line")'$line' made CMake warn; "
    done <<<"$warned"
    rm -f "$report" "$output"
    [[ -z $failed ]] || fail "$2: ${failed%; }"
}
# FILE:N, N the first line of FILE that holds TEXT; FILE alone where none does. at FILE TEXT
at() {
    local n
    n=$(grep -n -m 1 -F -e "$2" "$top/$1" 2>/dev/null | cut -d : -f 1) || true
    echo "$1${n:+:$n}"
}
# "PAGE:N: ", N the first line of runLines' page that holds LINE, or nothing. pageLineOf LINE
pageLineOf() {
    local where
    [[ -n $page ]] || return 0
    where=$(at "${page#"$top"/}" "$1")
    [[ $where != *.md ]] || return 0
    printf '%s: ' "$where"
}
# Those of the packages PACKAGE... that are not installed, a line each. missingPackages PACKAGE...
missingPackages() {
    local shown
    shown=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)
    for package; do
        grep -q -x -F -e "$package install ok installed" <<<"$shown" || echo "$package"
    done
}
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
    line=$(docItemBlock README.md 'Build and run it' 'Debian')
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
# A clone of the repository SOURCE in DEST, kept from run to run for its builds: made the first
# time, then brought to SOURCE's HEAD, with nothing of its own left but what git ignores.
#   keptClone SOURCE DEST
keptClone() {
    if [[ -d $2/.git ]]; then
        git -C "$2" fetch -q "$(cd "$1" && pwd)" && git -C "$2" reset -q --hard FETCH_HEAD &&
            git -C "$2" clean -q -d -f
    else
        rm -rf "$2" && mkdir -p "${2%/*}" && git clone -q "$1" "$2"
    fi
}
# A copy of the project, with what is not committed yet, in place of DEST. copyProject DEST
copyProject() {
    rm -rf "$1" && mkdir -p "$1"
    projectFiles | xargs -0 -r cp -P --parents -t "$1" ||
        fail "the project's files could not all be copied into $1"
}

# The checks read what they run and expect from the documents, as GitHub renders them: cmark-gfm,
# its Markdown parser, makes each page a tree, each node with its place on the page, which
# xmlstarlet reads. docXml FILE XSLT-OPTION...: what xmlstarlet's template of those options makes
# of FILE's tree (c: its namespace).
# Nothing matched is nothing, not a failure.
docXml() {
    local status=0
    [[ -f $1 ]] || fail "there is no $1"
    # Its DTD, which names no file here, left out.
    cmark-gfm -e table --sourcepos --to xml "$1" | sed '/^<!DOCTYPE /d' |
        xmlstarlet sel -T -N c=http://commonmark.org/xml/1.0 -t "${@:2}" - || status=$?
    ((status == 0 || status == 1)) || fail "$1 could not be read as GitHub renders it"
}
# The page in document order, a line each, tab-separated, each ending in the line of the page it
# starts on: "heading LEVEL TEXT LINE"; "block K LANG LINE", the Kth code block of the page, LANG
# the first word of its info string, or nothing; "paragraph TEXT LINE", a paragraph or a table
# cell; after one, "code TEXT LINE" for each of its code spans.
docOutline() {
    local t=$'\t' line="substring-before(@sourcepos, ':')"
    docXml "$1" -m '//c:heading | //c:code_block | //c:paragraph | //c:table_cell |
            //c:code[not(ancestor::c:heading)]' \
        -i 'self::c:heading' -v "concat('heading$t', @level, '$t', normalize-space(), '$t',
            $line)" -n -b \
        -i 'self::c:code_block' -v "concat('block$t', count(preceding::c:code_block) + 1, '$t',
            substring-before(concat(@info, ' '), ' '), '$t', $line)" -n -b \
        -i 'self::c:paragraph or self::c:table_cell' \
            -v "concat('paragraph$t', normalize-space(), '$t', $line)" -n -b \
        -i 'self::c:code' -v "concat('code$t', ., '$t', $line)" -n -b
}
# What stands under the heading SECTION, to the next heading of its level or higher, as outlined
# above, less the heading itself. docSection FILE SECTION
docSection() {
    local outline
    outline=$(docOutline "$1")
    awk -F '\t' -v section="$2" '$1 == "heading" { if (level && $2 <= level) exit
            if (!level && $3 == section) { level = $2; next } } level
        END { exit !level }' <<<"$outline" || fail "$1 has no heading '$2', which the checks read"
}
# The text of the page's Kth code block. docBlockText FILE K
docBlockText() {
    [[ $(docXml "$1" -v "count((//c:code_block)[$2])") == 1 ]] || fail "$1 has no code block $2"
    docXml "$1" -v "(//c:code_block)[$2]"
}
# The line of the page where the Kth code block's text starts (after a fence). docBlockLine FILE K
docBlockLine() {
    local start
    start=$(docXml "$1" -v "substring-before((//c:code_block)[$2]/@sourcepos, ':')")
    if sed -n "${start}p" "$1" | grep -q -E '^[ >]*(```|~~~)'; then start=$((start + 1)); fi
    echo "$start"
}
# A block that the check reads whole. claim FILE K
claim() { record block "$1" "$2"; }
# A block that only the hosted job JOB runs, which reads it as the pages give it.
#   claimFor JOB FILE K
claimFor() { record hosted "$2" "$3" "$1"; }
# A block of the page that the check reads whole, claimed. docClaim FILE K
docClaim() { claim "$1" "$2" && docBlockText "$1" "$2"; }
# Whether a block of language GOT is one of language WANT: '*' is any, and sh any shell's.
langIs() { [[ $1 == "*" || $2 == "$1" || ($1 == sh && $2 =~ ^(sh|bash|shell|console)$) ]]; }
# Each block of language LANG under the heading SECTION in FILE, a line each: its number there
# (from 1), its number on the page, its text, tab-separated. docBlocks FILE SECTION LANG
docBlocks() {
    local section k lang n=0
    section=$(docSection "$1" "$2")
    while IFS=$'\t' read -r k lang; do
        langIs "$3" "$lang" || continue
        n=$((n + 1))
        docBlockText "$1" "$k" | sed "s/^/$n\t$k\t/"
    done < <(awk -F '\t' '$1 == "block" { print $2 "\t" $3 }' <<<"$section")
}
# The page number of the Nth LANG block under SECTION. docBlockNumber FILE SECTION LANG N
docBlockNumber() {
    local blocks k
    blocks=$(docBlocks "$1" "$2" "$3")
    k=$(awk -F '\t' -v n="$4" '$1 == n { print $2; exit }' <<<"$blocks")
    [[ -n $k ]] || fail "$1 has no $3 block $4 under '$2'"
    echo "$k"
}
# The page number of the first LANG block under SECTION with a line that matches the extended
# regular expression REGEX. docBlockNumberWith FILE SECTION LANG REGEX
docBlockNumberWith() {
    local blocks k
    blocks=$(docBlocks "$1" "$2" "$3")
    k=$(re="$4" awk -F '\t' '$3 ~ ENVIRON["re"] { print $2; exit }' <<<"$blocks")
    [[ -n $k ]] || fail "$1 has no $3 block with a line matching '$4' under '$2'"
    echo "$k"
}
# The text of the Nth LANG block under SECTION, claimed. docBlock FILE SECTION LANG N
docBlock() {
    local k
    k=$(docBlockNumber "$@")
    docClaim "$1" "$k"
}
# The text of the first LANG block under SECTION with a line matching REGEX, claimed.
#   docBlockWith FILE SECTION LANG REGEX
docBlockWith() {
    local k
    k=$(docBlockNumberWith "$@")
    docClaim "$1" "$k"
}
# The one line that matches the extended regular expression REGEX in the LANG blocks under
# SECTION. Its block is claimed when that line is all of it; a block with more lines is the
# claim of a check that reads all of them. docLine FILE SECTION LANG REGEX
docLine() {
    local blocks lines k
    blocks=$(docBlocks "$1" "$2" "$3")
    lines=$(re="$4" awk -F '\t' '$3 ~ ENVIRON["re"]' <<<"$blocks")
    [[ -n $lines ]] || fail "$1 has no line matching '$4' in a $3 block under '$2'"
    [[ $lines != *$'\n'* ]] || fail "$1 has more than one line matching '$4' under '$2': $lines"
    k=$(cut -f 2 <<<"$lines")
    if [[ $(awk -F '\t' -v k="$k" '$2 == k' <<<"$blocks" | wc -l) == 1 ]]; then claim "$1" "$k"; fi
    cut -f 3- <<<"$lines"
}
# The page number of the code block of the list item under SECTION whose text starts with ITEM.
#   docItemBlockNumber FILE SECTION ITEM
docItemBlockNumber() {
    local k section
    local item="//c:item[starts-with(normalize-space(c:paragraph[1]), '$3')]"
    k=$(docXml "$1" -m "($item//c:code_block)[1]" -v 'count(preceding::c:code_block) + 1')
    section=$(docSection "$1" "$2")
    if [[ -z $k ]] || ! awk -F '\t' -v k="$k" '$1 == "block" && $2 == k { found = 1 }
        END { exit !found }' <<<"$section"; then
        fail "$1 has no list item '$3...' with a code block under '$2'"
    fi
    echo "$k"
}
# The text of that block, claimed. docItemBlock FILE SECTION ITEM
docItemBlock() {
    local k
    k=$(docItemBlockNumber "$@")
    docClaim "$1" "$k"
}
# The code spans under SECTION (in paragraphs, list items and table cells), a line each.
#   docSpans FILE SECTION
docSpans() {
    local section
    section=$(docSection "$1" "$2")
    awk -F '\t' '$1 == "code" { print $2 }' <<<"$section"
}
# The first code span under SECTION that matches the extended regular expression REGEX, a fact
# that the check attests. docSpanWith FILE SECTION REGEX
docSpanWith() {
    local section span
    section=$(docSection "$1" "$2")
    span=$(re="$3" awk -F '\t' '$1 == "code" && $2 ~ ENVIRON["re"] { print $2 "\t" $3; exit }' \
        <<<"$section")
    [[ -n $span ]] || fail "$1 has no code span matching '$3' under '$2'"
    record fact "$1" "${span#*$'\t'}" "${span%$'\t'*}"
    echo "${span%$'\t'*}"
}

# Whether block K of PAGE shows what ran: the file NEW, the block as what ran makes it. If not,
# how they differ, as diff -u with the page's own line numbers, naming WHAT; and NEW is kept for
# bash .ci/run --update, which rewrites the block with it. A block may stand for what ran in a
# form of its own (a reader's): SAME, a command that reads two files, says whether it is the
# same all the same. pageShows PAGE K WHAT NEW [SAME...]
pageShows() {
    local page=$1 k=$2 what=$3 new=$4 line shown
    shown=$(mktemp)
    docBlockText "$page" "$k" >"$shown"
    if cmp -s "$shown" "$new" || { (($# > 4)) && "${@:5}" "$shown" "$new"; }; then
        rm -f "$shown"
        return 0
    fi
    line=$(docBlockLine "$page" "$k")
    printf '%s:%s: %s, as the page shows it, is not what ran' "$page" "$line" "$what"
    printf ' (bash .ci/run --update rewrites it):\n'
    diff -u --label "the page, $page" --label "what ran" "$shown" "$new" |
        awk -v offset="$((line - 1))" '/^@@ -[0-9]+/ { split($2, old, ","); sub(/^-/, "", old[1])
            $2 = "-" (old[1] + offset) (2 in old ? "," old[2] : "") } { print }'
    if [[ -n ${UPDATES-} ]]; then
        mkdir -p "$UPDATES"
        { printf '%s\t%s\t%s\n' "$page" "$k" "$what"; cat "$new"; } >"$UPDATES/$page.$k"
    fi
    rm -f "$shown"
    return 1
}

# The README's sample run: a terminal's screen, each command behind "$ ". The first runs the
# program, and its output runs to the next command; the Enter that ends its wait is the first of
# the empty lines right before its output's last line. sampleNumber: its block's number.
sampleNumber() { docBlockNumber README.md 'A sample run' '*' 1; }
sample() {
    local screen
    screen=$(docClaim README.md "$(sampleNumber)")
    [[ $screen == '$ '* ]] || fail "README.md's sample run does not start with \"\$ COMMAND\""
    printf '%s\n' "$screen"
}
sampleCommand() { sample | sed -n '1s/^\$ //p'; }
# The sample's screen less the Enter, as its commands leave it when they are typed with no input;
# --program: the first command's output alone, which is what the program writes with no input.
#   sampleScreen [--program]
sampleScreen() {
    local lines last i enter
    mapfile -t lines <<<"$(sample)"
    last=$((${#lines[@]} - 1))
    for ((i = 1; i < ${#lines[@]}; i++)); do
        if [[ ${lines[i]} == '$ '* ]]; then last=$((i - 1)) && break; fi
    done
    enter=$last
    while ((enter > 1)) && [[ -z ${lines[enter - 1]} ]]; do enter=$((enter - 1)); done
    ((enter < last)) ||
        fail "README.md's sample run shows no Enter: no empty line before the program's last line"
    for ((i = 0; i < ${#lines[@]}; i++)); do
        if [[ ${1-} == --program ]] && ((i == 0 || i > last)); then continue; fi
        ((i == enter)) || printf '%s\n' "${lines[i]}"
    done
}
sampleOutput() { sampleScreen --program; }
# LINES, run in FOLDER in one shell with no input, stopping at the first that fails: status 0,
# and the sample's program output, byte for byte, or (--at-end) at the end of theirs.
#   showsSample FOLDER LINES [--at-end]
showsSample() {
    local shown expected status=0
    [[ -n $2 ]] || fail "no command to run"
    shown=$(mktemp) expected=$(mktemp)
    sampleOutput >"$expected"
    awk '{ print "$ " $0 }' <<<"$2"
    (cd "$1" && bash -e -c "$2") </dev/null >"$shown" || status=$?
    cat "$shown"
    seen "$shown"
    ((status == 0)) || fail "'$2' ended with status $status"
    [[ -z ${3-} ]] || tail -c "$(wc -c <"$expected")" "$shown" >"$shown.end"
    diff -u --label "the README's sample run" --label "what '${2//$'\n'/; }' showed" "$expected" \
        "$shown${3:+.end}" || fail "'$2' did not show the README's sample run, as above"
    rm -f "$shown" "$shown.end" "$expected"
    echo "'$2': status 0, and the README's sample run${3:+ at the end}"
}

# The checks, as CTest runs them: their project configured in build/checks, with what it says in
# build/logs/checks.log, then ctest with OPTION..., which shows a line for each check as it ends,
# the whole output of each that fails (unless CTEST_OUTPUT_ON_FAILURE is 0), and the summary.
#   runChecks [OPTION...]
runChecks() {
    local log=build/logs/checks.log
    mkdir -p build/logs
    cmake -S .ci -B build/checks -G 'Unix Makefiles' -DRANGED_FOR_WALK="${RANGED_FOR_WALK-}" \
        -DRANGED_FOR_CORES="$(nproc)" >"$log" 2>&1 ||
        fail "the checks could not be set up: $(cat "$log")"
    # Its line for each check that starts, which the line for its end follows, left out, and
    # the one that says where it runs.
    # One more at a time than there are cores: many checks spend a part of their time waiting (on
    # the network, a terminal's stillness, wine).
    CTEST_OUTPUT_ON_FAILURE=${CTEST_OUTPUT_ON_FAILURE-1} ctest --test-dir build/checks \
        --no-label-summary --parallel "$(($(nproc) + 1))" "$@" 2>&1 |
        sed -u -E '/^ +Start +[0-9]+: /d; /^Internal ctest changing into directory: /d' || return
}
# Whether the lines of the file WANT stand in the file GOT in a row, each as words of its line
# (--start: its first words): 0 if they do; 1 if they do once each number is let be any, and
# NEW then holds GOT's words for them; 2 if not even so. linesInRow [--start] WANT GOT NEW
linesInRow() {
    local start=''
    [[ $1 != --start ]] || { start=1 && shift; }
    awk -v start="$start" -v new="$3" '
        # A word as its numbers leave it: each run of digits one 0.
        function shape(word) { gsub(/[0-9]+/, "0", word); return word }
        # Where, in the got line G, the want line K stands as words: 0 if nowhere; exact[K] says
        # whether each word stands as it is.
        function at(k, g,   n, m, j, t, same, loose) {
            n = split(want[k], w, " "); m = split(got[g], h, " ")
            for (j = 1; j + n - 1 <= m && (!start || j == 1); j++) {
                same = 1; loose = 1
                for (t = 1; t <= n; t++) {
                    if (h[j + t - 1] != w[t]) same = 0
                    if (shape(h[j + t - 1]) != shape(w[t])) { loose = 0; break }
                }
                if (loose) { exact[k] = same; from[k] = j; return j }
            }
            return 0
        }
        NR == FNR { want[++wanted] = $0; next } { got[++gotten] = $0 }
        END {
            best = 0
            for (i = 0; i + wanted <= gotten; i++) {
                all = 1; same = 1
                for (k = 1; k <= wanted; k++) {
                    if (!at(k, i + k)) { all = 0; break }
                    if (!exact[k]) same = 0
                }
                if (all && same) exit 0
                if (all && !best) { best = i + 1; for (k = 1; k <= wanted; k++) {
                    n = split(want[k], w, " "); split(got[i + k], h, " "); line = h[from[k]]
                    for (t = 1; t < n; t++) line = line " " h[from[k] + t]
                    lines[k] = line } }
            }
            if (!best) exit 2
            for (k = 1; k <= wanted; k++) print lines[k] > new
            exit 1
        }' "$1" "$2"
}
