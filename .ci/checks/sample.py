"""The README's sample run, which the checks of every page compare what a program shows with."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

from . import matchers
from .core import Context, show
from .fault import Fault, Place
from .pages import README, Block


def block(c: Context) -> Block:
    """The sample run's block: a terminal's screen, each command behind "$ ", claimed."""
    found = c.claim(c.section(README, "A sample run").block("*", 1))
    if not found.first.startswith("$ "):
        raise Fault(found.place, 'the sample run does not start with "$ COMMAND"')
    return found


def command(c: Context) -> str:
    """The command that runs the program."""
    return block(c).first.removeprefix("$ ")


def output(c: Context) -> str:
    """What the program writes with no input, as the sample shows it."""
    found = block(c)
    lines = matchers.program_output(found.lines)
    if lines is None:
        raise Fault(
            found.place,
            "the sample run shows no Enter: no empty line before the program's last line",
        )
    return "\n".join(lines) + "\n"


def shows_sample(
    c: Context,
    folder: Path | str,
    lines: str,
    where: Block | Place | None = None,
    at_end: bool = False,
) -> None:
    """LINES, run in FOLDER in one shell with no input, stopping at the first that fails: status
    0, and the sample's program output, byte for byte, or (AT_END) as the last lines of theirs.
    A fault is named at WHERE, the page's line that made what ran, or the block that gives
    LINES, whose lines a learner pastes (Context.pasted)."""
    if isinstance(where, Block):
        c.pasted(lines.splitlines(), where)
    place = where.place if isinstance(where, Block) else where
    expected = output(c)
    show("\n".join(f"$ {line}" for line in lines.splitlines()))
    ran = subprocess.run(
        ["bash", "-e", "-c", lines],
        cwd=folder,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        env=os.environ,
    )
    shown = ran.stdout.decode(errors="replace")
    show(shown)
    c.see(shown)
    one = lines.replace("\n", "; ")
    if ran.returncode != 0:
        raise Fault(place, f"'{one}' ended with status {ran.returncode}")
    if at_end:
        shown = matchers.last_lines(shown, len(expected.splitlines()))
    if shown != expected:
        show(matchers.unified(expected, shown, "the README's sample run", f"what '{one}' showed"))
        raise Fault(place, f"'{one}' did not show the README's sample run, as above")
    show(f"'{one}': status 0, and the README's sample run{' at the end' if at_end else ''}")
