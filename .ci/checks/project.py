"""The checks of the project's builds and analyses, and of CI's own code: the sources' format,
the scripts and the checks' Python, the presets that HACKING.md's routine and tables name, the
memory checker, clang-tidy, and the Windows build under wine.
"""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

from . import matchers as net, sample
from .core import (
    Context,
    cache_value,
    copy_project,
    debian_release,
    fail_all,
    show,
    sources,
    workflow_steps,
)
from .matchers import unified
from .fault import Fault, Place
from .pages import HACKING
from .registry import check

WINDOWS = "windows-suite-wine"


def reported(output: str, pattern: str) -> list[tuple[Place, str]]:
    """The faults a tool reports in OUTPUT, each a line that PATTERN matches: its groups file,
    line and message."""
    return [
        (Place(m["file"], int(m["line"])), m["message"]) for m in re.finditer(pattern, output, re.M)
    ]


def tool(
    c: Context, args: list[str], pattern: str, name: str, whole: bool = False
) -> subprocess.CompletedProcess[str]:
    """A tool run on the project's files from the checkout's top: what it reports, each fault at
    its file's line as PATTERN reads them, fails the check. Its output is shown WHOLE, or less the
    lines of the faults, which the check's own report names."""
    ran = c.run(args, cwd=c.top, check=False, quiet=True)
    if whole:
        show(ran.stdout)
    else:
        show("\n".join(line for line in ran.stdout.splitlines() if not re.match(pattern, line)))
    if ran.returncode != 0:
        fail_all(reported(ran.stdout, pattern))
        raise Fault(None, f"{name} ended with status {ran.returncode}, as above")
    return ran


@check()
def clang_format(c: Context) -> None:
    """The sources are in the project's style, as clang-format lays them out."""
    c.reads(HACKING, "The routine")
    c.sees(".clang-format")
    version = c.run(["clang-format", "--version"]).stdout
    c.see(version)
    release = re.search(r"version ([0-9]+)", version)
    debian = debian_release()
    c.attest("the format is checked with clang-format from Debian", debian)
    if release:
        c.attest("the format is checked with Debian's clang-format, its release", release[1])
    files = sources(c.top)
    pattern = r"^(?P<file>[^:\s]+):(?P<line>\d+):\d+: error: (?P<message>.*)$"
    args = ["clang-format", "--dry-run", "-Werror", *files]
    tool(c, args, pattern, "clang-format", whole=True)
    show(f"{len(files)} files formatted")


@check()
def format_line(c: Context) -> None:
    """HACKING.md's formatting line, in a copy whose sources are laid out in another style first
    (one whose every choice the project's undoes: comments and strings kept whole), lays every
    one out as it is."""
    line, block = c.line(c.section(HACKING, "The routine"), "sh", "^clang-format ")
    files = sources(c.top)
    copy = c.work
    copy_project(c.top, copy)
    style = (
        "{BasedOnStyle: Microsoft, ColumnLimit: 100, ReflowComments: false,"
        " BreakStringLiterals: false}"
    )
    c.run(["clang-format", "-i", f"--style={style}", *files], cwd=copy)
    for source in files:
        if (copy / source).read_bytes() == (c.top / source).read_bytes():
            raise Fault(Place(source), "Microsoft's style left it as it was")
    c.run_lines(line, block, cwd=copy)
    for source in files:
        laid = (copy / source).read_text(errors="replace")
        if laid != (c.top / source).read_text(errors="replace"):
            show(
                unified(
                    (c.top / source).read_text(), laid, source, f"{source}, as '{line}' laid it"
                )
            )
            raise Fault(
                block.place_of(line), f"'{line}' did not lay {source} out in the project's style"
            )
    show(f"'{line}' laid every source, set out in Microsoft's style first, out as it is")


