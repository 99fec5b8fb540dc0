"""The last check, once every other has run in this run: what a reader reads on the pages,
each block and each fact, must be what one of them read.

- A code block, fenced or indented: read whole by a check (Context.claim), or handed to a hosted
  job that runs it (claim_for), which the log lists.
- A fact of the prose (a paragraph, a list item, a table cell, a heading): each code span,
  number, option, name with a number in it, count in words and word of the vocabulary, and each
  link. Each must be one of these: a file the checkout tracks; a fact that a check took up by
  itself (a link it followed, a line it ran); or a fact that stands in a line of what the checks
  of its section saw, or of the files they compared, beside what its clause says it is of
  (matchers.attested_in). NAME, ADDRESS, DIR and REGEX in a code span stand for any text but
  spaces.
- Raw HTML, which no check reads: a <pre> is a screen that nothing compares.
A fact that no check here can see is listed in .ci/unattested, with words of its clause, one of
the reasons a fact may go unattested, and why.
"""

from __future__ import annotations

import getpass
import os
import tempfile
from pathlib import Path
from typing import Any, Sequence

from . import matchers, registry
from .core import Context, kept_record, kept_seen, project_files, show
from .fault import Fault, Place, Skip
from .pages import PAGES, Fact
from .registry import check

UNATTESTED = ".ci/unattested"


def exemptions(top: Path) -> list[matchers.Exemption]:
    """The entries of .ci/unattested."""
    listed = []
    for n, row in enumerate((top / UNATTESTED).read_text().splitlines(), 1):
        if not row.strip() or row.startswith("#"):
            continue
        fields = row.split("\t")
        if len(fields) != 4:
            raise Fault(Place(UNATTESTED, n), "not FACT, WORDS, REASON and WHY, apart by tabs")
        fact, words, reason, why = fields
        if reason not in matchers.REASONS:
            raise Fault(
                Place(UNATTESTED, n),
                f"'{reason}' is no reason a fact may go unattested: it is one of "
                + ", ".join(f"'{r}'" for r in matchers.REASONS),
            )
        listed.append(matchers.Exemption(n, fact, words, reason, why))
    return listed


def places(top: Path) -> list[tuple[str, str]]:
    """This machine's places, longest first, that what the checks saw is read without."""
    home = os.path.expanduser("~")
    found = {str(top): "TOP", str(top.resolve()): "TOP", home: "HOME"}
    found.update({tempfile.gettempdir(): "TMP", "/tmp": "TMP", "/var/tmp": "TMP"})
    ordered = sorted(found.items(), key=lambda p: -len(p[0]))
    user = getpass.getuser()
    # root is root on every machine; another user's name could be any word of the pages.
    return ordered + ([(user, "USER")] if user != "root" else [])


def listing(entry: matchers.Exemption) -> str:
    """An exemption as the run lists it first."""
    return f"  {entry.fact} ({entry.reason}): {entry.why}"


class Corpora:
    """What attests a fact of a section: the lines of all that the checks which read the section
    (or one above it, or it alone) saw, and
    the lines of the files they compared it with, less their comments, C++ code apart. The list
    of exemptions, which a check may see the run print, attests nothing."""

    def __init__(
        self, top: Path, kept: dict[str, dict[str, Any]], listed: list[matchers.Exemption]
    ) -> None:
        self.top = top
        self.kept = kept
        self.places = places(top)
        self.lines: dict[frozenset[str], tuple[list[str], list[str]]] = {}
        self.unattested = {listing(e) for e in listed}
        everything = "\n".join(kept_seen(top, name) for name in sorted(kept))
        self.attested = [
            line
            for line in matchers.without_places(everything, self.places).splitlines()
            if line.startswith(matchers.ATTESTED)
        ]

    def readers(self, page: str, path: tuple[str, ...]) -> frozenset[str]:
        return frozenset(
            name
            for name, record in self.kept.items()
            if any(within(page, path, section) for section in record["sections"])
        )

    def __call__(self, page: str, section: str) -> tuple[list[str], list[str]]:
        readers = self.readers(page, tuple(section.split(" > ")) if section else ())
        if readers not in self.lines:
            seen: list[str] = []
            files: list[str] = []
            for name in sorted(readers):
                seen.append(kept_seen(self.top, name))
                for (file,) in self.kept[name]["files"]:
                    text = (self.top / str(file)).read_text(errors="replace")
                    suffix = Path(str(file)).suffix
                    if suffix in (".cpp", ".hpp", ".py"):
                        text = matchers.without_comments(text, python=suffix == ".py")
                    # Code says what is compiled, not what ran: no number of it is a count.
                    (files if suffix in (".cpp", ".hpp", ".py") else seen).append(text)
            lines = matchers.without_places("\n".join(seen), self.places).splitlines()
            self.lines[readers] = (
                [line for line in lines if line not in self.unattested],
                matchers.without_places("\n".join(files), self.places).splitlines(),
            )
        return self.lines[readers]


