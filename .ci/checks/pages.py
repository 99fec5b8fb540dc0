"""The pages as GitHub renders them, each read once into one model.

cmark-gfm, the parser GitHub renders Markdown with, makes each page a tree whose nodes carry their
place on the page (--sourcepos). The model keeps what the checks ask of it, in document order:
headings, code blocks, paragraphs (table cells and list items' paragraphs too) with their code
spans, and the facts of the prose, each with its page, its line and the headings above it.
"""

from __future__ import annotations

import dataclasses
import functools
import re
import subprocess
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from pathlib import Path
from typing import Union

from .fault import Fault, Place

PAGES = ("README.md", "BUILDING.md", "HACKING.md", "EXAMPLES.md")
README, BUILDING, HACKING, EXAMPLES = PAGES
NS = "{http://commonmark.org/xml/1.0}"
SHELLS = {"sh", "bash", "shell", "console"}
FENCE = re.compile(r"^([ >]*)(```|~~~)")


def lang_is(want: str, got: str) -> bool:
    """Whether a block of language GOT is one of WANT: '*' is any, and sh any shell's."""
    return want == "*" or got == want or (want == "sh" and got in SHELLS)


@dataclass(eq=False)
class Heading:
    title: str
    level: int
    line: int
    path: tuple[str, ...]


@dataclass(eq=False)
class Span:
    """A code span of the prose."""

    text: str
    line: int


@dataclass(eq=False)
class Paragraph:
    """A paragraph or a table cell, its text with its spaces made one, and its code spans."""

    text: str
    line: int
    spans: list[Span]
    in_row: bool = False  # a cell of a table's body, not its header
    first_cell: bool = False


@dataclass(eq=False)
class Block:
    """A code block: its number on the page (from 1), its info string's first word, its text."""

    page: str
    number: int
    lang: str
    text: str
    start: int  # the line of its opening fence, or of its first line
    end: int
    fenced: bool
    prefix: str  # what stands before its fence: a list item's indent, a quote's "> "
    path: tuple[str, ...]
    item: str | None  # the first paragraph of the list item it is in

    @property
    def line(self) -> int:
        """The line of the page where its text starts."""
        return self.start + 1 if self.fenced else self.start

    @property
    def place(self) -> Place:
        return Place(self.page, self.line)

    def place_of(self, line: str) -> Place:
        """Where LINE, one of the block's, stands on its page; the block's start if it is none."""
        lines = self.lines
        return Place(self.page, self.line + lines.index(line)) if line in lines else self.place

    @property
    def lines(self) -> list[str]:
        return self.text.splitlines()

    @property
    def first(self) -> str:
        return self.lines[0] if self.lines else ""


@dataclass(frozen=True)
class Fact:
    """A fact of the prose: a code span, a number or an option of the text, a link's target."""

    page: str
    line: int
    path: tuple[str, ...]
    text: str
    kind: str  # span, number, option, name, count, word, link, html
    context: str = ""  # the clause of the prose it stands in
    at: int = 0  # where it starts in its context
    row: str = ""  # for a cell after a row's first, the row's name: its first cell

    @property
    def section(self) -> str:
        return " > ".join(self.path)


Node = Union[Heading, Block, Paragraph]


