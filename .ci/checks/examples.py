"""The second page, EXAMPLES.md: its build line, then a check for each section that links a
program of examples/ (a family, named after the sections' headings). Each compares the
section's code with the program's file, byte for byte, and what the section's lines show with
what they showed when run, and which of the project's other builds build the program, since
the compilers' C++20 differs.
"""

from __future__ import annotations

import json
import re
from pathlib import Path

from . import matchers
from .core import Context, cache_value, cxx_standard, show
from .matchers import slug
from .fault import Fault, Place
from .pages import EXAMPLES, HACKING, Heading, page
from .project import fail_all
from .registry import EVERYWHERE, check

BUILD = "Build them"
FOLDER = "build/examples"
# A line of a section ends within this, or fails its check: a program that hangs, or a build.
RUN = 120
# The project's other builds of the examples, each with the check that makes it: which of them
# build a program, and with which compiler, is seen.
BUILDS = {
    "build/strict-gcc": "strict-gcc",
    "build/strict-clang": "strict-clang",
    "build/libcxx": "libcxx-suite",
    "build/windows-suite-wine": "windows-build",
}


def examples() -> dict[str, str]:
    """Each section of the page that links a program of examples/, with its file."""
    found = page(EXAMPLES)
    headings = [(n.line, n.title) for n in found.nodes if isinstance(n, Heading)]
    return matchers.example_files(headings, found.links)


def compiler(build: Path) -> str:
    """The compiler of the build in BUILD, as the page names it (g++ 12, clang++ 14 with libc++,
    MinGW-w64 g++ 12), from what CMake found of it."""
    found = sorted(build.glob("CMakeFiles/*/CMakeCXXCompiler.cmake"))
    text = found[-1].read_text() if found else ""

    def value(name: str) -> str:
        said = re.search(rf'^set\({name} "([^"]*)"\)$', text, re.M)
        return said.group(1) if said else ""

    major = value("CMAKE_CXX_COMPILER_VERSION").split(".")[0] or "?"
    if value("CMAKE_CXX_COMPILER_ID") != "Clang":
        name = "MinGW-w64 g++" if "mingw" in value("CMAKE_CXX_COMPILER") else "g++"
        return f"{name} {major}"
    flags = cache_value(build, "CMAKE_CXX_FLAGS") or ""
    return f"clang++ {major} with {'libc++' if '-stdlib=libc++' in flags else 'libstdc++'}"


def compile_commands(build: Path) -> list[dict[str, str]]:
    """The compile commands of the build in BUILD."""
    try:
        found: list[dict[str, str]] = json.loads((build / "compile_commands.json").read_text())
    except (OSError, json.JSONDecodeError) as error:
        raise Fault(Place(FOLDER), f"no compile commands to read: {error}") from error
    return found


def commands(build: Path, file: str) -> list[str]:
    """How the build in BUILD compiles FILE, a command for each target of it."""
    return [e["command"] for e in compile_commands(build) if e.get("file", "").endswith("/" + file)]


def standards(build: Path) -> dict[str, tuple[str, str]]:
    """Each target of the examples that the build in BUILD compiles, with its file (from the
    checkout's top) and the C++ it is built as (17, 20, 23), from its compile commands."""
    found = {}
    for entry in compile_commands(build):
        target = re.search(r"([^/\s]+)\.dir/", entry.get("command", ""))
        level = re.search(r"-std=(?:c|gnu)\+\+([0-9a-z]+)", entry.get("command", ""))
        file = Path(entry.get("file", ""))
        top = build.parent.parent
        if target and level and file.is_relative_to(top / "examples"):
            std = {"2a": "20", "2b": "23"}.get(level.group(1), level.group(1))
            found[target.group(1)] = (file.relative_to(top).as_posix(), std)
    return found