def within(page: str, path: tuple[str, ...], section: Sequence[Any]) -> bool:
    """Whether what stands under the headings PATH of PAGE is in a section (page, title, own) as
    a check reads it: under its title, or (own) right under it, not in a section below."""
    read, title, own = section
    return read == page and (path[-1:] == (title,) if own else title in path)


@check(last=True)
def claims(c: Context) -> None:
    kept: dict[str, dict[str, Any]] = {}
    missed = []
    for entry in registry.checks():
        record = kept_record(c.top, entry.name)
        if entry.last:
            continue
        if record is None:
            missed.append(entry.name)
        else:
            kept[entry.name] = record
    # Only a whole run shows what every check reads: with some left out (-R), nothing is judged.
    if missed:
        raise Skip(
            "not judged: claims judges a whole run alone, not one with -R or -L; it needs every "
            "check of this run, and these did not run in it: "
            f"{' '.join(missed)} (bash .ci/run, with no option, runs them all)"
        )
    failed = [name for name, record in kept.items() if record["status"] == "failed"]
    # The sections that a check which failed reads: what it would have seen there is not known.
    unsure = [tuple(s) for name in failed for s in kept[name]["sections"]]
    blocks = {(p, n) for r in kept.values() for p, n in r["blocks"]}
    hosted: dict[tuple[str, int], list[str]] = {}
    for record in kept.values():
        for p, n, job in record["hosted"]:
            hosted.setdefault((str(p), int(str(n))), []).append(str(job))
    faults = []
    facts: list[Fact] = []
    for name in PAGES:
        page = c.page(name)
        # A check that failed may have stopped before it read its blocks: its fault is the run's,
        # not theirs.
        for block in [] if failed else page.blocks:
            if (name, block.number) not in blocks and (name, block.number) not in hosted:
                where = block.path[-1] if block.path else name
                faults.append(
                    f"{name}:{block.start}: error: in '{where}', the "
                    f"{block.lang or 'unmarked'} block '{block.first}' is read by no check: a "
                    "command needs one that runs it, a screen or code one that compares it"
                )
        for fact in page.facts:
            if fact.kind != "html":
                if not any(within(fact.page, fact.path, section) for section in unsure):
                    facts.append(fact)
            elif "<pre" in fact.text:
                faults.append(
                    f"{name}:{fact.line}: error: raw HTML, a <pre> screen that no check compares: "
                    f"{fact.text[:60]}"
                )
            else:
                faults.append(
                    f"{name}:{fact.line}: error: raw HTML, which no check reads (say it in "
                    f"Markdown): {fact.text[:60]}"
                )
    listed = exemptions(c.top)
    # The checkout's own files, not what a build made beside them.
    tracked = set(project_files(c.top))
    claimed = {
        (str(p), int(str(n)), str(t), int(str(a)))
        for r in kept.values()
        for p, n, t, a in r["facts"]
    }
    corpora = Corpora(c.top, kept, listed)
    judged = matchers.judge(
        [
            matchers.ProseFact(f.page, f.line, f.section, f.text, f.kind, f.context, f.at, f.row)
            for f in facts
        ],
        corpora,
        claimed,
        listed,
        lambda path: path in tracked or any(f.startswith(path + "/") for f in tracked),
        everywhere=corpora.attested,
    )
    for j in judged:
        if j.verdict == "unattested":
            section = j.section.split(" > ")[-1]
            said = [f"'{s}'" for s in j.beside]
            if j.subjects:
                said.append("its subjects " + ", ".join(f"'{s}'" for s in j.subjects))
            beside = f" beside {' or '.join(said)}" if said else ""
            faults.append(
                f"{j.page}:{j.line}: error: '{j.fact}', in '{section}', stands in no line that a "
                f"check of its section saw{beside}: have a check see it from what ran, or, if no "
                f"check here can, list it in {UNATTESTED}"
            )
        elif j.verdict == "listed-attested":
            faults.append(
                f"{UNATTESTED}:{j.entry}: error: '{j.fact}' ({j.page}:{j.line}): a check attests "
                "this: remove the entry"
            )
        else:
            faults.append(
                f"{UNATTESTED}:{j.entry}: error: '{j.fact}' covers no fact of the pages: remove "
                "the entry, or mend its words"
            )
    unjudged = (
        f"not judged, since these checks failed: the blocks, and the facts of what they read "
        f"({' '.join(failed)})"
    )
    if faults:
        show("\n".join(faults))
        if failed:
            show(unjudged)
        raise Fault(None, f"{len(faults)} things a reader reads that no check read, as above")
    if failed:
        raise Skip(unjudged)
    for (name, number), jobs in sorted(hosted.items()):
        if (name, number) not in blocks:
            block = c.page(name).blocks[number - 1]
            show(
                f"{name}:{block.line}: '{block.first}', run by the hosted job "
                f"{' '.join(sorted(set(jobs)))} alone"
            )
    show(
        f"every other block of {' '.join(PAGES)} is read whole by a check, and each of their "
        f"{len(facts)} facts is attested or exempt"
    )