@check()
def shellcheck(c: Context) -> None:
    """CI's one bash script, .ci/run, as shellcheck judges it (with .ci/.shellcheckrc)."""
    pattern = r"^(?P<file>[^:\s]+):(?P<line>\d+):\d+: \w+: (?P<message>.*)$"
    tool(c, ["shellcheck", "-f", "gcc", ".ci/run"], pattern, "shellcheck")
    show(".ci/run is clean")


def python_files(c: Context) -> list[str]:
    """CI's own Python: .ci's files and the checks'."""
    found = sorted((c.top / ".ci").glob("*.py")) + sorted((c.top / ".ci/checks").glob("*.py"))
    if not found:
        raise Fault(Place(".ci"), "no Python file")
    return [str(path.relative_to(c.top)) for path in found]


def black_faults(output: str) -> list[tuple[Place, str]]:
    """Where black's diff first changes each file, and each file it cannot read."""
    found = []
    for m in re.finditer(
        r"^--- (?P<file>[^\t\n]+)\t.*\n\+\+\+ .*\n@@ -(?P<start>\d+)", output, re.M
    ):
        # The first line that changes, after the hunk's lines of context.
        hunk = m.end()
        after = output[hunk:].split("\n")[1:]
        context = next((i for i, text in enumerate(after) if not text.startswith(" ")), 0)
        place = Place(m["file"], int(m["start"]) + context)
        found.append((place, "black lays this out otherwise, as its diff above shows"))
    pattern = (
        r"^error: cannot format (?P<file>[^:\s]+): Cannot parse: (?P<line>\d+):\d+: "
        r"(?P<message>.*)$"
    )
    for place, message in reported(output, pattern):
        found.append((place, f"black cannot read this: {message}"))
    return found


@check()
def black(c: Context) -> None:
    """CI's Python as black lays it out (.ci/pyproject.toml: 100 columns)."""
    files = python_files(c)
    args = ["black", "--config", ".ci/pyproject.toml", "--check", "--diff", *files]
    ran = c.run(args, cwd=c.top, check=False)
    if ran.returncode != 0:
        fail_all(black_faults(ran.stdout))
        raise Fault(None, f"black ended with status {ran.returncode}, as above")
    show(f"{len(files)} Python files as black lays them out")


@check(labels=("selftest",))
def flake8(c: Context) -> None:
    """CI's Python as flake8 judges it (.ci/.flake8: 100 columns, black's layout)."""
    files = python_files(c)
    pattern = r"^(?P<file>[^:\s]+):(?P<line>\d+):\d+: (?P<message>[A-Z]+\d+ .*)$"
    tool(c, ["flake8", "--config", ".ci/.flake8", *files], pattern, "flake8")
    show(f"{len(files)} Python files clean")


@check(labels=("selftest",))
def mypy(c: Context) -> None:
    """CI's Python, its types as mypy checks them (.ci/pyproject.toml), the checks' package
    found from .ci as .ci/check.py imports it."""
    files = python_files(c)
    args = ["mypy", "--config-file", ".ci/pyproject.toml", "--cache-dir", str(c.work), *files]
    pattern = r"^(?P<file>[^:\s]+):(?P<line>\d+): error: (?P<message>.*)$"
    tool(c, args, pattern, "mypy")
    show(f"{len(files)} Python files, their types sound")


