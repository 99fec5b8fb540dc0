"""How the checks compare what a page shows with what ran, and judge the facts of its prose.

Plain functions of text, with no file, process or page of their own: test_matchers.py tests each.
"""

from __future__ import annotations

import difflib
import re
import shlex
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Sequence

from .pages import Block, Heading, Section


def words(line: str) -> str:
    """A line as a reader reads code: its words, whatever the spaces between them."""
    return " ".join(line.split())


def slug(heading: str) -> str:
    """A heading as a part of a check's name: "A number more" is a-number-more."""
    return re.sub(r"[^a-z0-9]+", "-", heading.lower()).strip("-")


def unified(old: str, new: str, old_label: str, new_label: str, first_line: int = 1) -> str:
    """How NEW differs from OLD, as diff -u shows it, OLD's lines numbered from FIRST_LINE."""
    lines = difflib.unified_diff(
        old.splitlines(), new.splitlines(), old_label, new_label, lineterm=""
    )

    def renumber(m: re.Match[str]) -> str:
        return f"@@ -{int(m.group(1)) + first_line - 1}{m.group(2) or ''} +"

    return "\n".join(re.sub(r"^@@ -(\d+)(,\d+)? \+", renumber, line) for line in lines)


def page_diff(shown: str, new: str, page: str, first_line: int) -> str:
    """How a block as the page shows it differs from what ran, numbered by the page's lines."""
    return unified(shown, new, f"the page, {page}", "what ran", first_line)


def rewrite_block(lines: list[str], start: int, end: int, prefix: str, text: str) -> list[str]:
    """A page's lines with the fenced block from line START to END (its fences) holding TEXT,
    each line behind the fence's PREFIX (a list item's indent, a quote's "> ")."""
    new = [(prefix + line).rstrip(" ") for line in text.splitlines()]
    return lines[:start] + new + lines[end - 1 :]


# The sample run: a terminal's screen, each command behind "$ ". The first runs the program, and
# its output runs to the next command; the Enter that ends its wait is the first of the empty
# lines right before its output's last line.


def program_end(lines: Sequence[str]) -> int:
    """The index of the last line of the first command's output."""
    for i in range(1, len(lines)):
        if lines[i].startswith("$ "):
            return i - 1
    return len(lines) - 1


def enter_index(lines: Sequence[str]) -> int:
    """Where the Enter goes on a screen: the first of the empty lines right before the last
    line of the program's output."""
    enter = program_end(lines)
    while enter > 1 and lines[enter - 1] == "":
        enter -= 1
    return enter


def without_enter(lines: Sequence[str]) -> list[str] | None:
    """The screen less its Enter, as its commands leave it when typed with no input; None if
    the screen shows no Enter."""
    enter = enter_index(lines)
    if enter >= program_end(lines):
        return None
    return [line for i, line in enumerate(lines) if i != enter]


def with_enter(lines: Sequence[str]) -> list[str]:
    """What ran with no input, with the Enter a user types where the program waited."""
    enter = enter_index(lines)
    return [*lines[:enter], "", *lines[enter:]]


def program_output(lines: Sequence[str]) -> list[str] | None:
    """The first command's output alone, less the Enter: what the program writes with no input."""
    end = program_end(lines)
    screen = without_enter(lines)
    return None if screen is None else screen[1:end]


def last_lines(text: str, count: int) -> str:
    """The last COUNT lines of a text, whole."""
    return "".join(text.splitlines(keepends=True)[-count:]) if count else ""


def command_output(screen: str, command: str) -> list[str]:
    """The lines COMMAND showed on a screen of commands each behind "$ ", up to the next."""
    lines = screen.splitlines()
    if f"$ {command}" not in lines:
        return []
    start = lines.index(f"$ {command}") + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("$ ")), len(lines))
    return lines[start:end]


def shown_numbers(text: str) -> list[str]:
    """The numbers a run shows, in order: the integer lines from the first one on."""
    numbers: list[str] = []
    for line in text.splitlines():
        if re.fullmatch(r"-?[0-9]+", line):
            numbers.append(line)
        elif numbers:
            break
    return numbers


def range_for_loops(code: str) -> list[str]:
    """The loop variables of the range-based for loops of CODE, as declared."""
    return [
        " ".join(m.group(1).split())
        for m in re.finditer(r"\bfor\s*\((?:[^;()]*;)?((?:[^;():]|::)+?)\s*(?<!:):(?!:)", code)
    ]


def jobs_named(context: str, at: int, jobs: Sequence[str]) -> list[str]:
    """Of JOBS ("KEY<tab>NAME" each), the one that the clause CONTEXT names nearest the fact at
    AT, as "the Linux job" (the start of its name, or its key); none if it names none, or if what
    it names nearest is a kind of job ("its Debian 13 jobs")."""
    found: list[tuple[int, str]] = []
    for m in re.finditer(r"((?:[\w-]+ )?[\w-]+(?: [0-9]+)?) (jobs?)\b", context):
        said = m.group(1).lower()
        ways = (said, said.split(" ", 1)[-1])
        named = [
            job
            for job in jobs
            if any(
                w == job.split("\t")[0] or job.split("\t")[1].lower().startswith(w) for w in ways
            )
        ]
        if m.group(2) == "jobs" or named:
            found.append((abs(m.start() - at), "" if m.group(2) == "jobs" else named[0]))
    nearest = min(found)[1] if found else ""
    return [nearest] if nearest else []


