"""The README's path as a learner walks it, each command read from the page (the checks labelled
readme): the tools of its Debian line; its first lines, in a git clone of a committed copy of the
project; the sample run; the tests; the code it quotes; each change to try; the loop the compiler
makes; the debug build for the walk through both loops (debuggers.py).
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path

from . import matchers, sample
from .core import Context, copy_project, kept_clone, missing_packages, package_of, show
from .fault import Fault, Place
from .pages import Block, page
from .registry import check, check_each

README = "README.md"
EVERYWHERE = ("", "learner", "devcontainer")
NOT_IN_DEVCONTAINER = ("", "learner")


def walk() -> str:
    return os.environ.get("RANGED_FOR_WALK", "")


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
    block = c.item_block(c.section(README, "Build and run it"), "Debian")
    line = block.text.rstrip("\n")
    if not line.startswith("sudo apt-get install ") or "\n" in line:
        raise Fault(block.place, f"the Debian item has no one line 'sudo apt-get install ...': {line}")
    return matchers.install_arguments(line.removeprefix("sudo ")), block


def devcontainer_installs(c: Context, command: str, place: Place) -> None:
    """Whether the dev container's install command installs the README's Debian line and
    ca-certificates, which git needs for HTTPS and a bare image lacks."""
    wanted, _ = readme_packages(c)
    installs = matchers.install_arguments(command)
    for package in [*wanted, "ca-certificates"]:
        if package not in installs:
            raise Fault(place, f"the dev container's onCreateCommand does not install {package}: {command}")


@check(labels=("readme",), walks=EVERYWHERE)
def readme_debian_line(c: Context) -> None:
    """Each command that the path types comes from a package of the README's Debian line; in the
    dev container, which installs that line and the certificates git checks a server with, each
    of them is installed, and its configuration says so."""
    c.reads(README, "Build and run it")
    c.reads("BUILDING.md", "What each platform needs")
    packages, block = readme_packages(c)
    c.see("sudo apt-get install " + " ".join(packages))
    for tool in ("git", "cmake", "make", "g++", "gdb"):
        path = shutil.which(tool)
        owner = package_of(path) if path else None
        if owner not in packages:
            raise Fault(block.place, f"the path runs {tool}, from {owner or 'no package'}, which the line leaves out")
        c.see(c.run([tool, "--version"], quiet=True).stdout.splitlines()[0])
    show("git, cmake, make, g++ and gdb: each from a package of the README's Debian line")
    minimum = re.search(r"^cmake_minimum_required\(VERSION ([0-9.]+)\)$", (c.top / "CMakeLists.txt").read_text(), re.M)
    c.see(f"CMake {minimum.group(1) if minimum else '?'} or later")
    if walk() != "devcontainer":
        return
    missing = missing_packages([*packages, "ca-certificates"])
    if missing:
        raise Fault(None, f"the dev container has no {' '.join(missing)}, which it must install")
    # git's HTTPS (a pull, a push, the editor's source control) verifies servers with this bundle.
    bundle = Path("/etc/ssl/certs/ca-certificates.crt")
    if not bundle.is_file() or bundle.stat().st_size == 0:
        raise Fault(None, "the dev container has no certificate bundle, with which git verifies a server")
    from .workflow import devcontainer_config

    config, place = devcontainer_config(c)
    devcontainer_installs(c, str(config.get("onCreateCommand", "")), place)
    show("the dev container has the README's packages and the certificates git needs")


@check(setup=("readme-copy",), labels=("readme",), walks=EVERYWHERE)
def readme_copy(c: Context) -> None:
    """A committed copy of the project, with what is not committed yet, for the clones."""
    copy_project(c.top, source(c))
    git = ["git", "-C", str(source(c))]
    c.run([*git, "init", "-q"])
    c.run([*git, "add", "-A"])
    c.run([*git, "-c", "user.name=ci", "-c", "user.email=ci@localhost", "commit", "-q", "-m", "the project"])
    show(f"{source(c)}: the project, committed")


@check(setup=("readme-clone",), needs=("readme-copy",), labels=("readme",), build=True, walks=EVERYWHERE)
def readme_first_lines(c: Context) -> None:
    """The first lines: a clone (ADDRESS: the copy), the build, whose last line the page quotes,
    and the program (whose output is the sample check's); in the dev container, those after the
    cd."""
    section = c.reads(README, "Build and run it")
    first = c.block_with(section, "sh", "^git clone ")
    lines = first.text
    if walk() == "devcontainer":
        c.run_lines(lines.split("\n", 2)[2] if lines.startswith("git clone") else lines, first, cwd=c.top)
    else:
        shutil.rmtree(clone(c), ignore_errors=True)
        clone(c).parent.mkdir(parents=True, exist_ok=True)
        c.run_lines(lines.replace("ADDRESS", str(source(c))), first, cwd=clone(c).parent)
    build = next(line for line in first.lines if line.startswith("cmake "))
    last = c.run_lines(build, first, cwd=clone(c)).rstrip("\n").splitlines()[-1]
    if last not in [s.text for s in section.spans()]:
        raise Fault(section.place, f"'Build and run it' does not quote the build's last line: {last}")
    show(f"the build ends as the page says: {last}")


@check(needs=("readme-clone",), labels=("readme", "screens"), walks=EVERYWHERE)
def readme_sample(c: Context) -> None:
    """The sample run's commands, typed as the page shows them with no input: their screen is
    the page's, with its Enter where the program waited. Where the output cannot be written, the
    status the page gives for that."""
    c.reads(README, "A sample run")
    block = sample.block(c)
    commands = "\n".join(line[2:] for line in block.lines if line.startswith("$ "))
    ran = c.run_lines(commands, block, cwd=clone(c), check=False)
    screen = matchers.with_enter(ran.splitlines())
    if not c.shows(block, "\n".join(screen), "the sample run"):
        raise Fault(block.place, "the sample run is not what ran")
    with open("/dev/full", "w") as full:
        status = subprocess.run(
            [f"./{sample.command(c)}"], cwd=clone(c), stdin=subprocess.DEVNULL, stdout=full, stderr=full
        ).returncode
    c.see(f"when the output could not be written, the exit status is {status}")
    show(f"the sample run's commands showed the page's screen; with no room for the output, {status}")
