"""The checks of HACKING.md's own lines: its routine, the listing it shows, and its lines for
.ci/run, run in a clone of their own.
"""

from __future__ import annotations

import platform
import re
import shlex
import shutil
import subprocess
from pathlib import Path
from typing import Callable

from . import matchers, registry
from .core import Context, at, ci_run_unknown, debian_release, kept_clone, show
from .fault import Fault, Place
from .pages import HACKING, README, Block, page
from .registry import check
from .learner import source
from .readme import drawing

CI = "Everything CI runs: bash .ci/run"
CHANGING = "Changing what the program shows"


@check(build=True, cost=10, setup=("tests-build",))
def routine(c: Context) -> None:
    """HACKING.md's routine: its first block typed as a terminal types it, whose line that
    starts the suite's binary must run one case; its block for Linux, each line of which a check
    here runs."""
    section = c.reads(HACKING, "The routine")
    c.reads(HACKING, "The test suite")
    c.reads(HACKING, "What has run where")
    tests = sorted(c.top.glob("tests/*.cpp")) + sorted(c.top.glob("tests/*.hpp"))
    c.sees(*(str(p.relative_to(c.top)) for p in tests), "tests/CMakeLists.txt")
    block = c.block(section, "sh", 1)
    ran = c.run_lines(block.text, block, cwd=c.top)
    cases = (c.top / "tests/ranged_for_test.cpp").read_text()
    c.attest(
        "the tables of cases in tests/ranged_for_test.cpp",
        len(re.findall(r"^INSTANTIATE_TEST_SUITE_P\(", cases, re.M)),
    )
    debian = debian_release()
    c.attest(f"run here, on Linux, Debian {debian}", platform.machine().replace("_", "-"))
    quiet = subprocess.run(
        [str(c.top / "build/tests/ranged-for")],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=60,
    )
    c.attest("with no input, the whole transcript, and the status", quiet.returncode)
    with open("/dev/full", "w") as full:
        lost = subprocess.run(
            [str(c.top / "build/tests/ranged-for")],
            stdin=subprocess.DEVNULL,
            stdout=full,
            stderr=subprocess.PIPE,
            text=True,
            timeout=60,
        )
    c.attest(
        f"the status when standard output is lost, with the message {lost.stderr.strip()!r}",
        lost.returncode,
    )
    # GoogleTest passes when a filter names no case, and when it shows its help, for an option
    # it does not know: the line must run one.
    suite = [line for line in block.lines if re.match(r"[^ ]*ranged-for-tests ", line)]
    passed = [line for line in ran.splitlines() if line.startswith("[  PASSED  ] ")]
    if not suite or passed != ["[  PASSED  ] 1 test."]:
        place = block.place_of(suite[0]) if suite else at(c.top, HACKING, "ranged-for-tests")
        raise Fault(place, "HACKING.md's routine has no line that runs one case, as above")
    linux = c.block(section, "sh", 3)
    names = {entry.name for entry in registry.checks()}
    for line in linux.lines:
        workflow = re.fullmatch(r"cmake --workflow --preset ([a-z-]+)", line)
        if workflow and workflow[1] not in names:
            raise Fault(
                linux.place_of(line),
                f"HACKING.md's routine for Linux runs the workflow {workflow[1]}, which no check"
                " of that name runs",
            )
        if not workflow and not line.startswith("clang-format "):
            raise Fault(
                linux.place_of(line),
                f"HACKING.md's routine for Linux has a line that no check runs: {line}",
            )
    show("HACKING.md's routine ran one case; each of its lines for Linux is a check's")