@check(labels=("selftest",))
def matchers(c: Context) -> None:
    """The checks' own tests: the matchers that compare the pages with what ran, each case of
    .ci/checks/test_matchers.py."""
    tests = ".ci/checks/test_matchers.py"
    c.reads(HACKING, "Facts and blocks", own=True)
    c.attest("the words nearest a fact that the net reads", net.NEAR)
    c.attest("of the three words nearest a fact, a number say, those a line holds", net.HELD)
    c.attest("away from its section, on any page, a number's subjects a line holds", net.NEAR)
    c.attest("the words of an exemption that stand in its clause, joined by", net.JOINED.strip())
    if not (c.top / tests).is_file():
        raise Fault(Place(tests), "there is no such file: the matchers' tests")
    args = [sys.executable, "-m", "unittest", "discover", "-v", "-s", ".ci", "-p", "test_*.py"]
    ran = c.run(args, cwd=c.top, check=False)
    found = []
    # Each case that failed: its header, then its traceback, its test file's frames among them.
    for m in re.finditer(r"^(FAIL|ERROR): (\S+) .*\n-+\n((?:.+\n)+)", ran.stdout, re.M):
        frames = re.findall(r'^  File "([^"]+)", line (\d+)', m[3], re.M)
        ours = [(f, n) for f, n in frames if Path(f).name.startswith("test_")]
        file, line = ours[-1] if ours else (str(c.top / tests), "0")
        # The exception, the first line after the traceback's own.
        raised = next((t for t in m[3].splitlines()[1:] if not t.startswith(" ")), m[1])
        place = Place(os.path.relpath(file, c.top), int(line) or None)
        found.append((place, f"the case {m[2]}: {raised}"))
    fail_all(found)
    if ran.returncode != 0:
        raise Fault(Place(tests), f"the tests ended with status {ran.returncode}, as above")
    count = re.search(r"^Ran (\d+) tests? in ", ran.stdout, re.M)
    if not count or count[1] == "0":
        raise Fault(Place(tests), "no test ran")
    show(f"{count[1]} tests of the matchers passed")


def leak_place(output: str, files: list[str]) -> Place:
    """The line of the project's sources that valgrind's first report names, or the program's."""
    for name, line in re.findall(r"\(([\w.+-]+\.(?:cpp|hpp|h)):(\d+)\)", output):
        for source in files:
            if Path(source).name == name:
                return Place(source, int(line))
    return Place("src/main.cpp")


@check(needs=("tests-build",))
def valgrind(c: Context) -> None:
    """The optimised program, with no input and with a line, has no memory error and no leak."""
    program = "build/tests/ranged-for"
    files = sources(c.top)
    c.reads(HACKING, "The checks", own=True)
    build_type = cache_value(c.top / "build/tests", "CMAKE_BUILD_TYPE")
    c.attest(
        f"valgrind's program, {program}, for memory errors and leaks, {build_type}",
        "optimised" if build_type == "Release" else "unoptimised",
    )
    for given in ("", "abc\n"):
        ran = subprocess.run(
            ["valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full"]
            + ["--show-leak-kinds=all", "--errors-for-leak-kinds=all", program],
            cwd=c.top,
            input=given,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
            errors="replace",
        )
        show(ran.stderr)
        if ran.returncode == 99:
            raise Fault(
                leak_place(ran.stderr, files),
                f"with input {given!r}, valgrind finds a memory error or a leak, as above",
            )
        if ran.returncode != 0:
            raise Fault(
                None, f"{program}, with input {given!r}, ended with status {ran.returncode}"
            )
        show(f"input {given!r}: no error, no leak")


def routine_workflow(c: Context, preset: str) -> None:
    """The line of HACKING.md's routine for Linux that runs the workflow PRESET."""
    section = c.section(HACKING, "The routine")
    line, block = c.line(section, "sh", f"^cmake --workflow --preset {re.escape(preset)}$")
    c.run_lines(line, block, cwd=c.top)


@check(build=True, cost=17)
def strict_gcc(c: Context) -> None:
    """HACKING.md's line for the strict build with g++."""
    routine_workflow(c, "strict-gcc")


@check(build=True, cost=21)
def strict_clang(c: Context) -> None:
    """HACKING.md's line for the strict build with clang++."""
    routine_workflow(c, "strict-clang")


@check(build=True, debug=True, cost=12)
def sanitize(c: Context) -> None:
    """HACKING.md's line for the suite under the sanitizers."""
    routine_workflow(c, "sanitize")