@dataclass(eq=False)
class Section:
    """What stands under a heading, to the next heading of its level or higher."""

    page: str
    heading: Heading
    nodes: list[Node]
    end: int  # its last line

    @property
    def title(self) -> str:
        return self.heading.title

    @property
    def place(self) -> Place:
        return Place(self.page, self.heading.line)

    def where(self) -> str:
        return f"{self.page}, '{self.title}'"

    def blocks(self, lang: str = "*") -> list[Block]:
        return [n for n in self.nodes if isinstance(n, Block) and lang_is(lang, n.lang)]

    def own_blocks(self, lang: str = "*") -> list[Block]:
        """The blocks of language LANG in its own text, before any heading below it."""
        own = []
        for node in self.nodes:
            if isinstance(node, Heading):
                break
            if isinstance(node, Block) and lang_is(lang, node.lang):
                own.append(node)
        return own

    def block(self, lang: str, n: int) -> Block:
        """The Nth block of language LANG (from 1)."""
        blocks = self.blocks(lang)
        if len(blocks) < n:
            raise Fault(self.place, f"no {lang} block {n} under '{self.title}'")
        return blocks[n - 1]

    def block_with(self, lang: str, regex: str) -> Block:
        """The first block of language LANG with a line that matches REGEX."""
        for block in self.blocks(lang):
            if any(re.search(regex, line) for line in block.lines):
                return block
        raise Fault(
            self.place, f"no {lang} block with a line matching '{regex}' under '{self.title}'"
        )

    def line(self, lang: str, regex: str) -> tuple[str, Block]:
        """The one line that matches REGEX in the LANG blocks, and its block."""
        found = [
            (line, block)
            for block in self.blocks(lang)
            for line in block.lines
            if re.search(regex, line)
        ]
        if not found:
            raise Fault(
                self.place, f"no line matching '{regex}' in a {lang} block under '{self.title}'"
            )
        if len(found) > 1:
            lines = "; ".join(f"{b.page}:{b.line}: {t}" for t, b in found)
            raise Fault(
                self.place, f"more than one line matching '{regex}' under '{self.title}': {lines}"
            )
        return found[0]

    def item_block(self, item: str) -> Block:
        """The code block of the list item whose text starts with ITEM."""
        for block in self.blocks():
            if block.item is not None and block.item.startswith(item):
                return block
        raise Fault(self.place, f"no list item '{item}...' with a code block under '{self.title}'")

    def paragraphs(self) -> list[Paragraph]:
        return [n for n in self.nodes if isinstance(n, Paragraph)]

    def spans(self) -> list[Span]:
        return [s for p in self.paragraphs() for s in p.spans]

    def span_with(self, regex: str) -> Span:
        for span in self.spans():
            if re.search(regex, span.text):
                return span
        raise Fault(self.place, f"no code span matching '{regex}' under '{self.title}'")

    def table_names(self) -> list[Span]:
        """The code spans of the first column of the table's rows in this section's own text."""
        return [s for p in self.paragraphs() if p.in_row and p.first_cell for s in p.spans]


def _text(node: ET.Element) -> str:
    """A node's text, as a reader reads it: a line break a space, the spaces made one."""
    parts: list[str] = []
    for child in node.iter():
        tag = child.tag.removeprefix(NS)
        if tag in ("softbreak", "linebreak"):
            parts.append(" ")
        elif tag in ("text", "code", "html_inline") and child.text:
            parts.append(child.text)
    return " ".join("".join(parts).split())


def _line(node: ET.Element) -> int:
    return int(node.get("sourcepos", "0:0").split(":")[0])


NUMBER = re.compile(r"(?<=[^A-Za-z0-9_.+-])[0-9]+(?:[.,][0-9]+)*(?=[^A-Za-z0-9_])")
OPTION = re.compile(r"(?<=[ (])--?[A-Za-z][A-Za-z0-9-]*")


# Words that state what a check sees: counts, and a small vocabulary of orders, keys, outcomes,
# builds, copies and references, and Debian's codenames ("one" is left out: it is mostly "a").
COUNT = re.compile(
    r"(?i)(?<![\w-])(?:two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)(?![\w-])"
)
WORD = re.compile(
    r"(?<![\w-])(?:(?i:smallest first|largest first|ascending|descending|first to last"
    r"|last to first"
    r"|passed|passes|pass|failed|fails|fail|optimised|unoptimised|copy|copies|reference"
    r"|bookworm|trixie|forky)|Enter|F5|F10|F11|Debug|Release)(?![\w-])"
)


# A name with a number in it: a standard, a hash, a platform (C++17, SHA-256, x86-64, MSYS2).
NAME = re.compile(r"(?<=[^A-Za-z0-9_.+-])[A-Za-z][A-Za-z+]*-?[0-9]+(?:-[0-9]+)?(?=[^A-Za-z0-9_+])")