@check(setup=("examples-build",), build=True, cost=10, labels=("examples",), walks=EVERYWHERE)
def examples_build(c: Context) -> None:
    """The page's build line, from the checkout's top, and what it builds each program as."""
    # The page's opening, under its title, which says what its programs are.
    c.reads(EXAMPLES, "More range-based for loops", own=True)
    section = c.reads(EXAMPLES, BUILD)
    line, block = c.line(section, "sh", r"^cmake --workflow --preset ")
    c.reads(HACKING, "The examples page")
    c.sees(".ci/checks/examples.py")
    c.run_lines(line, block, cwd=c.top)
    built = standards(c.top / FOLDER)
    c.see("the checks: " + " ".join(f"example-{slug(title)}" for title in examples()))
    # How the page writes what differs from run to run, as the checks set it aside.
    c.see(f"an address or a process id, as a page shows it: {matchers.run_aside('==1== 0x1f')}")
    c.see("examples/: " + " ".join(sorted({file for file, _ in built.values()})))
    for target, (file, std) in sorted(built.items()):
        c.attest(f"{target} ({file}), a program of examples/, the file built as", f"C++{std}")
    # What the build knows how to build, but leaves out of its own.
    lists = (c.top / "examples/CMakeLists.txt").read_text()
    left = re.findall(
        r"^set_target_properties\((\w+) PROPERTIES EXCLUDE_FROM_ALL ON\b", lists, re.M
    )
    c.attest(
        f"the programs the build leaves out, on purpose: {' '.join(left)}",
        len(left),
    )
    c.attest("the README's program, src/main.cpp, built as", cxx_standard(c.top))
    show(f"'{line}' built {' '.join(sorted(built))}")


# After the project's other builds of the examples, which it reads.
@check(
    each=lambda: list(examples()),
    needs=("examples-build",),
    labels=("screens",),
    after=f"^({'|'.join(BUILDS.values())})$",
)
def example(c: Context, title: str) -> None:
    """A section of the page that links a program of examples/: its first cpp block is the file,
    byte for byte; each line of its sh blocks is run from the checkout's top, after the page's
    build line. Where each ends with status 0, the section's one text block is all they printed,
    and the copies each part of it shows are seen: a section's copies are the lines that start
    with "copy of". Where each fails (a build that must fail, a program a sanitizer stops), each
    text block stands in a row in what each printed, addresses and process ids aside. Which of the
    project's other builds build it, and with which compiler, is seen."""
    file = examples()[title]
    section = c.reads(EXAMPLES, title, own=True)
    c.sees(file)
    code = section.own_blocks("cpp")
    if not code:
        raise Fault(section.place, f"'{title}' links {file} and shows no cpp block of it")
    c.claim(code[0])
    if not (c.top / file).is_file():
        raise Fault(section.place, f"'{title}' links {file}, which is not there")
    text = (c.top / file).read_text()
    # Each block that differs is named, and its new text kept, in one run.
    faults: list[tuple[Place, str]] = []
    if not c.shows(code[0], text, f"the code of {file}"):
        i = matchers.first_difference(code[0].lines, text.splitlines())
        faults.append((Place(EXAMPLES, code[0].line + i), f"the page's code is not {file}'s"))
    c.see(f"built here by {compiler(c.top / FOLDER)}")
    c.see(*commands(c.top / FOLDER, file))
    level = ""
    for target, (source, std) in sorted(standards(c.top / FOLDER).items()):
        if source == file:
            c.attest(f"{target}, the file {file} built as", f"C++{std}")
            # The file's own target is named after it.
            level = f"C++{std}" if target == Path(file).stem else level
    attest_code(c, text, level)
    runs = [c.claim(block) for block in section.own_blocks("sh")]
    typed = [(line, block) for block in runs for line in block.lines if line.strip()]
    screens = [c.claim(block) for block in section.own_blocks("text")]
    if not typed or not screens:
        raise Fault(section.place, f"'{title}' has no sh block to run, or no text block it shows")
    ran = []
    for line, block in typed:
        result = c.run(["bash", "-c", line], cwd=c.top, check=False, quiet=True, timeout=RUN)
        show(f"$ {line}\n{result.stdout}(status {result.returncode})")
        c.see(f"$ {line}", result.stdout)
        ran.append((line, block, result.returncode, result.stdout))
    first = ran[0][2] == 0
    for line, block, status, _ in ran:
        if (status == 0) != first:
            raise Fault(
                block.place_of(line),
                f"'{line}' ended with status {status}, and '{ran[0][0]}' with {ran[0][2]}: the "
                "lines of a section all end well, or all fail",
            )
    if first:
        whole = "".join(output for *_, output in ran)
        if len(screens) != 1:
            raise Fault(screens[1].place, "a second block of what the lines show, which ended well")
        if not c.shows(screens[0], whole, "what its lines printed"):
            i = matchers.first_difference(screens[0].lines, whole.splitlines())
            place = Place(EXAMPLES, screens[0].line + i)
            faults.append((place, "what the lines printed is not this (each ended with status 0)"))
        counts = matchers.copy_counts(whole.splitlines())
        parts = matchers.copies_per_element(whole.splitlines())
        made = sum(copies for _, copies, _ in parts)
        if made:
            c.attest(f"the copies seen in what {file} printed", f"{made} copies")
        c.see(*counts)
        show("\n".join(counts))
        for head, copies, elements in parts:
            if copies in (0, elements):
                each = ", one for each element" if copies else ""
                c.attest(f"the loop '{head}' makes copies{each}", copies)
                c.attest(f"the loop '{head}'{each}, one line", f"{copies} copies")
    else:
        c.see(*(matchers.run_aside(output) for *_, output in ran))
        c.attest(f"'{ran[0][0]}', this section's line, alone", f"fails (status {ran[0][2]})")
        for *_, output in ran:
            if matchers.run_aside(output) != output:
                c.attest("numbers that differ at each run, as the page shows them", "…")
            if re.search(r"^=+$", output, re.M):
                c.attest("the line of signs, after which the report's line stands", "=")
        for screen in screens:
            want = [matchers.run_aside(line) for line in screen.lines]
            for line, _, status, output in ran:
                found = matchers.lines_in_row(want, matchers.run_aside(output).splitlines())
                if found is not None and found.exact:
                    continue
                if found is not None:
                    c.shows(screen, "\n".join(found.found), f"what '{line}' printed")
                message = (
                    f"'{line}' failed (status {status}), and did not print this, addresses and "
                    "process ids aside"
                )
                faults.append((screen.place, message))
                break
    fail_all(faults)
    survey(c, file)
    show(f"'{title}': {file} as the page shows it, and what it shows")