def preset_builds(configure: Sequence[dict[str, Any]]) -> dict[str, tuple[str, str]]:
    """Each configure preset that is offered, with what it builds (the program, and its test
    suite if its tests are on) and how: "Release, optimised", "Debug, unoptimised, with debug
    information", as their cache variables say, inherited ones too."""
    by_name = {str(p["name"]): p for p in configure}

    def variables(name: str) -> dict[str, Any]:
        preset = by_name[name]
        parents = preset.get("inherits") or []
        found: dict[str, Any] = {}
        for parent in reversed([parents] if isinstance(parents, str) else parents):
            found.update(variables(parent))
        found.update(preset.get("cacheVariables") or {})
        return found

    builds = {}
    for name, preset in by_name.items():
        if preset.get("hidden"):
            continue
        v = variables(name)
        kind = str(v.get("CMAKE_BUILD_TYPE", ""))
        how = {"Release": "Release, optimised", "Debug": "Debug, unoptimised"}.get(
            kind, kind or "no build type"
        )
        tests = str(v.get("BUILD_TESTING", "ON")).upper() not in ("OFF", "FALSE", "0")
        what = "the program" + (" and its test suite" if tests else "")
        if kind == "Debug":
            what += ", with debug information"
        if str(v.get("RANGED_FOR_EXAMPLES", "")).upper() == "ON":
            what += ", and the programs of EXAMPLES.md"
        builds[name] = (what, how)
    return builds


def integers(text: str) -> list[int]:
    """The whole numbers of a text, in order."""
    return [int(n) for n in re.findall(r"(?<![\w.])-?[0-9]+(?![\w.])", text)]


def copy_or_reference(declaration: str) -> str:
    """Whether a loop variable so declared is a copy of each element or a reference to it."""
    return "reference" if "&" in declaration else "copy"


@dataclass
class InRow:
    """Whether lines stand in a row: exactly, or once each number is let be any (and then
    what stands there)."""

    exact: bool
    found: list[str]


def lines_in_row(want: Sequence[str], got: Sequence[str], start: bool = False) -> InRow | None:
    """Whether the lines WANT stand in GOT in a row, each as words of its line (START: as the
    start of its line, up to the end of a word); None if not even with any numbers."""

    def loose(line: str) -> re.Pattern[str]:
        parts = [re.sub(r"[0-9]+", "[0-9]+", re.escape(word)) for word in line.split()]
        edge = r"(?<!\S)" if not start else "^"
        return re.compile(edge + r"\s+".join(parts) + (r"(?![A-Za-z0-9_])" if start else r"(?!\S)"))

    patterns = [loose(line) for line in want]
    first: list[str] | None = None
    for i in range(0, len(got) - len(want) + 1):
        found = [p.search(words(got[i + k])) for k, p in enumerate(patterns)]
        if all(found):
            matched = [m.group() for m in found if m]
            if matched == [words(line) for line in want]:
                return InRow(True, matched)
            if first is None:
                first = matched
    return None if first is None else InRow(False, first)


def code_lines(source: str) -> list[str]:
    """A program's lines, less its comment lines and empty lines."""
    return [
        line for line in source.splitlines() if line.strip() and not line.strip().startswith("//")
    ]


def quoted_code(quoted: Sequence[str], code: Sequence[str]) -> list[str] | None:
    """None if the lines QUOTED stand in CODE in a row, word by word; else the run of CODE's
    lines most like them, indented as QUOTED's first line."""
    want = [words(line) for line in quoted]
    best, at = -1, 0
    for i in range(0, len(code) - len(want) + 1):
        same = sum(words(code[i + k]) == w for k, w in enumerate(want))
        if same == len(want):
            return None
        if same > best:
            best, at = same, i
    indent = re.match(r"[ \t]*", quoted[0]).group() if quoted else ""  # type: ignore[union-attr]
    first = re.match(r" *", code[at]).group() if at < len(code) else ""  # type: ignore[union-attr]
    return [indent + line.removeprefix(first) for line in code[at : at + len(want)]]


def change_lines(source: str, old: Sequence[str], new: Sequence[str]) -> str | None:
    """SOURCE with the lines OLD (word by word) giving way to NEW, indented as the first of
    them; None if SOURCE has no such lines."""
    lines = source.splitlines()
    for i in range(0, len(lines) - len(old) + 1):
        if all(words(lines[i + k]) == words(line) for k, line in enumerate(old)):
            indent = re.match(r"[ \t]*", lines[i]).group()  # type: ignore[union-attr]
            changed = lines[:i] + [indent + line for line in new] + lines[i + len(old) :]
            return "\n".join(changed) + "\n"
    return None


def install_arguments(command: str) -> list[str]:
    """The packages of an apt-get install command, up to the first word that ends it."""
    if "apt-get install " not in command:
        raise ValueError(f"no apt-get install in '{command}'")
    packages = []
    for word in command.split("apt-get install ", 1)[1].split():
        if word in ("&&", ";", "||"):
            break
        if not word.startswith("-"):
            packages.append(word)
    if not packages:
        raise ValueError(f"no package to install in '{command}'")
    return packages


# A debugger's screen against the page's session.


def any_address(text: str) -> str:
    """Addresses and process ids as one, which differ from run to run."""
    return re.sub(r"process [0-9]+", "process …", re.sub(r"0x[0-9a-f]+", "0x…", text))


def as_on_page(screen: str, folders: Iterable[str], page_folder: str) -> str:
    """A screen with the checkout's folder (by each path it is reached by) as the page shows
    it, with no CR and no blanks at a line's end."""
    for folder in folders:
        screen = screen.replace(folder, page_folder)
    return "\n".join(line.rstrip() for line in screen.replace("\r", "").splitlines())