# Whole runs of its own, in a clone: after the checks whose builds they make again, which the
# compiler's cache then has: routine and every readme- check but readme-lldb-libcxx, which none
# of its runs makes again.
@check(
    needs=("readme-copy",),
    build=True,
    cost=19,
    after="^(routine|readme-(?!lldb-libcxx$).*)$",
)
def run_lines(c: Context) -> None:
    """HACKING.md's lines for .ci/run, in a clone of the committed copy of its own: the list of
    the checks; a new list's hand edits (its largest number one more), after which a check fails,
    showing what differs, and fails again when run again; then --update, which rewrites the
    README's screens and redraws its picture, after which it passes."""
    section = c.reads(HACKING, CI)
    changing = c.reads(HACKING, CHANGING)
    c.sees(".ci/run", ".ci/CMakeLists.txt", ".ci/check.py")
    c.sees(".ci/checks/core.py", ".ci/checks/pages.py", ".ci/checks/registry.py")
    c.sees(".ci/checks/claims.py", ".ci/checks/debuggers.py")
    c.sees("src/main.cpp", "tests/ranged_for_test.cpp")
    run_options(c)
    block = c.block_with(section, "sh", r"^bash \.ci/run -N$")
    if re.search(
        r'^\[\[ -z \$\{CI-\} \]\] \|\| environment\+=\(CI="\$CI"\)$',
        (c.top / ".ci/run").read_text(),
        re.M,
    ):
        c.attest("the environment of the checks, which .ci/run passes on if it is set", "CI")
    listing = one_line(block, r"bash \.ci/run -N")
    one = one_line(block, r"bash \.ci/run -R [a-z-]+")
    again = one_line(block, r"bash \.ci/run --rerun-failed")
    update, update_block = c.line(changing, "sh", " --update$")
    work = c.work / "ranged-for"
    kept_clone(source(c), work)
    # Its runs' compiler cache is this one's: their builds, the same as here below another top
    # folder, compile nothing twice.
    cache = work / "build/ccache"
    cache.parent.mkdir(parents=True, exist_ok=True)
    if cache.is_symlink():
        cache.unlink()
    elif cache.exists():
        shutil.rmtree(cache)
    cache.symlink_to(c.top / "build/ccache")

    listed = c.run_lines(listing, block, cwd=work)
    # What each check does, as its own code says.
    c.see(*(" ".join((entry.function.__doc__ or "").split()) for entry in registry.checks()))
    for entry in registry.checks():
        if not re.search(rf" Test +#[0-9]+: {re.escape(entry.name)}$", listed, re.M):
            raise Fault(block.place_of(listing), f"'{listing}' does not list {entry.name}")

    largest = new_list(c, work)
    for line in (one, again):
        # A whole run of the clone's, which may take as long as CTest gives this check.
        ran = c.run(["bash", "-c", line], cwd=work, check=False, quiet=True, timeout=550)
        c.see(f"$ {line}", ran.stdout)
        show(f"$ {line}\n" + "".join(f"    {text}\n" for text in ran.stdout.splitlines()))
        named = re.search(r"^README\.md:[0-9]+: .* is not what ran", ran.stdout, re.M)
        if ran.returncode == 0 or not named:
            raise Fault(
                block.place_of(line),
                f"after the hand edits, '{line}' did not fail naming the README's line, as above",
            )
        for failed in re.findall(r"[0-9]+ - (\S+) \(Failed\)", ran.stdout):
            c.attest(f"after a new list, the check {failed}, until --update mends it", "fails")
    c.run_lines(update, update_block, cwd=work)
    c.attest("the status of --update once it has rewritten what differed", 0)
    rewritten = c.run(["git", "diff", README], cwd=work).stdout
    c.see(rewritten)
    if f"+{largest + 1}" not in rewritten.splitlines():
        raise Fault(
            update_block.place_of(update),
            f"'{update}' did not rewrite the README's screens with the new list",
        )
    picture, _ = drawing(c)
    if c.run(["git", "diff", "--quiet", picture], cwd=work, check=False).returncode == 0:
        raise Fault(update_block.place_of(update), f"'{update}' did not redraw {picture}")
    c.run_lines(one, block, cwd=work)
    show(
        "HACKING.md's lines for .ci/run: a new list, a failing check, then --update, which mends it"
    )


