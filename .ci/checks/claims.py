"""The last check, once every other has run in this run: what a reader reads on the three pages,
each block and each fact, must be what one of them read.

- A code block, fenced or indented: read whole by a check (Context.claim), or handed to a hosted
  job that runs it (claim_for), which the log lists.
- A fact of the prose (a paragraph, a list item, a table cell, a heading), each code span,
  number, option and link: a file of the checkout; one that a check took up by itself (a link it
  followed, a line it ran); or one that stands, as a whole token, in what the checks that read
  its section saw, or in the project files they compared it with (reads, see, sees). NAME,
  ADDRESS, DIR and REGEX in a code span stand for any word.
- Raw HTML, which no check reads: a <pre> is a screen that nothing compares.
A fact that no check here can see is listed in .ci/unattested, with its page, its line and why.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

from . import matchers, registry
from .core import Context, kept_record, kept_seen, show
from .fault import Fault, Place, Skip
from .pages import PAGES, Fact
from .registry import check

UNATTESTED = ".ci/unattested"


def exemptions(top: Path) -> dict[tuple[str, int, str], tuple[int, str]]:
    """The entries of .ci/unattested, each (page, line, fact) with its own line and why."""
    listed = {}
    for n, row in enumerate((top / UNATTESTED).read_text().splitlines(), 1):
        if not row.strip() or row.startswith("#"):
            continue
        fields = row.split("\t")
        if len(fields) != 4 or not fields[1].isdigit():
            raise Fault(Place(UNATTESTED, n), "not PAGE, LINE, FACT and WHY, apart by tabs")
        page, line, fact, why = fields
        listed[(page, int(line), fact)] = (n, why)
    return listed


class Corpora:
    """What attests a fact of a section: all that the checks which read the section (or one
    above it, or it alone) saw, and the files they compared it with."""

    def __init__(self, top: Path, kept: dict[str, dict[str, Any]]) -> None:
        self.top = top
        self.kept = kept
        self.texts: dict[frozenset[str], str] = {}

    def readers(self, page: str, path: tuple[str, ...]) -> frozenset[str]:
        found = set()
        for name, record in self.kept.items():
            for read_page, title, own in record["sections"]:
                if read_page == page and ((path and path[-1] == title) if own else title in path):
                    found.add(name)
        return frozenset(found)

    def __call__(self, page: str, section: str) -> str:
        readers = self.readers(page, tuple(section.split(" > ")) if section else ())
        if readers not in self.texts:
            parts = []
            for name in sorted(readers):
                parts.append(kept_seen(self.top, name))
                for (file,) in self.kept[name]["files"]:
                    parts.append((self.top / str(file)).read_text(errors="replace"))
            # What attests is what ran, not where: the checkout's own path is no fact's witness.
            self.texts[readers] = "\n".join(parts).replace(str(self.top), "TOP")
        return self.texts[readers]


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
            "not judged: it needs every check of this run, and these did not run in it: "
            f"{' '.join(missed)} (bash .ci/run, with no option, runs them all)"
        )
    failed = [name for name, record in kept.items() if record["status"] == "failed"]
    blocks = {(p, n) for r in kept.values() for p, n in r["blocks"]}
    hosted: dict[tuple[str, int], list[str]] = {}
    for record in kept.values():
        for p, n, job in record["hosted"]:
            hosted.setdefault((str(p), int(str(n))), []).append(str(job))
    faults = []
    facts: list[Fact] = []
    for name in PAGES:
        page = c.page(name)
        for block in page.blocks:
            if (name, block.number) not in blocks and (name, block.number) not in hosted:
                faults.append(
                    f"{name}:{block.start}: in '{block.path[-1] if block.path else name}', the "
                    f"{block.lang or 'unmarked'} block '{block.first}' is read by no check: a "
                    "command needs one that runs it, a screen or code one that compares it"
                )
        for fact in page.facts:
            if fact.kind != "html":
                facts.append(fact)
            elif "<pre" in fact.text:
                faults.append(
                    f"{name}:{fact.line}: raw HTML, a <pre> screen that no check compares: "
                    f"{fact.text[:60]}"
                )
            else:
                faults.append(
                    f"{name}:{fact.line}: raw HTML, which no check reads (say it in Markdown): "
                    f"{fact.text[:60]}"
                )
    listed = exemptions(c.top)
    claimed = {(str(p), int(str(n)), str(t)) for r in kept.values() for p, n, t in r["facts"]}
    judged = matchers.judge(
        [(f.page, f.line, f.section, f.text) for f in facts],
        Corpora(c.top, kept),
        claimed,
        set(listed),
        lambda path: (c.top / path).exists(),
    )
    for j in judged:
        if j.verdict == "unattested":
            section = j.section.split(" > ")[-1]
            faults.append(
                f"{j.page}:{j.line}: '{j.fact}', in '{section}', which nothing that a check of "
                "its section saw attests"
            )
        elif j.verdict == "listed-attested":
            n, _ = listed[(j.page, j.line, j.fact)]
            faults.append(
                f"{UNATTESTED}:{n}: '{j.fact}', at {j.page}:{j.line}, is attested by a check "
                "now: take it out"
            )
        else:
            n, _ = listed[(j.page, j.line, j.fact)]
            faults.append(
                f"{UNATTESTED}:{n}: '{j.fact}' is no fact of {j.page}:{j.line} (has it moved?)"
            )
    if faults:
        show("\n".join(faults))
        if failed:
            show(f"(these checks failed, and may not have read all they read: {' '.join(failed)})")
        raise Fault(None, f"{len(faults)} things a reader reads that no check read, as above")
    for (name, number), jobs in sorted(hosted.items()):
        if (name, number) not in blocks:
            block = c.page(name).blocks[number - 1]
            show(
                f"{name}:{block.line}: '{block.first}', run by the hosted job "
                f"{' '.join(sorted(set(jobs)))} alone"
            )
    show(
        f"every block of {' '.join(PAGES)} is read whole by a check, and each of their "
        f"{len(facts) - len(judged)} facts stands in what the checks saw"
    )