def address_opcodes(
    page: Sequence[str], screen: Sequence[str]
) -> list[tuple[str, int, int, int, int]]:
    """How the screen's lines stand to the page's, addresses and process ids aside: difflib's
    opcodes, from the page's lines to the screen's."""
    matcher = difflib.SequenceMatcher(
        None, [any_address(x) for x in page], [any_address(x) for x in screen], autojunk=False
    )
    return matcher.get_opcodes()


def session_blocks(
    page: Sequence[str], starts: Sequence[int], screen: Sequence[str]
) -> list[list[str]]:
    """The screen split into the page's blocks of the session: PAGE, the session's lines after
    its command; STARTS, where each block starts in it. A line the screen has as the page has it
    (addresses and process ids aside) is the page's own; a line in place of the page's goes in
    that line's block."""
    blocks: list[list[str]] = [[] for _ in starts]
    current = 0

    def block_of(i: int) -> int:
        return max(b for b, s in enumerate(starts) if s <= i or b == 0)

    for op, i1, i2, j1, j2 in address_opcodes(page, screen):
        for i in range(i1, i2):
            current = block_of(i)
            if op == "equal":
                blocks[current].append(page[i])
        if op != "equal":
            blocks[current].extend(screen[j1:j2])
    return blocks


def without_question(
    screen: Sequence[str], question: str, lines: Sequence[str]
) -> list[str] | None:
    """The screen less the page's LINES, which start with QUESTION, and what stands between the
    program's path and them; None unless they stand, as they are, after the program's path."""
    at = next((i for i, line in enumerate(screen) if line.startswith(question)), None)
    if at is None:
        return None
    path = next((i for i in range(at, -1, -1) if screen[i].startswith("Starting program: ")), None)
    end = at + len(lines)
    if path is None or list(screen[at:end]) != list(lines):
        return None
    return [*screen[: path + 1], *screen[end:]]


def answers(screen: Sequence[str], *commands: str) -> dict[str, str]:
    """gdb's first answer ("$N = VALUE") to each of COMMANDS, as VALUE ("" if none)."""
    found = {command: "" for command in commands}
    for at, line in enumerate(screen[:-1]):
        command = line.removeprefix("(gdb) ")
        if command in found and not found[command]:
            answer = re.match(r"^\$[0-9]+ = (.*)", screen[at + 1])
            found[command] = answer.group(1) if answer else ""
    return found


def type_and_value(answer: str) -> str:
    """ "(TYPE) VALUE" of an answer, named ("(TYPE) $N = VALUE") or not."""
    return re.sub(r"^(\([^)]*\)) \$[0-9]+ = ", r"\1 ", answer)


# The facts net: each fact of the prose stands in a line of what the checks that read its section
# saw, beside what its clause says it is of.

PLACEHOLDER = r"(?<![A-Za-z0-9_$%])(?:NAME|ADDRESS|DIR|REGEX)(?![A-Za-z0-9_])"


def fact_pattern(fact: str) -> re.Pattern[str]:
    """A fact as a whole token: its spaces any, its placeholders any word, a word or number at
    either end not going on (3.22 is not in 3.22.1, nor tbreak 3 in tbreak 30)."""
    parts = [p for p in re.split(rf"(\s+|{PLACEHOLDER})", fact) if p]
    pattern = "".join(
        r"\s+" if p.isspace() else r"\S+" if re.fullmatch(PLACEHOLDER, p) else re.escape(p)
        for p in parts
    )
    if re.match(r"\w", fact):
        pattern = r"(?<![A-Za-z0-9_])" + pattern
    if re.match(r"[0-9]", fact):
        pattern = r"(?<![0-9][.,])" + pattern
    if re.search(r"\w$", fact):
        pattern += r"(?![A-Za-z0-9_])"
    if re.search(r"[0-9]$", fact):
        pattern += r"(?![.,][0-9])"
    return re.compile(pattern)


COUNTS = "two three four five six seven eight nine ten eleven twelve".split()
# A word of the vocabulary and the words that say the same in what ran.
SAME = {
    "smallest first": ("smallest first", "ascending"),
    "largest first": ("largest first", "descending"),
    "pass": ("passed", "passes", "pass"),
    "fail": ("failed", "fails", "fail"),
    # What a build's type says of it; the type itself (Debug) is a name, matched as it is.
    "optimised": ("optimised", "Release"),
    "unoptimised": ("unoptimised", "Debug"),
}
# Words that say nothing of what a fact is of.
STOPWORDS = set(
    """a an the for and or nor of to in on at is are be been it its this that these those with by as
    from which when then so if not no but than there here their them they you your what who how
    into onto out up down over under also only just too very more most less all any each every
    both either other such can may might must will would should could do does did has have had
    was were one later earlier newer older off once first last same own""".split()
)


CASED = {"Debug", "Release", "Enter", "F5", "F10", "F11"}


def value_pattern(kind: str, fact: str) -> re.Pattern[str]:
    """What stands for a fact in what ran: a count as its number or its word, a word of the
    vocabulary as any word that says the same, anything else as a whole token."""
    if kind == "count":
        number = str(COUNTS.index(fact.lower()) + 2)
        return re.compile(rf"(?<![\w.,-])(?:{number}|{fact})(?![\w-]|[.,][0-9])", re.I)
    if kind == "word":
        # Each word that says the same is looked up under the first of them.
        key = fact.lower()
        key = next((k for k, same in SAME.items() if key in same), key)
        # A build type and a key are names, as CMake and a keyboard spell them.
        same = SAME.get(key, (fact if fact in CASED else key,))
        words = "|".join(re.escape(w) if w in CASED else f"(?i:{re.escape(w)})" for w in same)
        return re.compile(rf"(?<![\w-])(?:{words})(?![\w-])")
    return fact_pattern(fact)