@check(needs=("tests-build",))
def listing(c: Context) -> None:
    """The listing that the suite's binary gives starts as HACKING.md shows it, which shows too
    that the cases go by their rows' names, not their bytes."""
    section = c.reads(HACKING, "The routine")
    block = c.block(section, "sh", 2)
    ran = c.run_lines(block.text, block, cwd=c.top).splitlines()
    suite = r"^[A-Za-z]+/[A-Za-z]+\.$"
    shown = c.block_with(section, "*", suite)
    start = next((i for i, line in enumerate(ran) if re.match(suite, line)), len(ran))
    end = start + len(shown.lines)
    new = "\n".join(ran[start:end])
    if not c.shows(shown, new, "the start of the listing"):
        raise Fault(shown.place, "the listing does not start as HACKING.md shows it, as above")
    if end <= len(ran) and start + 1 < len(ran):
        joined = ran[start] + ran[start + 1].split()[0]
        if any(joined in line for b in section.blocks("sh") for line in b.lines):
            c.attest(f"a case's full name for --gtest_filter, {joined}: its names joined", 2)
        if re.fullmatch(r"  \S+  # GetParam\(\) = \S+", ran[start + 1]):
            c.attest("each case, indented, on a line of its own, with its row's name behind", "#")
    show("the listing starts as HACKING.md shows it")


def run_options(c: Context) -> None:
    """Each line of HACKING.md's blocks that runs .ci/run gives it only options it knows."""
    for block in c.page(HACKING).blocks:
        for line in block.lines:
            if re.match(r"bash \.ci/run( |$)", line):
                unknown = ci_run_unknown(c, shlex.split(line)[2:])
                if unknown:
                    raise Fault(block.place_of(line), f"'{line}': {unknown}")


def one_line(block: Block, regex: str) -> str:
    """The line of BLOCK that REGEX matches whole."""
    for line in block.lines:
        if re.fullmatch(regex, line):
            return line
    raise Fault(block.place, f"no line '{regex}' in this block")


def edit(
    work: Path, file: str, old: str, pattern: str, new: str, on: Callable[[int, str], bool]
) -> None:
    """A hand edit of FILE in the clone WORK: on each line that ON picks (by its number and its
    text), the first text that PATTERN matches (OLD) made NEW. An edit that changes nothing
    fails."""
    lines = (work / file).read_text().split("\n")
    edited = [
        re.sub(pattern, lambda _: new, line, count=1) if on(n, line) else line
        for n, line in enumerate(lines, 1)
    ]
    if edited == lines:
        raise Fault(Place(file), f"no {old} to make {new}, as the hand edits for a new list do")
    (work / file).write_text("\n".join(edited))


def new_list(c: Context, work: Path) -> int:
    """The hand edits of a new list in the clone WORK, as HACKING.md says: the list's largest
    number one more in src/main.cpp, in the suite's two texts, and in the first line of each cpp
    block of the README's change "A number more". The largest number, as it was."""
    made = re.search(r"myNumbers\{([-0-9, ]+)\}", (work / "src/main.cpp").read_text())
    if not made:
        raise Fault(Place("src/main.cpp"), "no line that makes the list myNumbers{...}")
    numbers = [int(n) for n in made[1].replace(" ", "").split(",") if n]
    largest, total = max(numbers), sum(numbers)
    number = rf"(?<![\w-]){re.escape(str(largest))}(?!\w)"
    more = str(largest + 1)
    edit(work, "src/main.cpp", str(largest), number, more, lambda _, line: "myNumbers{" in line)
    # The suite's texts, as C++ writes them: each line of the list ends in \n.
    suite = "tests/ranged_for_test.cpp"
    was, now = f"\\n{largest}\\n", f"\\n{more}\\n"
    edit(work, suite, was, re.escape(was), now, lambda *_: True)
    was, now = f"numbers is {total}\\n", f"numbers is {total + 1}\\n"
    edit(work, suite, was, re.escape(was), now, lambda *_: True)
    change = page(README, str(work)).section("A number more")
    firsts = {block.line for block in change.blocks("cpp")}
    edit(work, README, str(largest), number, more, lambda n, _: n in firsts)
    changed = c.run(["git", "diff", "-U0", suite], cwd=work, quiet=True).stdout.splitlines()
    texts = [line for line in changed if line.startswith("-") and not line.startswith("---")]
    c.attest("the texts of the suite that a new list changes", len(texts))
    blocks = change.blocks("cpp")
    if len(blocks) >= 2:
        added = [n for n in matchers.integers(blocks[1].text) if n not in numbers]
        c.attest("the change 'A number more': its blocks, the list's line", len(blocks))
        c.attest(
            "the change 'A number more': the list's line as it stands and with",
            " ".join(map(str, added)),
        )
    c.see("$ git diff")
    c.see(c.run(["git", "diff", "--stat"], cwd=work).stdout)
    return largest