def prose_tokens(text: str) -> list[tuple[int, str, str]]:
    """The numbers, options, counts and words of the vocabulary of a run of prose, in order:
    (offset, kind, token)."""
    padded = f" {text} "
    found = [(m.start(), "number", m.group()) for m in NUMBER.finditer(padded)]
    found += [(m.start(), "option", m.group()) for m in OPTION.finditer(padded)]
    found += [(m.start(), "name", m.group()) for m in NAME.finditer(padded)]
    # A text in double quotes is another's words (a name, what a tool says), not the page's.
    quoted = [m.span() for m in re.finditer(r'"[^"]*"|“[^”]*”', padded)]
    for kind, pattern in (("count", COUNT), ("word", WORD)):
        found += [
            (m.start(), kind, m.group())
            for m in pattern.finditer(padded)
            if not any(a < m.start() < b for a, b in quoted)
        ]
    return sorted(found)


CLAUSE_END = re.compile(r"[.;:!?](?=\s|$)")


def clause(text: str, at: int, codes: list[tuple[int, int]]) -> tuple[int, int]:
    """Where the clause of TEXT that holds offset AT starts and ends: a sentence, or a part of
    one that a semicolon or a colon sets apart; never inside a code span."""
    start, end = 0, len(text)
    for m in CLAUSE_END.finditer(text):
        if any(a <= m.start() < b for a, b in codes):
            continue
        if m.end() <= at:
            start = m.end()
        elif m.start() >= at:
            end = m.start()
            break
    return start, end