def stem(word: str) -> str:
    """A word as its subject is named: no case, no possessive."""
    return re.sub(r"['’]s$", "", word.lower())


WORD_OF_PROSE = re.compile(r"[A-Za-z][\w+#'’.-]*[\w+#]|[A-Za-z]")


def _neighbours(context: str, at: int, fact: str) -> list[tuple[int, str, bool]]:
    """The words of CONTEXT that say something, each with how far it stands from the fact at AT
    and whether only words that say nothing stand between them."""
    found = []
    for m in WORD_OF_PROSE.finditer(context):
        if m.start() < at + len(fact) and m.end() > at:
            continue
        word = stem(m.group().rstrip("."))
        if word in STOPWORDS or word in COUNTS or len(word) < 2:
            continue
        if re.fullmatch(PLACEHOLDER, m.group()):
            continue
        if m.end() <= at:
            between, distance = context[m.end() : at], at - m.end()
        else:
            between, distance = context[at + len(fact) : m.start()], m.start() - at - len(fact)
        said = all(stem(w) in STOPWORDS for w in WORD_OF_PROSE.findall(between))
        found.append((distance, word, said and not re.search(r"[0-9,;()]", between)))
    return sorted(found)


# How many of the words nearest a fact the net reads as its subject, and how many of them a line
# that attests it must hold.
NEAR, HELD = 3, 2


def subjects(context: str, at: int, fact: str, near: int = NEAR) -> list[str]:
    """What the clause CONTEXT says the fact at AT is of: its NEAR nearest words that say
    something, nearest first."""
    return list(dict.fromkeys(w for _, w, _ in _neighbours(context, at, fact)))[:near]


def next_to(context: str, at: int, fact: str) -> list[str]:
    """The word right before and the one right after the fact at AT ("CMake" in "CMake 3.25 or
    later"), where nothing but words that say nothing stands between them (no number, comma,
    semicolon or bracket): each names what the fact is of by itself."""
    return list(dict.fromkeys(w for _, w, beside in _neighbours(context, at, fact) if beside))


# Words too common in what the checks see to say, alone, what a fact is of.
WEAK = set(
    """program programs page pages check checks file files run runs ran show shows shown make
    makes made time new each build builds built status""".split()
)


def holds_subject(line: str, words: Sequence[str], held: int = HELD) -> bool:
    """Whether a line of what ran names HELD of the subjects WORDS, or as many as there are: each
    as a word of its own, an option's name (--update) too, with or without an ending (a plural, a
    possessive, a past: "press" in "pressed")."""
    bases = [w[:-1] if len(w) > 3 and w.endswith("s") and w[-2] != "s" else w for w in words]
    named = sum(
        1
        for b in bases
        if re.search(rf"(?<![\w-])(?:--)?{re.escape(b)}(?:s|es|'s|d|ed|ing)?(?![\w-])", line, re.I)
    )
    return named >= min(held, len(bases)) if bases else False


# Facts whose subject goes without saying: code, an option, a command typed at a prompt, each
# read as it stands; but a short one (a key, a one-letter command) is too common to stand alone.
NEED_SUBJECT = {"number", "count", "word"}
# A fact that a check attests: what it is of, and its value, apart.
ATTESTED, IS = "attested: ", " := "


def attested(subject: str, value: object) -> str:
    """The line that a check sees for a fact it attests: VALUE, of SUBJECT."""
    return f"{ATTESTED}{subject}{IS}{value}"


def names(line: str, name: str) -> bool:
    """Whether LINE holds NAME as a word of its own, as it is spelt: a row's name is a name."""
    return re.search(rf"(?<![\w-]){re.escape(name)}(?![\w-])", line, re.I) is not None


# A code span that is a word of the vocabulary (`Release`) is read as that word.
WORD_ONLY = re.compile(r"Debug|Release|RelWithDebInfo|MinSizeRel")


def parts(line: str) -> tuple[str, str]:
    """What a line of what ran is of, and what it says: for a fact a check attested, its subject
    and its value; for any other line, the line and the line."""
    if line.startswith(ATTESTED):
        subject, _, value = line[len(ATTESTED) :].partition(IS)
        return subject, value
    return line, line


NUMERIC = re.compile(r"-?[0-9][0-9.,]*")


