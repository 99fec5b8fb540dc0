#!/usr/bin/env python3
"""One check as CTest runs it, and what .ci/CMakeLists.txt and bash .ci/run --update ask of them.

    python3 .ci/check.py NAME           the check NAME; its output also in build/logs/NAME.log
    python3 .ci/check.py --cmake FILE   the checks' tests, for .ci/CMakeLists.txt to include
    python3 .ci/check.py --update       rewrites each block that a screens check of this run found
                                        showing other than what ran, and each file it drew anew,
                                        and says which
    python3 .ci/check.py --unattested   lists the facts of the pages that no check attests

A check's fault is named where it is, as a compiler names an error (README.md:67: error: ...),
then the place in the check that found it; a fault of a check's own code is named as the check's.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import threading
import traceback
from pathlib import Path
from types import TracebackType

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / ".ci"))

from checks import matchers, registry  # noqa: E402
from checks.claims import exemptions, listing  # noqa: E402
from checks.core import Context, git_alone, kept_record, walk  # noqa: E402
from checks.fault import Fault, Skip  # noqa: E402
from checks.pages import page  # noqa: E402

SKIPPED = 77


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python3 .ci/check.py", description=__doc__.split("\n")[0], allow_abbrev=False
    )
    g = p.add_mutually_exclusive_group(required=True)
    g.add_argument("name", nargs="?", help="the check to run")
    g.add_argument("--cmake", metavar="FILE", help="write the checks' tests for CMake")
    g.add_argument("--update", action="store_true", help="rewrite the blocks that differ")
    g.add_argument("--unattested", action="store_true", help="list the facts no check attests")
    return p


def tee(log: Path) -> threading.Thread:
    """This process's output and errors, and its children's, to the log too."""
    log.parent.mkdir(parents=True, exist_ok=True)
    read, write = os.pipe()
    out = os.dup(1)
    sys.stdout.flush()
    os.dup2(write, 1)
    os.dup2(write, 2)
    os.close(write)

    def copy() -> None:
        with open(log, "wb") as file:
            while chunk := os.read(read, 65536):
                os.write(out, chunk)
                file.write(chunk)

    thread = threading.Thread(target=copy)
    thread.start()
    return thread


def own_place(tb: TracebackType | None, function: object) -> str:
    """The line of the check's function (or, failing that, of the deepest frame of the checks'
    own code) that the fault came through."""
    frames = traceback.extract_tb(tb)
    name = getattr(function, "__name__", "")
    ours = [f for f in frames if "/.ci/" in f.filename]
    chosen = next((f for f in reversed(ours) if f.name == name), ours[-1] if ours else None)
    if chosen is None:
        return ".ci/check.py"
    return f"{os.path.relpath(chosen.filename, TOP)}:{chosen.lineno}"


def run_check(name: str) -> int:
    os.chdir(TOP)
    try:
        entry = registry.find(name, walk())
    except KeyError:
        names = " ".join(c.name for c in registry.checks(walk()))
        print(f".ci/check.py: no check {name}; the checks: {names}", file=sys.stderr)
        return 2
    # In the dev container the walk takes its git as the container sets it up for the learner.
    if walk() != "devcontainer":
        git_alone()
    thread = tee(TOP / "build/logs" / f"{name}.log")
    c = Context(name, TOP)
    c.keep("running")
    status = "failed"
    try:
        entry(c)
        status = "passed"
    except Fault as fault:
        print(fault.report())
        place = own_place(fault.__traceback__, entry.function)
        print(f"{place}: note: in {entry.function.__name__}, the check that found it")
        # Offered only once the check has ended at a fault of what it checks.
        if c.record["updates"]:
            print("(if what ran is right, bash .ci/run --update rewrites each block or file above)")
    except Skip as skip:
        print(skip)
        status = "skipped"
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
        command = " ".join(str(a) for a in error.cmd)
        how = (
            f"did not end within {error.timeout:.0f} s"
            if isinstance(error, subprocess.TimeoutExpired)
            else f"ended with status {error.returncode}, as above"
        )
        place = own_place(error.__traceback__, entry.function)
        print(f"{place}: error: the check's own command '{command}' {how}")
        c.record["updates"] = []
    except Exception:
        traceback.print_exc(file=sys.stdout)
        print(
            f"{own_place(sys.exc_info()[2], entry.function)}: error: the check's own code failed, "
            f"as above: a fault of {entry.function.__name__}, not of what it checks"
        )
        c.record["updates"] = []
    c.keep(status)
    if status == "failed":
        print(f"(the whole log: build/logs/{name}.log)")
    sys.stdout.flush()
    os.close(1)
    os.close(2)
    thread.join()
    return {"passed": 0, "skipped": SKIPPED}.get(status, 1)


def write_cmake(file: str) -> int:
    """Each check as a call of .ci/CMakeLists.txt's check(), in the order CTest numbers them."""
    lines = []
    for entry in registry.checks(walk()):
        words = [entry.name]
        for flag in ("build", "debug", "serial", "last"):
            if getattr(entry, flag):
                words.append(flag.upper())
        if entry.waits:
            words += ["WAITS", str(entry.waits)]
        if entry.cost:
            words += ["COST", str(entry.cost)]
        for option in ("setup", "needs", "labels"):
            if getattr(entry, option):
                words += [option.upper(), *getattr(entry, option)]
        if entry.after:
            words += ["AFTER", *registry.before(entry, walk())]
        lines.append(f"check({' '.join(words)})")
    Path(file).write_text("\n".join(lines) + "\n")
    return 0