@check(build=True, cost=42)
def libcxx_suite(c: Context) -> None:
    """The libcxx preset of HACKING.md's table (presets-tables reads it): program and suite
    against libc++."""
    c.run_lines("cmake --workflow --preset libcxx", "the libcxx preset", cwd=c.top)


def tidy(c: Context, preset: str, wine: bool = False) -> None:
    """clang-tidy, as the build of the preset PRESET runs it on each source it compiles (WINE:
    a Windows build, which sets up its wine prefix)."""
    c.sees(".clang-tidy")
    c.run_lines(f"cmake --workflow --preset {preset}", f"the {preset} preset", cwd=c.top, wine=wine)


# After the strict clang++ build, whose objects the compiler's cache then has.
@check(build=True, cost=59, after="^strict-clang$")
def clang_tidy(c: Context) -> None:
    """clang-tidy on every source, as the Linux build compiles it."""
    tidy(c, "tidy")


# After the Windows build, whose objects the compiler's cache then has.
@check(build=True, cost=40, after="^windows-build$")
def windows_tidy(c: Context) -> None:
    """clang-tidy on the harness's Windows sources, as the Windows build compiles them."""
    tidy(c, "tidy-windows", wine=True)


@check(build=True, waits=1, cost=31, setup=("windows",))
def windows_build(c: Context) -> None:
    """The program and suite as Windows programs, built with MinGW-w64."""
    lines = f"cmake --preset {WINDOWS}\ncmake --build --preset {WINDOWS}"
    c.run_lines(lines, f"the {WINDOWS} preset", cwd=c.top, wine=True)


def end_wine(c: Context) -> None:
    """wine's server, which outlives the programs it runs by a few seconds, ended with the
    check."""
    build = c.top / "build" / WINDOWS
    server = cache_value(build, "RANGED_FOR_WINESERVER")
    if not server:
        return
    try:
        subprocess.run(
            [server, "-k"],
            env={**os.environ, "WINEPREFIX": str(build / "tests/wineprefix")},
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=60,
        )
    except (OSError, subprocess.TimeoutExpired):
        pass


# Beside the builds, wine once ended a test of it at once, with no output at all.
@check(serial=True, needs=("windows",))
def windows_suite(c: Context) -> None:
    """The Windows suite, and the program it starts, under wine."""
    try:
        c.run_lines(f"ctest --preset {WINDOWS}", f"the {WINDOWS} preset", cwd=c.top, wine=True)
    finally:
        end_wine(c)


@check(needs=("windows",))
def windows_line(c: Context) -> None:
    """HACKING.md's line that runs the Windows program under wine shows the README's sample,
    in CR LF."""
    try:
        section = c.reads(HACKING, "The Windows build under wine")
        prefix = Path(f"build/{WINDOWS}/tests/wineprefix")
        if (c.top / prefix / "system.reg").is_file():
            c.attest("where wine keeps its state: the build's own prefix, set up once", prefix)
        steps = "\n".join(workflow_steps(c.top, WINDOWS))
        show(steps)
        c.see(steps)
        c.sees("tests/CMakeLists.txt", "cmake/mingw-w64-x86_64.cmake")
        folder = c.top / "build" / WINDOWS / "tests"
        c.see("\n".join([folder.name, *sorted(p.name for p in folder.iterdir())]))
        block = c.block(section, "sh", 1)
        line = block.text.rstrip("\n")
        ran = c.run_lines(line, block, cwd=c.top, wine=True)
        written = ran.split("\n", 1)[1] if "\n" in ran else ""
        shown = written.replace("\r", "")
        expected = sample.output(c)
        if shown != expected:
            show(unified(expected, shown, "the README's sample run", f"what '{line}' showed"))
            raise Fault(block.place, "this line under wine did not show the README's sample")
        if written != expected.replace("\n", "\r\n"):
            raise Fault(
                block.place, "this line under wine showed the README's sample, not in CR LF"
            )
        show(f"'{line}': the README's sample run, in CR LF")
    finally:
        end_wine(c)