def attested_in(
    kind: str,
    fact: str,
    words: Sequence[str],
    lines: Sequence[str],
    beside: Sequence[str] = (),
    row: Sequence[str] = (),
    files: Sequence[str] = (),
    every: bool = False,
) -> bool:
    """Whether one line of LINES or of the code FILES holds the fact. A fact that needs its
    subject (a number, a count, a word of the vocabulary, a short code span, a name with a
    version) needs that line to hold two of its subjects WORDS (EVERY: all; a word of the
    vocabulary: one that says something), or one word BESIDE it, and, in a table's row, a word
    of the row's name ROW; and a number is no count of what ran in code."""
    pattern = value_pattern(kind, fact)
    # A build type in a code span has its subject as the word of the vocabulary has.
    if kind == "span" and WORD_ONLY.fullmatch(fact):
        kind = "word"
    counted = kind in ("number", "count") or NUMERIC.fullmatch(fact) is not None
    versioned = kind == "name" and re.search(r"[+-][0-9]", fact) is not None
    # A clause that names nothing names no subject.
    need = (kind in NEED_SUBJECT or len(fact) <= 2 or counted or versioned) and bool(
        words or beside
    )
    strong = [w for w in words if w not in WEAK]
    if kind == "word" and strong:
        words = strong
    held = NEAR if every else 1 if kind == "word" and strong else HELD
    # A short command stands for itself where it is typed alone at a prompt or to a question.
    typed = re.compile(rf"[)\]?:>$#] {re.escape(fact)}\s*$") if kind == "span" else None
    for line in lines if counted else [*lines, *files]:
        of, value = parts(line)
        if not pattern.search(value):
            continue
        if not need:
            return True
        if row and not any(names(of, w) for w in row):
            continue
        if (
            holds_subject(of, words, held)
            or any(holds_subject(of, [w]) for w in beside if w not in WEAK)
            or (typed and typed.search(line))
        ):
            return True
    return False


def names_a_file(fact: str, exists: Callable[[str], bool]) -> bool:
    """Whether a fact is a path of the checkout: a file, or a folder named without its slash."""
    return (
        not fact.endswith("/")
        and re.fullmatch(r"[\w.-][\w./-]*", fact) is not None
        and re.search(r"[./]", fact) is not None
        and exists(fact.removeprefix("./"))
    )


def without_comments(code: str, python: bool = False) -> str:
    """C++ (or Python) CODE without its comments: what a comment says is no witness of what
    ran."""
    if python:
        return re.sub(r"(?m)^(\s*)#.*$|\s+#\s.*$", r"\1", code)
    return re.sub(r"/\*.*?\*/|//[^\n]*", "", code, flags=re.S)


def without_places(text: str, places: Sequence[tuple[str, str]]) -> str:
    """TEXT with each place of this machine (the checkout, the home folder, the temporary
    folders, the user's name) put as its name: where a check ran is no fact's witness."""
    for place, name in places:
        if not place:
            continue
        if re.fullmatch(r"\w+", place):
            text = re.sub(rf"(?<![\w-]){re.escape(place)}(?![\w-])", name, text)
        elif place.startswith("/"):
            # A folder as a path starts with it, not a path that ends in its name (build/tmp).
            text = re.sub(rf"(?<![\w./-]){re.escape(place)}(?![\w.-])", name, text)
        else:
            text = text.replace(place, name)
    return text


# How the words of an exemption are joined, when it names more than one.
JOINED = " + "
REASONS = ("another system", "a network", "a password", "an editor")


@dataclass(frozen=True)
class Exemption:
    """An entry of .ci/unattested: a fact, the words that stand in its clause wherever it is
    meant, one of REASONS, and why in full."""

    line: int
    fact: str
    words: str
    reason: str
    why: str

    def covers(self, fact: str, context: str) -> bool:
        return fact == self.fact and all(
            fact_pattern(w).search(context) for w in self.words.split(JOINED)
        )


@dataclass(frozen=True)
class ProseFact:
    """A fact of the prose, as the net judges it."""

    page: str
    line: int
    section: str
    text: str
    kind: str = "span"
    context: str = ""
    at: int = 0
    row: str = ""  # the name of its table's row, for a fact of a cell after the first


@dataclass(frozen=True)
class Judged:
    page: str
    line: int
    fact: str
    verdict: str  # unattested; listed-attested: an exemption a check attests; listed-missing
    section: str = ""
    subjects: tuple[str, ...] = ()
    beside: tuple[str, ...] = ()
    entry: int = 0


def judge(
    facts: Iterable[ProseFact],
    corpus: Callable[[str, str], tuple[Sequence[str], Sequence[str]]],
    claimed: set[tuple[str, int, str, int]],
    listed: Sequence[Exemption],
    exists: Callable[[str], bool],
    everywhere: Sequence[str] = (),
) -> list[Judged]:
    """Each fact that nothing attests, each exemption that covers no fact, and each that covers a
    fact a check attests. CORPUS: the lines the checks of a page's section saw, and those of the
    files they compared. EVERYWHERE: what the checks attested, which attests a number, a count or
    a name wherever it stands on the pages, by all three of its subjects (a word of the
    vocabulary is its section's)."""
    faults: list[Judged] = []
    used: set[int] = set()
    for f in facts:
        words = subjects(f.context, f.at, f.text) if f.context else []
        beside = next_to(f.context, f.at, f.text) if f.context else []
        seen, files = corpus(f.page, f.section)
        row = [stem(w) for w in WORD_OF_PROSE.findall(f.row) if stem(w) not in STOPWORDS]
        found = (
            (f.page, f.line, f.text, -1) in claimed
            or (f.page, f.line, f.text, f.at) in claimed
            or attested_in(f.kind, f.text, words, seen, beside, row, files)
            # Away from its section, by every one of its subjects, not a word beside it alone.
            or (
                f.kind in ("number", "count", "name")
                and bool(words)
                and attested_in(f.kind, f.text, words, everywhere, (), row, every=True)
            )
            or (f.kind in ("span", "link") and names_a_file(f.text, exists))
        )
        covering = [e for e in listed if e.covers(f.text, f.context)]
        used.update(e.line for e in covering)
        if covering:
            if found:
                faults.append(
                    Judged(f.page, f.line, f.text, "listed-attested", entry=covering[0].line)
                )
        elif not found:
            faults.append(
                Judged(f.page, f.line, f.text, "unattested", f.section, tuple(words), tuple(beside))
            )
    for e in listed:
        if e.line not in used:
            faults.append(Judged("", 0, e.fact, "listed-missing", entry=e.line))
    return faults


