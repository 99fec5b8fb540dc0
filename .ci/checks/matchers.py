"""How the checks compare what a page shows with what ran, and judge the facts of its prose.

Plain functions of text, with no file, process or page of their own: test_matchers.py tests each.
"""

from __future__ import annotations

import difflib
import re
from dataclasses import dataclass
from typing import Callable, Iterable, Sequence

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


def type_and_value(answer: str) -> str:
    """ "(TYPE) VALUE" of an answer, named ("(TYPE) $N = VALUE") or not."""
    return re.sub(r"^(\([^)]*\)) \$[0-9]+ = ", r"\1 ", answer)


# The facts net: each fact of the prose stands, as a whole token, in what the checks that read its
# section saw.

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


def names_a_file(fact: str, exists: Callable[[str], bool]) -> bool:
    """Whether a fact is a path of the checkout: a file, or a folder named without its slash."""
    return (
        not fact.endswith("/")
        and re.fullmatch(r"[\w.-][\w./-]*", fact) is not None
        and re.search(r"[./]", fact) is not None
        and exists(fact.removeprefix("./"))
    )


@dataclass(frozen=True)
class Judged:
    page: str
    line: int
    fact: str
    verdict: str  # unattested; listed-attested: an exemption a check attests; listed-missing
    section: str = ""


def judge(
    facts: Iterable[tuple[str, int, str, str]],
    corpus: Callable[[str, str], str],
    claimed: set[tuple[str, int, str]],
    listed: set[tuple[str, int, str]],
    exists: Callable[[str], bool],
) -> list[Judged]:
    """Each fact (page, line, section, text) that nothing attests, and each exemption (page,
    line, text) that is no fact or that a check attests. CORPUS: what the checks of a page's
    section saw."""
    faults: list[Judged] = []
    keys = set()
    for page, line, section, fact in facts:
        key = (page, line, fact)
        keys.add(key)
        found = fact_pattern(fact).search(corpus(page, section)) is not None
        if key in listed:
            if found:
                faults.append(Judged(page, line, fact, "listed-attested"))
        elif not (key in claimed or found or names_a_file(fact, exists)):
            faults.append(Judged(page, line, fact, "unattested", section))
    for page, line, fact in sorted(listed - keys):
        faults.append(Judged(page, line, fact, "listed-missing"))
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
    parts: list[tuple[str, int]] = []
    for line in lines:
        if line.endswith(":"):
            parts.append((line, 0))
        elif line.startswith("copy of ") and parts:
            head, count = parts[-1]
            parts[-1] = (head, count + 1)
    return [f"{head} {count} {'copy' if count == 1 else 'copies'}" for head, count in parts]


def first_difference(shown: Sequence[str], ran: Sequence[str]) -> int:
    """The index of the first line where SHOWN and RAN differ (the shorter one's length if one
    only goes on)."""
    for i, (a, b) in enumerate(zip(shown, ran)):
        if a != b:
            return i
    return min(len(shown), len(ran))