class Page:
    """One page, parsed once."""

    def __init__(self, name: str, source: str, tree: ET.Element) -> None:
        self.name = name
        self.lines = source.splitlines()
        self.nodes: list[Node] = []
        self.blocks: list[Block] = []
        self.facts: list[Fact] = []
        self.links: list[tuple[int, str]] = []
        self._path: list[tuple[int, str]] = []
        # The prose being read (a paragraph, a cell, a heading): its text so far, its code
        # spans' places, and its facts, each with its line, text, kind and place in the text.
        self._prose: list[str] | None = None
        self._codes: list[tuple[int, int]] = []
        self._pending: list[tuple[int, str, str, int]] = []
        self._walk(tree, None)

    @property
    def path(self) -> tuple[str, ...]:
        return tuple(title for _, title in self._path)

    def _fact(self, node: ET.Element, text: str, kind: str, offset: int = 0) -> None:
        if not text:
            return
        if self._prose is None:
            self.facts.append(Fact(self.name, _line(node), self.path, text, kind))
        else:
            at = sum(len(p) for p in self._prose) + offset
            self._pending.append((_line(node), text, kind, at))

    def _read_prose(self, node: ET.Element, item: str | None) -> str:
        """Walks a paragraph, a cell or a heading, each fact placed in its clause."""
        self._prose, self._codes, self._pending = [], [], []
        for child in node:
            self._walk(child, item)
        text = "".join(self._prose)
        for line, fact, kind, at in self._pending:
            start, end = clause(text, at, self._codes)
            context = text[start:end]
            lead = len(context) - len(context.lstrip())
            self.facts.append(
                Fact(self.name, line, self.path, fact, kind, context.strip(), at - start - lead)
            )
        self._prose = None
        return text

    def _walk(self, node: ET.Element, item: str | None) -> None:
        tag = node.tag.removeprefix(NS)
        if tag == "heading":
            level = int(node.get("level", "1"))
            self._path = [(lvl, t) for lvl, t in self._path if lvl < level]
            self._path.append((level, _text(node)))
            self.nodes.append(Heading(_text(node), level, _line(node), self.path))
            self._read_prose(node, item)
            return
        elif tag == "code_block":
            self._block(node, item)
            return
        elif tag in ("paragraph", "table_cell"):
            spans = [Span(c.text or "", _line(c)) for c in node.iter(NS + "code")]
            self.nodes.append(Paragraph(_text(node), _line(node), spans))
            if self._prose is None:
                self._read_prose(node, item)
                return
        elif tag == "table_row":
            row = ""
            for k, cell in enumerate(node):
                facts = len(self.facts)
                self._walk(cell, item)
                paragraph = self.nodes[-1]
                assert isinstance(paragraph, Paragraph)
                paragraph.in_row = True
                paragraph.first_cell = k == 0
                # A cell's facts are of its row, which its first cell names.
                if k == 0:
                    row = paragraph.text
                elif row:
                    self.facts[facts:] = [
                        dataclasses.replace(
                            f, context=f"{row}: {f.context}", at=f.at + len(row) + 2, row=row
                        )
                        for f in self.facts[facts:]
                    ]
            return
        elif tag == "item":
            first = node.find(NS + "paragraph")
            item = _text(first) if first is not None else ""
        elif tag == "code":
            self._fact(node, node.text or "", "span")
            if self._prose is not None:
                start = sum(len(p) for p in self._prose)
                self._codes.append((start, start + len(node.text or "")))
                self._prose.append(node.text or "")
        elif tag in ("link", "image"):
            destination = node.get("destination", "")
            self.links.append((_line(node), destination))
            self._fact(node, destination, "link")
        elif tag == "html_inline":
            self._fact(node, node.text or "", "html")
        elif tag == "html_block":
            self._fact(node, " ".join((node.text or "").split()), "html")
        elif tag == "text":
            for offset, kind, token in prose_tokens(node.text or ""):
                self._fact(node, token, kind, offset - 1)
            if self._prose is not None:
                self._prose.append(node.text or "")
        elif tag in ("softbreak", "linebreak") and self._prose is not None:
            self._prose.append(" ")
        elif tag in ("emph", "strong") and self._prose is not None:
            # A name set in italics or bold (*CMake: Debug*) is one, whatever it holds.
            start = sum(len(p) for p in self._prose)
            for child in node:
                self._walk(child, item)
            self._codes.append((start, sum(len(p) for p in self._prose)))
            return
        for child in node:
            self._walk(child, item)

    def _block(self, node: ET.Element, item: str | None) -> None:
        start, end = (int(p.split(":")[0]) for p in node.get("sourcepos", "0:0-0:0").split("-"))
        fence = FENCE.match(self.lines[start - 1]) if 0 < start <= len(self.lines) else None
        info = node.get("info", "")
        block = Block(
            page=self.name,
            number=len(self.blocks) + 1,
            lang=info.split(" ")[0] if info else "",
            text=node.text or "",
            start=start,
            end=end,
            fenced=fence is not None,
            prefix=fence.group(1) if fence else "",
            path=self.path,
            item=item,
        )
        self.blocks.append(block)
        self.nodes.append(block)

    def section(self, title: str) -> Section:
        """The section under the first heading TITLE; a page without it fails the check."""
        nodes: list[Node] = []
        heading: Heading | None = None
        end = len(self.lines)
        for node in self.nodes:
            if heading is None:
                if isinstance(node, Heading) and node.title == title:
                    heading = node
                continue
            if isinstance(node, Heading) and node.level <= heading.level:
                end = node.line - 1
                break
            nodes.append(node)
        if heading is None:
            raise Fault(Place(self.name), f"no heading '{title}', which the checks read")
        return Section(self.name, heading, nodes, end)


def parse(name: str, source: str) -> Page:
    """A page from its Markdown, as GitHub's parser makes it."""
    try:
        xml = subprocess.run(
            ["cmark-gfm", "-e", "table", "--sourcepos", "--to", "xml"],
            input=source,
            capture_output=True,
            text=True,
            check=True,
        ).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        raise Fault(Place(name), f"could not be read as GitHub renders it: {error}") from error
    # Its DTD names no file here.
    xml = re.sub(r"^<!DOCTYPE [^>]*>\n", "", xml, flags=re.M)
    return Page(name, source, ET.fromstring(xml.encode()))


# The checkout these checks are of.
CHECKOUT = Path(__file__).resolve().parents[2]


def page(name: str, top: Path | str = CHECKOUT) -> Page:
    """The page NAME of the checkout at TOP, parsed once in this process."""
    return _parsed(name, Path(top).resolve())


@functools.cache
def _parsed(name: str, top: Path) -> Page:
    path = top / name
    if not path.is_file():
        raise Fault(Place(name), "there is no such page")
    return parse(name, path.read_text(encoding="utf-8"))