def changes(section: Section) -> dict[str, list[Block]]:
    """The changes to try under SECTION: each heading whose own text holds a cpp block, with its
    blocks in order; a heading below one with none of its own (what it shows, say) is part of
    it."""
    own: dict[str, bool] = {}
    order: list[tuple[str, Block]] = []
    heading = ""
    for node in section.nodes:
        if isinstance(node, Heading):
            heading = node.title
            own[heading] = False
        elif isinstance(node, Block) and heading:
            order.append((heading, node))
            own[heading] = own[heading] or node.lang == "cpp"
    found: dict[str, list[Block]] = {}
    change = ""
    for heading, block in order:
        if own[heading]:
            change = heading
        if change:
            found.setdefault(change, []).append(block)
    return found


# The README's picture of a loop's two iterators, drawn from the numbers the program shows.

SVG = "{http://www.w3.org/2000/svg}"
INTEGER = re.compile(r"-?[0-9]+")


def iterators_svg(numbers: Sequence[str]) -> str:
    """A loop's two iterators over NUMBERS, as an SVG: a box for each number, in the order the loop
    walks them, then a dashed empty one; begin() at the first, end() at the empty one, *begin and
    ++begin marked. Its size is fixed by the numbers, and the same numbers draw the same bytes.
    Dark text on a white card, which reads on a light page and on a dark one."""
    width = max(56, 11 * max((len(n) for n in numbers), default=1) + 24)
    margin, top, height = 24, 64, 44
    full_width, full_height = 2 * margin + (len(numbers) + 1) * width, 176
    bottom = top + height

    def centre(i: int) -> int:
        return margin + i * width + width // 2

    blue, ink, grey = "#0969da", "#1f2328", "#57606a"
    first, last = centre(0), centre(len(numbers))
    arc = (
        f"M{margin + width * 7 // 10},{top - 4} C{margin + width * 7 // 10},{top - 30} "
        f"{centre(1)},{top - 30} {centre(1)},{top - 6}"
    )
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{full_width}" height="{full_height}" '
        f'viewBox="0 0 {full_width} {full_height}" font-family="monospace">',
        "<title>The list as the first loop walks it: begin() at the first number, end() one past"
        " the last</title>",
        "<defs>",
        '<marker id="head" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="6" '
        'markerHeight="6" orient="auto">',
        f'<path d="M0,0 L10,5 L0,10 z" fill="{blue}"/>',
        "</marker>",
        "</defs>",
        f'<rect width="{full_width}" height="{full_height}" rx="8" fill="#ffffff"/>',
    ]
    for i, number in enumerate(numbers):
        fill = "#ddf4ff" if i == 0 else "#ffffff"
        parts.append(
            f'<rect x="{margin + i * width}" y="{top}" width="{width}" height="{height}" '
            f'fill="{fill}" stroke="{ink}" stroke-width="2"/>'
        )
        parts.append(
            f'<text x="{centre(i)}" y="{top + 28}" font-size="18" text-anchor="middle" '
            f'fill="{ink}">{number}</text>'
        )
    parts += [
        f'<rect x="{margin + len(numbers) * width}" y="{top}" width="{width}" height="{height}" '
        f'fill="#ffffff" stroke="{grey}" stroke-width="2" stroke-dasharray="6 4"/>',
        f'<g fill="{blue}" font-size="15" text-anchor="middle">',
        f'<text x="{first}" y="{top - 38}">*begin</text>',
        f'<text x="{centre(1) + 10}" y="{top - 24}" text-anchor="start">++begin</text>',
        f'<text x="{first}" y="{bottom + 52}">begin()</text>',
        f'<text x="{last}" y="{bottom + 52}">end()</text>',
        "</g>",
        f'<g fill="none" stroke="{blue}" stroke-width="2" marker-end="url(#head)">',
        f'<path d="M{first},{top - 32} L{first},{top - 4}"/>',
        f'<path d="{arc}"/>',
        f'<path d="M{first},{bottom + 34} L{first},{bottom + 4}"/>',
        f'<path d="M{last},{bottom + 34} L{last},{bottom + 4}"/>',
        "</g>",
        "</svg>",
    ]
    return "\n".join(parts) + "\n"


def drawing_fault(svg: str, numbers: Sequence[str]) -> str | None:
    """What is wrong with an SVG that must show NUMBERS, each the whole of a text element, in
    order and with no other number: None if nothing."""
    try:
        root = ET.fromstring(svg)
    except ET.ParseError as error:
        return f"is no well-formed XML ({error})"
    if root.tag != SVG + "svg":
        return f"is no SVG: its root element is {root.tag}"
    shown = [
        (t.text or "").strip()
        for t in root.iter(SVG + "text")
        if INTEGER.fullmatch((t.text or "").strip())
    ]
    if shown != list(numbers):
        return f"shows {' '.join(shown) or 'no number'}, not the program's {' '.join(numbers)}"
    return None


# A Windows program's imports, as MinGW's objdump -p lists its import table.

RUNTIME_DLL = re.compile(
    r"^lib(?:stdc\+\+|gcc_s|gcc|winpthread|c\+\+|c\+\+abi|unwind|atomic|gomp|ssp|quadmath)"
    r"(?:[-_][^.]*)?\.dll$",
    re.I,
)