def attest_code(c: Context, code: str, level: str) -> None:
    """What a program's code, built as LEVEL (C++20), shows of its loops: each loop variable, a
    copy of each element or a reference to it; the loops of the file; a type whose copy
    constructor writes; a map's elements; a function that hands out a reference."""
    code = matchers.without_comments(code)
    loops = matchers.range_for_loops(code)
    if level and re.search(r"\bfor\s*\([^;()]*;[^;()]*:", code):
        c.attest("the init-statement of a range-based for loop, beside the loop, built as", level)
    if level and "std::views::reverse" in code:
        c.attest("std::views::reverse, built as", level)
    c.attest("the loops of the file, over what it walks", len(loops))
    for variable in loops:
        c.attest(f"the loop variable '{variable}'", matchers.copy_or_reference(variable))
    for name in re.findall(r"\b(\w+)\(const \1& \w+\)[^{;]*\{[^}]*std::cout", code):
        walked = (
            ", in a list that the program walks" if re.search(rf"<[^<>]*\b{name}>", code) else ""
        )
        c.attest(
            f"{name}, whose copy constructor writes a line each time it makes one{walked}", "copy"
        )
    for key, value in re.findall(r"std::map<([\w:]+), (\w+)>", code):
        c.attest("the map's elements", f"std::pair<const {key}, {value}>")
    for kind, name in re.findall(r"([\w:<>]+&) (\w+)\(\)", code):
        c.attest(f"{name}() returns a {kind}, a", "reference")


def survey(c: Context, file: str) -> None:
    """Which of the project's other builds of the examples (BUILDS) build FILE, as what, and with
    which compiler: as the checks that make them left them."""
    for folder in BUILDS:
        build = c.top / folder
        if cache_value(build, "RANGED_FOR_EXAMPLES") != "ON":
            continue
        levels = sorted({std for f, std in standards(build).values() if f == file})
        name = compiler(build)
        if levels:
            said = f"{file}: {name} builds it, as C++{' and C++'.join(levels)} ({folder})"
        else:
            said = f"{file}: {name} does not: CMake leaves it out of {folder}"
        show(said)
        c.see(said)
