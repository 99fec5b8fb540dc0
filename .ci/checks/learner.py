"""What the README gives a learner, which the checks of several pages read: the committed copy of
the project and the clone its first lines make, its install line for Debian, and the dev
container that installs it."""

from __future__ import annotations

import json
import re
from pathlib import Path
from typing import Any

from . import matchers
from .core import Context, at, line_holding, walk
from .fault import Fault, Place
from .pages import README, Block

DEVCONTAINER = ".devcontainer/devcontainer.json"
BUILD_AND_RUN = "Build and run it"
WALK = "Stepping through both loops"


# The README's lines that the checks here and the hosted jobs' scripts both run.


def first_lines(c: Context) -> Block:
    """The README's first lines: the clone, its cd, the build and the program."""
    return c.section(README, BUILD_AND_RUN).block_with("sh", "^git clone ")


def tests_line(c: Context) -> tuple[str, Block]:
    """The README's line that builds and runs the tests, and its block (claimed if it is all of
    it)."""
    return c.line(c.section(README, BUILD_AND_RUN), "sh", "preset tests$")


def debug_build(c: Context) -> Block:
    """The README's block that makes the Debug build for the walk through both loops."""
    return c.section(README, WALK).block_with("sh", "preset debug$")


def lldb_lines(c: Context) -> tuple[Block, list[str], str]:
    """lldb's block, its lines before lldb, as they stand, and the program lldb is handed."""
    block = c.section(README, "In lldb").block_with("sh", "^lldb ")
    targets = [line.split()[1:] for line in block.lines if line.startswith("lldb ")]
    if len(targets) != 1 or not targets[0]:
        raise Fault(block.place, "lldb's block does not start lldb once, on a program")
    return block, [line for line in block.lines if not line.startswith("lldb ")], targets[0][0]


def source(c: Context) -> Path:
    """The committed copy of the project that the clones are made from."""
    return c.top / "build/work/readme-copy/source"


def clone(c: Context) -> Path:
    """The clone the first lines make; in the dev container, the checkout itself."""
    if walk() == "devcontainer":
        return c.top
    return c.top / "build/work/readme-first-lines/ranged-for"


def readme_packages(c: Context) -> tuple[list[str], Block]:
    """The packages of the README's install line for Debian, and its block, claimed."""
    block = c.item_block(c.section(README, BUILD_AND_RUN), "Debian")
    line = block.text.rstrip("\n")
    if not line.startswith("sudo apt-get install ") or "\n" in line:
        raise Fault(
            block.place, f"the Debian item has no one line 'sudo apt-get install ...': {line}"
        )
    return matchers.install_arguments(line.removeprefix("sudo ")), block


def devcontainer_fault(
    c: Context, place: Place, message: str, title: str = BUILD_AND_RUN, text: str = "dev container"
) -> Fault:
    """A fault of the dev container, named first at the README's line that offers it (the first
    under TITLE that holds TEXT), then at PLACE, its configuration's line."""
    section = c.section(README, title)
    n = line_holding(c.page(README).lines, text, section.heading.line, section.end)
    named = Place(README, n) if n else section.place
    return Fault(named, message, [(place, "the dev container's configuration")])


def devcontainer_installs(c: Context, command: str, place: Place) -> None:
    """Whether the dev container's install command installs the README's Debian line and
    ca-certificates, which git needs for HTTPS and a bare image lacks."""
    wanted, _ = readme_packages(c)
    installs = matchers.install_arguments(command)
    for package in [*wanted, "ca-certificates"]:
        if package not in installs:
            raise devcontainer_fault(
                c, place, f"the dev container's onCreateCommand does not install {package}"
            )


_STRING = r'("(?:\\.|[^"\\])*")'


def jsonc(text: str) -> Any:
    """JSON with comments and trailing commas, as the dev container tools take it; each comment
    leaves its line ends, so that an error names the file's own line."""

    def bare(m: re.Match[str]) -> str:
        return m.group(1) or "\n" * m.group().count("\n")

    plain = re.sub(_STRING + r"|//[^\n]*|/\*.*?\*/", bare, text, flags=re.S)
    return json.loads(re.sub(_STRING + r"|,(\s*[}\]])", lambda m: m.group(1) or m.group(2), plain))


def devcontainer_config(c: Context) -> tuple[dict[str, Any], Place]:
    """The dev container's configuration, as the dev container tools read it (the devcontainer
    check holds this reader to theirs), and the place of its onCreateCommand."""
    path = c.top / DEVCONTAINER
    try:
        config = jsonc(path.read_text())
    except OSError as error:
        raise devcontainer_fault(
            c, Place(DEVCONTAINER), f"its configuration cannot be read: {error}"
        ) from error
    except json.JSONDecodeError as error:
        where = Place(DEVCONTAINER, error.lineno)
        raise devcontainer_fault(
            c, where, f"its configuration cannot be read as JSON with comments: {error.msg}"
        ) from error
    if not isinstance(config, dict):
        raise devcontainer_fault(c, Place(DEVCONTAINER), "its configuration is not a JSON object")
    return config, at(c.top, DEVCONTAINER, '"onCreateCommand"')