def dll_imports(headers: str) -> list[str]:
    """The DLLs a Windows program imports, in the order objdump -p lists its import table."""
    return re.findall(r"^\s*DLL Name: (\S+)\s*$", headers, re.M)


def runtime_dlls(imports: Iterable[str]) -> list[str]:
    """Those of IMPORTS that are a C++ or GCC runtime, which a program that carries its runtime
    inside does without."""
    return [name for name in imports if RUNTIME_DLL.match(name)]


# A line a learner pastes that removes what the learner made.


def _commands(line: str) -> list[list[str]]:
    """The commands of a shell line, each as its words, sudo aside."""
    try:
        lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
        lexer.whitespace_split = True
        words = list(lexer)
    except ValueError:
        words = line.split()
    commands: list[list[str]] = [[]]
    for word in words:
        if word and all(ch in "&|;()" for ch in word):
            commands.append([])
        else:
            commands[-1].append(word)
    return [w[1:] if w[:1] == ["sudo"] else w for w in commands if w]


def _paths(words: Sequence[str]) -> list[str]:
    return [w for w in words if not w.startswith("-")]


EDITS = r"\b(?:edit|change)s?\b"
# The words with which a page says, beside such a line, that it removes files, or edits.
REMOVES = r"\b(?:remov|delet|throws? away|thrown away|discard)"
UNDOES = rf"{REMOVES}|\bundo|\bput(?:s|ting)? (?:\S+ ){{0,3}}back\b"


def _removals(line: str) -> list[tuple[str, str, str]]:
    """What each command of a shell line removes of what the learner made: how a reader would
    say it, and patterns of the words with which a page may say that it does, and name what."""
    found = []
    for words in _commands(line):
        flags = "".join(w[1:] for w in words[1:] if re.fullmatch(r"-[A-Za-z]+", w))
        if words[0] == "rm" and ("r" in flags or "R" in flags or "--recursive" in words):
            paths = _paths(words[1:])
            found.append((f"{' and '.join(paths)} and all in them", REMOVES, _naming(paths)))
        if words[:1] != ["git"] or len(words) < 2:
            continue
        command, rest = words[1], words[2:]
        paths = [p for p in _paths(rest) if p != "."]
        where = " and ".join(paths) or "the checkout"
        if command == "clean" and ("f" in flags or "--force" in rest):
            ignored = ", ignored ones too" if "x" in flags else ""
            what = f"every file of {where} that git does not track{ignored}"
            found.append((what, REMOVES, r"untracked|not track"))
        elif command == "reset" and "--hard" in rest:
            found.append(("every edit not committed", UNDOES, EDITS))
        elif (command == "checkout" and ("." in rest or "--" in rest)) or (
            command == "restore" and ("--worktree" in rest or not {"--staged", "-S"} & set(rest))
        ):
            naming = _naming(paths) if paths else EDITS
            found.append((f"the edits of {where} not committed", UNDOES, naming))
    return found


def _naming(paths: Sequence[str]) -> str:
    """A pattern of the words that name PATHS: each, its last part, or "the file" or "folder"."""
    names = {n for p in paths for n in (p.rstrip("/"), p.rstrip("/").rsplit("/", 1)[-1]) if n}
    return "|".join([*(re.escape(n) for n in sorted(names)), r"\bthe (?:file|folder)s?\b"])


def destructive(line: str) -> str | None:
    """What a shell line removes of what the learner made (files, or edits not committed), as a
    reader would say it; None if it removes nothing of it."""
    return "; ".join(what for what, _, _ in _removals(line)) or None


def removal_told(text: str, line: str) -> bool:
    """Whether TEXT, what a page says beside LINE, says that LINE removes what it does: a word of
    removal ("puts back" or "undoes" for edits), and what each of its commands removes (one of
    its paths, or its last part, or "the file"; for git clean, the files git does not track;
    for edits of the whole checkout, the edits or changes)."""
    return all(
        re.search(verbs, text, re.I) and re.search(naming, text, re.I)
        for _, verbs, naming in _removals(line)
    )


# wine's own diagnostics, which land in the output of the programs it runs.

WINE_SAYS = re.compile(
    r"wine client error:|^wine(?:server)?: |^(?:[0-9a-f]{4}:){0,2}(?:err|fixme|warn|trace):\w*:"
)


def wine_lines(text: str) -> list[str]:
    """The lines of TEXT that wine wrote, not the program it ran: its client's errors, its
    loader's and server's messages, its debug channels' (err:, fixme:, as WINEDEBUG picks)."""
    return [line for line in text.splitlines() if WINE_SAYS.search(line)]


# What the workflow's comments name (images, releases, jobs), against what its fields run.

RELEASES = r"[0-9]+(?:\.[0-9]+)?"
SYSTEMS = r"Debian|Ubuntu|macOS|Visual Studio|Windows Server"
NAMED_RELEASES = re.compile(rf"\b({SYSTEMS}) ({RELEASES}(?:(?:, | and | or ){RELEASES})*)\b")
# A field's value, as the comments name it: debian:12 is Debian 12, macos-15 macOS 15.
FIELD_RELEASES = (
    ("Debian", r"debian:([0-9]+)"),
    ("Ubuntu", r"ubuntu-([0-9.]+)"),
    ("macOS", r"macos-([0-9]+)"),
    ("Visual Studio", r"Visual Studio ([0-9]+)"),
    ("Windows Server", r"windows-([0-9]+)"),
)
IMAGE = re.compile(
    r"\b(?:ubuntu|macos|windows)-(?:latest|[0-9][0-9.]*[0-9])\b|\bdebian:[0-9a-z]+\b"
)
JOB = re.compile(r"\bthe ([a-z][a-z0-9_-]*) jobs?\b")