def update() -> int:
    """Rewrites, in place, each page block that the screens checks of this run found showing
    other than what ran, and each file they drew from what ran that differs, then says which;
    prose and what a reader types stay as they are."""
    os.chdir(TOP)
    proposals: dict[str, dict[int, tuple[str, str]]] = {}
    drawings: dict[str, tuple[str, str]] = {}
    status = 0
    others = []
    broken = []
    for entry in registry.checks(walk()):
        kept = kept_record(TOP, entry.name)
        if kept is None:
            continue
        # What ran is what the checks' code made of it: while that code fails its own checks,
        # what ran may be wrong, and nothing is rewritten with it.
        if "selftest" in entry.labels and kept["status"] != "passed":
            broken.append(entry.name)
        if "screens" not in entry.labels:
            continue
        if kept["status"] == "failed" and not kept["updates"]:
            others.append(entry.name)
        for name, number, what, text in kept["updates"]:
            # A file drawn whole has no block number.
            if number is None:
                drawings[name] = (what, text)
            else:
                proposals.setdefault(name, {})[number] = (what, text)
    if broken:
        print(
            f"while the checks' own code fails {' and '.join(broken)} (build/logs/NAME.log), what "
            "ran may be wrong, not what the program shows: nothing is rewritten"
        )
        return 1
    rewritten = 0
    for name, blocks in proposals.items():
        source = page(name, str(TOP))
        lines = list(source.lines)
        # The page's last block first, so that a rewrite leaves the places of those above alone.
        for number in sorted(blocks, reverse=True):
            what, text = blocks[number]
            block = source.blocks[number - 1]
            if not block.fenced:
                print(
                    f"{block.place}: {what} is not a fenced block, which this rewrites: "
                    "rewrite it by hand"
                )
                status = 1
                continue
            lines = matchers.rewrite_block(lines, block.start, block.end, block.prefix, text)
            print(f"{block.place}: {what}, rewritten as it ran")
            rewritten += 1
        (TOP / name).write_text("\n".join(lines) + "\n")
    for name, (what, text) in drawings.items():
        (TOP / name).parent.mkdir(parents=True, exist_ok=True)
        (TOP / name).write_text(text)
        print(f"{name}: {what}, drawn anew from what ran")
        rewritten += 1
    # A check that failed otherwise may have compared with a block rewritten now: the next run
    # tells. With nothing rewritten, it failed for a reason of its own.
    for name in others:
        print(f"{name} failed, and not by a screen that differs: build/logs/{name}.log says why")
    if rewritten:
        print(
            "Read git diff, then run bash .ci/run. Each check's output is in build/logs/NAME.log."
        )
    elif others:
        status = 1
    elif status == 0:
        print("every block and file that the checks compare shows what ran: nothing to rewrite")
    return status


def unattested() -> int:
    """The facts of the pages that no check here can attest, each with why."""
    listed = exemptions(TOP)
    if listed:
        print("Not checked here (.ci/unattested):")
    for entry in listed:
        print(listing(entry))
    return 0


def main() -> int:
    args = parser().parse_args()
    try:
        if args.cmake:
            return write_cmake(args.cmake)
        if args.update:
            return update()
        if args.unattested:
            return unattested()
        return run_check(args.name)
    except Fault as fault:
        # A page the checks are listed from (the README's changes to try) that they cannot read.
        print(fault.report(), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