def field_names(values: Iterable[str]) -> set[str]:
    """The names of what a workflow's fields run (runs-on, container, matrix values): each value
    itself, and its system's release ("macOS 15" for macos-15)."""
    names = set(values)
    for value in values:
        for system, pattern in FIELD_RELEASES:
            if found := re.fullmatch(pattern, value):
                names.add(f"{system} {found[1]}")
    return names


def _releases(fields: set[str], system: str) -> str:
    return ", ".join(sorted(f[len(system) + 1 :] for f in fields if f.startswith(system + " ")))


def unfounded(
    comment: str, fields: set[str], jobs: set[str], whole: bool = False
) -> list[tuple[int, str]]:
    """Each thing that COMMENT names that the fields it stands above do not run, at its offset in
    the comment: a release of a system, an image, a job of JOBS. FIELDS: field_names of them.
    WHOLE, for the workflow's own comment: a system's releases it names are all that it runs."""
    faults = []
    named: dict[str, tuple[int, set[str]]] = {}
    for m in NAMED_RELEASES.finditer(comment):
        system = m[1]
        listed = re.split(r", | and | or ", m[2])
        named.setdefault(system, (m.start(), set()))[1].update(listed)
        for release in listed:
            if f"{system} {release}" not in fields:
                ran = _releases(fields, system)
                runs = f"its fields run {system} {ran}" if ran else f"nothing of {system}"
                faults.append((m.start(), f"it names {system} {release}, but {runs}"))
    for system, (at, releases) in named.items():
        left = {f for f in fields if f.startswith(system + " ")} - {
            f"{system} {r}" for r in releases
        }
        if whole and left:
            faults.append(
                (at, f"its jobs run {system} {_releases(fields, system)}, more than it names")
            )
    for m in IMAGE.finditer(comment):
        if m[0] not in fields:
            faults.append((m.start(), f"it names the image {m[0]}, which its fields do not run"))
    for m in JOB.finditer(comment):
        if m[1] not in jobs:
            faults.append((m.start(), f"it names the {m[1]} job, which the workflow does not have"))
    return sorted(faults)


# The options of a line that runs .ci/run: its own, and ctest's, to which it hands the others.


def help_options(said: str) -> set[str]:
    """The options that a tool's --help lists, each on a line of its own that starts with it
    (ctest's: "  -j <jobs>, --parallel <jobs> = ...")."""
    found: set[str] = set()
    for line in said.splitlines():
        if re.match(r"^ {1,4}-", line):
            found.update(re.findall(r"(?<![\w<-])--?[A-Za-z][A-Za-z0-9-]*", line.split(" = ")[0]))
    return found


def unknown_option(arguments: Sequence[str], known: set[str]) -> str | None:
    """The first of ARGUMENTS that is an option not among KNOWN; its value may follow "=" or, for
    a one-letter option, run on (-j8)."""
    for word in arguments:
        name = word.split("=", 1)[0]
        if word.startswith("-") and not (
            name in known or (not name.startswith("--") and name[:2] in known)
        ):
            return word
    return None


# The second page's examples: each section that links a file examples/NAME.cpp shows it.

EXAMPLE_FILE = re.compile(r"^examples/[A-Za-z0-9_-]+\.cpp$")


def example_files(
    headings: Sequence[tuple[int, str]], links: Sequence[tuple[int, str]]
) -> dict[str, str]:
    """Each heading (line, title) whose own text, up to the next heading, links a file
    examples/NAME.cpp, with that file: the first it links."""
    found: dict[str, str] = {}
    ordered = sorted(headings)
    for k, (line, title) in enumerate(ordered):
        end = ordered[k + 1][0] if k + 1 < len(ordered) else None
        for at, destination in links:
            if at > line and (end is None or at < end) and EXAMPLE_FILE.match(destination):
                found.setdefault(title, destination)
    return found


def run_aside(text: str) -> str:
    """What differs from run to run in a program's report, as one: addresses, and the process id
    that a sanitizer's lines start with (==1234==)."""
    return re.sub(r"^==[0-9]+==", "==…==", any_address(text), flags=re.M)


def copy_counts(lines: Sequence[str]) -> list[str]:
    """How many copies each part of a program's output shows, a line each ("by value: 3
    copies"): a part starts at a line that ends in ':' and runs to the next; a copy is a line
    that starts 'copy of '."""
    return [
        f"{head} {count} {'copy' if count == 1 else 'copies'}"
        for head, count, _ in copies_per_element(lines)
    ]


def copies_per_element(lines: Sequence[str]) -> list[tuple[str, int, int]]:
    """Each part of a program's output (as copy_counts reads it): its heading, its copies, and
    its other lines, one for each element it shows."""
    parts: list[tuple[str, int, int]] = []
    for line in lines:
        if line.endswith(":"):
            parts.append((line, 0, 0))
        elif parts:
            head, copies, elements = parts[-1]
            copy = line.startswith("copy of ")
            parts[-1] = (head, copies + copy, elements + (not copy))
    return parts


def first_difference(shown: Sequence[str], ran: Sequence[str]) -> int:
    """The index of the first line where SHOWN and RAN differ (the shorter one's length if one
    only goes on)."""
    for i, (a, b) in enumerate(zip(shown, ran)):
        if a != b:
            return i
    return min(len(shown), len(ran))
