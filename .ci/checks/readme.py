"""The README's path as a learner walks it, each command read from the page (the checks labelled
readme): the tools of its Debian line; its first lines, in a git clone of a committed copy of the
project; the sample run; the tests; the code it quotes; each change to try; the loop the compiler
makes, and its picture; the debug build for the walk through both loops (debuggers.py).
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path

from . import matchers, sample
from .core import (
    Context,
    cache_value,
    cmake_minimum,
    walk,
    copy_project,
    kept_clone,
    missing_packages,
    owner_among,
    show,
    version_line,
)
from .fault import Fault, Place
from .pages import BUILDING, Block, page
from .registry import EVERYWHERE, NOT_IN_DEVCONTAINER, check
from .learner import (
    BUILD_AND_RUN,
    README,
    clone,
    devcontainer_config,
    devcontainer_fault,
    devcontainer_installs,
    first_lines,
    readme_packages,
    source,
    tests_line,
)


@check(labels=("readme",), walks=EVERYWHERE)
def readme_debian_line(c: Context) -> None:
    """Each command that the path types comes from a package of the README's Debian line; in the
    dev container, which installs that line and the certificates git checks a server with, each
    of them is installed, and its configuration says so."""
    c.reads(README, BUILD_AND_RUN)
    c.reads(BUILDING, "What each platform needs")
    packages, block = readme_packages(c)
    c.see("sudo apt-get install " + " ".join(packages))
    for tool in ("git", "cmake", "make", "g++", "gdb"):
        owner_among(shutil.which(tool), packages, block.place, f"the path's {tool}")
        c.see(version_line(tool))
    show("git, cmake, make, g++ and gdb: each from a package of the README's Debian line")
    c.see(f"CMake {cmake_minimum(c.top)} or later")
    if walk() != "devcontainer":
        return
    config, place = devcontainer_config(c)
    missing = missing_packages([*packages, "ca-certificates"])
    if missing:
        raise devcontainer_fault(
            c, place, f"the dev container has no {' '.join(missing)}, which it must install"
        )
    # git's HTTPS (a pull, a push, the editor's source control) verifies servers with this bundle.
    bundle = Path("/etc/ssl/certs/ca-certificates.crt")
    if not bundle.is_file() or bundle.stat().st_size == 0:
        raise devcontainer_fault(
            c,
            place,
            "the dev container has no certificate bundle, with which git verifies a server",
        )

    devcontainer_installs(c, str(config.get("onCreateCommand", "")), place)
    show("the dev container has the README's packages and the certificates git needs")


@check(setup=("readme-copy",), labels=("readme",), walks=EVERYWHERE)
def readme_copy(c: Context) -> None:
    """A committed copy of the project, with what is not committed yet, for the clones."""
    copy_project(c.top, source(c))
    git = ["git", "-C", str(source(c))]
    c.run([*git, "init", "-q"])
    c.run([*git, "add", "-A"])
    c.run(
        [
            *git,
            "-c",
            "user.name=ci",
            "-c",
            "user.email=ci@localhost",
            "commit",
            "-q",
            "-m",
            "the project",
        ]
    )
    show(f"{source(c)}: the project, committed")


@check(
    setup=("readme-clone",),
    needs=("readme-copy",),
    labels=("readme",),
    build=True,
    walks=EVERYWHERE,
)
def readme_first_lines(c: Context) -> None:
    """The first lines: a clone (ADDRESS: the copy), the build, whose last line the page quotes,
    and the program (whose output is the sample check's); in the dev container, those after the
    cd."""
    section = c.reads(README, BUILD_AND_RUN)
    first = c.claim(first_lines(c))
    build = next((line for line in first.lines if line.startswith("cmake ")), None)
    if build is None:
        raise Fault(first.place, "the first lines build nothing: no line starts 'cmake '")
    if walk() == "devcontainer":
        cd = next((i for i, line in enumerate(first.lines) if line.startswith("cd ")), -1)
        ran = c.run_lines("\n".join(first.lines[cd + 1 :]), first, cwd=c.top)
    else:
        shutil.rmtree(clone(c), ignore_errors=True)
        clone(c).parent.mkdir(parents=True, exist_ok=True)
        # The copy by a path with no space or quote, which the line takes as one word.
        lines = first.text.replace("ADDRESS", os.path.relpath(source(c), clone(c).parent))
        ran = c.run_lines(lines, first, cwd=clone(c).parent)
    shown = matchers.command_output(ran, build)
    last = shown[-1] if shown else ""
    c.attest(f"the project, cloned into the folder {clone(c).name}", "copy")
    numbers = matchers.shown_numbers(ran)
    if numbers:
        c.attest(f"after {numbers[-1]}, it waits until you press the key", "Enter")
        c.attest("the last number, after which it stops until you press Enter", numbers[-1])
    if last not in [s.text for s in section.spans()]:
        raise Fault(
            section.place, f"'Build and run it' does not quote the build's last line: {last}"
        )
    show(f"the build ends as the page says: {last}")


@check(needs=("readme-clone",), labels=("readme", "screens"), walks=EVERYWHERE)
def readme_sample(c: Context) -> None:
    """The sample run's commands, typed as the page shows them with no input: their screen is
    the page's, with its Enter where the program waited. Where the output cannot be written, the
    status the page gives for that."""
    c.reads(README, "A sample run")
    c.reads(README, "ranged-for", own=True)
    c.reads(README, "What the code shows")
    block = sample.block(c)
    commands = "\n".join(line[2:] for line in block.lines if line.startswith("$ "))
    ran = c.run_lines(commands, block, cwd=clone(c), check=False)
    screen = matchers.with_enter(ran.splitlines())
    if not c.shows(block, "\n".join(screen), "the sample run"):
        raise Fault(block.place, "the sample run is not what ran")
    numbers = [int(n) for n in matchers.shown_numbers(ran)]
    if numbers:
        order = "smallest first" if numbers == sorted(numbers) else "not smallest first"
        c.attest("the numbers it shows before it waits", f"{len(numbers)} numbers, {order}")
        # The list as src/main.cpp makes it, which the first loop shows in its own order.
        c.attest("the loops walk the list", "first to last" if numbers == sorted(numbers) else "")
        c.attest(
            f"the key it waits for, which ends the wait and goes on the line after {numbers[-1]}, "
            "where the screen's empty line is; then it adds them up",
            "Enter",
        )
        c.attest("the last number, after which is the line where Enter goes", numbers[-1])
    echoed = matchers.command_output(ran, "echo $?")
    with open("/dev/full", "w") as full:
        status = subprocess.run(
            [f"./{sample.command(c)}"],
            cwd=clone(c),
            stdin=subprocess.DEVNULL,
            stdout=full,
            stderr=full,
        ).returncode
    if echoed:
        c.attest("the exit status when all went well", echoed[0])
    c.attest("the exit status when its output could not be written", status)
    show(
        f"the sample run's commands showed the page's screen; with no room for the output, {status}"
    )


@check(needs=("readme-clone",), labels=("readme", "screens"), build=True, walks=EVERYWHERE)
def readme_tests_line(c: Context) -> None:
    """The tests line, with the system's GoogleTest from a package of the Debian line, and the
    start of a line it shows, which the page quotes, up to the end of a word: what CMake 3 and 4
    print."""
    section = c.reads(README, BUILD_AND_RUN)
    tests, block = tests_line(c)
    ran = c.run_lines(tests, block, cwd=clone(c))
    shown = c.block_with(section, "*", "^100% tests passed")
    found = matchers.lines_in_row(shown.lines, ran.splitlines(), start=True)
    if found is None:
        raise Fault(shown.place, "no line of the tests starts as the page says")
    if not found.exact and not c.shows(
        shown, "\n".join(found.found), "the start of the tests' line"
    ):
        raise Fault(shown.place, "no line of the tests starts as the page says")
    lines = ran.splitlines()
    at = lines.index(found.found[0]) if found.found[0] in lines else 0
    if re.match(r"100% tests passed", found.found[0]):
        c.attest(
            f"the tests, and the line near the end, {len(lines) - at} from it, that begins "
            "100% tests passed",
            "all pass",
        )
    packages, _ = readme_packages(c)
    gtest = cache_value(clone(c) / "build/tests", "googletest_DIR") or ""
    if not gtest.startswith("/usr/"):
        raise Fault(block.place, f"the tests did not use the system's GoogleTest ('{gtest}')")
    owner = owner_among(
        f"{gtest}/GTestConfig.cmake", packages, block.place, "the tests' GoogleTest"
    )
    show(f"the tests used the system's GoogleTest, in {gtest} ({owner})")


@check(labels=("readme", "screens"), walks=EVERYWHERE)
def readme_quoted_code(c: Context) -> None:
    """Each block of "What the code shows" stands in src/main.cpp, its comments aside, as a
    reader reads code: word by word, whatever the spaces. A block that does not is given the
    lines of the program most like it."""
    title = "What the code shows"
    section = c.reads(README, title)
    c.reads(README, "ranged-for", own=True)
    c.sees("src/main.cpp")
    code = matchers.code_lines((c.top / "src/main.cpp").read_text())
    loops = matchers.range_for_loops("\n".join(code))
    c.attest("range-based for loops in src/main.cpp", len(loops))
    for variable in loops:
        c.attest(
            f"the loop variable '{variable}' of each loop", matchers.copy_or_reference(variable)
        )
    blocks = section.blocks()
    if not blocks:
        raise Fault(section.place, f"'{title}' quotes no code")
    bad = False
    for block in blocks:
        c.claim(block)
        closest = matchers.quoted_code(block.lines, code)
        if closest is not None and not c.shows(
            block, "\n".join(closest), "code quoted from src/main.cpp"
        ):
            bad = True
    if bad:
        raise Fault(section.place, f"'{title}' quotes code that src/main.cpp does not have")
    show(f"each block of '{title}' stands in src/main.cpp")


def changes() -> dict[str, list[Block]]:
    """The changes to try: each heading under "Changes to try" whose own text holds a cpp block,
    with its blocks; a heading below one with none of its own (what it shows, say) is part of it."""
    return matchers.changes(page(README).section("Changes to try"))


@check(
    each=lambda: list(changes()),
    needs=("readme-copy",),
    labels=("readme", "screens"),
    build=True,
    walks=EVERYWHERE,
)
def readme_change(c: Context, heading: str) -> None:
    """A change to try, in a clone of its own: each cpp block of its, in pairs, the lines of
    src/main.cpp that the page gives, then those that take their place. The page's build-and-run
    line is run in a UTF-8 and in the C locale: each other block must stand in what each shows
    (numbers as the first the list shows, other lines as words of one line each, in a row), and
    a failed build runs nothing. Then the page's lines that put the file back must show the
    sample."""
    what = f"the change to try '{heading}'"
    c.reads(README, heading)
    section = c.reads(README, "Changes to try", own=True)
    build_and_run, line_block = c.line(section, "sh", "ranged-for$")
    back = c.block_with(section, "sh", "^git restore ")
    blocks = changes().get(heading, [])
    code = [b for b in blocks if b.lang == "cpp"]
    shown = [b for b in blocks if b.lang != "cpp"]
    if len(code) < 2 or len(code) % 2 or not shown:
        raise Fault(
            section.place,
            f"{what} has no pair of cpp blocks (the lines to change, then those "
            "in their place), or no block of what shows",
        )
    work = c.work
    kept_clone(source(c), work)
    program = work / "src/main.cpp"
    text = program.read_text()
    for old, new in zip(code[::2], code[1::2]):
        changed = matchers.change_lines(text, c.claim(old).lines, c.claim(new).lines)
        if changed is None:
            raise Fault(old.place, f"{what}: src/main.cpp has no lines '{'|'.join(old.lines)}'")
        text = changed
        c.attest(f"the lines of {what} in place of {len(old.lines)}", len(new.lines))
        for variable in matchers.range_for_loops(new.text):
            c.attest(
                f"{what}: in its lines, the loop variable '{variable}'",
                matchers.copy_or_reference(variable),
            )
        added = [n for n in matchers.integers(new.text) if n not in matchers.integers(old.text)]
        if added and len(old.lines) == len(new.lines) == 1:
            c.attest(f"the number that {what} adds to the list", " ".join(map(str, added)))
    program.write_text(text)
    c.see(text)
    # Those that take a reference, which every change to try built.
    taking = [
        name
        for name, found in changes().items()
        if any("&" in v for b in found[1::2] for v in matchers.range_for_loops(b.text))
    ]
    if taking and taking == list(changes())[-len(taking) :]:
        c.attest("the last changes to try, which try a reference, &", len(taking))
        c.attest("the last changes to try take a reference", "&")
    banner = sample.output(c).splitlines()[0]
    ran: dict[str, str] = {}
    transcripts = []
    for locale in ("C.UTF-8", "C"):
        # A build that fails is the change's to show: its status is not the check's.
        ran[locale] = c.run_lines(
            build_and_run, line_block, cwd=work, env={"LC_ALL": locale}, check=False, quiet=True
        )
        if banner not in ran[locale].splitlines():
            title = (
                f"---- what ran in the {locale} locale: the build failed and nothing ran (the "
                "page's blocks say whether that is what it shows)"
            )
            c.attest(f"the build of {what}, so nothing runs", "fails")
        elif (work / sample.command(c)).stat().st_mtime < program.stat().st_mtime:
            raise Fault(
                line_block.place,
                f"{what}: its build failed, and the page's lines ran the program before it",
            )
        else:
            title = f"---- what ran in the {locale} locale"
            numbers = matchers.shown_numbers(ran[locale])
            totals = matchers.integers(ran[locale].splitlines()[-1]) if ran[locale] else []
            if numbers and totals:
                c.attest(f"the number that comes first after {what}", numbers[0])
                more = totals[-1] - matchers.integers(sample.output(c).splitlines()[-1])[-1]
                c.attest(f"the total after {what} is more by", more)
        transcripts.append(f"{title}\n{ran[locale]}")
    bad: Block | None = None
    for block in shown:
        c.claim(block)
        for locale in ran:
            if all(re.fullmatch(r"-?[0-9]+", line) for line in block.lines):
                lines = matchers.shown_numbers(ran[locale])[: len(block.lines)]
                if lines == block.lines:
                    continue
            else:
                found = matchers.lines_in_row(block.lines, ran[locale].splitlines())
                if found is not None and found.exact:
                    continue
                lines = found.found if found else ran[locale].splitlines()
            if not c.shows(block, "\n".join(lines), f"what {what} shows (in the {locale} locale)"):
                bad = bad or block
                break
    show("\n".join(transcripts))
    if bad:
        raise Fault(bad.place, f"{what} does not show what the page says, as above")
    sample.shows_sample(c, work, back.text + sample.command(c), back, at_end=True)
    if c.run(["git", "-C", str(work), "diff", "--quiet"], check=False, quiet=True).returncode:
        raise Fault(back.place, f"'{back.text.strip()}' did not undo {what}")
    show(f"{what}: it showed what README.md says, and the page's lines undid it")


EXPANSION = "What the compiler makes of a loop"


@check(labels=("readme",), walks=NOT_IN_DEVCONTAINER)
def readme_expansion(c: Context) -> None:
    """The loop as the compiler makes it, built in place of the first loop of src/main.cpp, in a
    copy: the program shows the same; and the members that the page says would break the walk
    are a vector's that add or remove."""
    section = c.reads(README, EXPANSION)
    expansion = c.block(section, "cpp", 1)
    lines = (c.top / "src/main.cpp").read_text().splitlines()
    start = next(
        (
            i
            for i, line in enumerate(lines)
            if re.fullmatch(r" *for \(std::int32_t number : myNumbers\) \{", line)
        ),
        None,
    )
    if start is None:
        raise Fault(expansion.place, "src/main.cpp has no first loop to put it in place of")
    indent = re.match(r" *", lines[start]).group()  # type: ignore[union-attr]
    end = next((i for i in range(start, len(lines)) if lines[i] == indent + "}"), None)
    if end is None:
        raise Fault(expansion.place, "src/main.cpp's first loop has no end to put it in place of")
    lines[start : end + 1] = [indent + line for line in expansion.lines]
    made = re.findall(
        r"^\s*(auto&{0,2})\s+(\w+)\s*=\s*(\w+)(?:\.(begin|end))?", expansion.text, re.M
    )
    for kind, name, _, member in made:
        if not member:
            c.attest(f"auto&& makes {name}, a", matchers.copy_or_reference(kind))
    c.attest("the iterators the plain for loop goes over", sum(1 for m in made if m[3]))
    c.fresh()
    (c.work / "main.cpp").write_text("\n".join(lines) + "\n")
    built = c.run(
        ["g++", "-std=c++17", "-Wall", "-Wextra", "-Werror", "main.cpp", "-o", "ranged-for"],
        cwd=c.work,
        check=False,
    )
    if built.returncode != 0:
        raise Fault(expansion.place, "in place of the first loop, it does not build, as g++ says")
    c.see("\n".join(lines))
    sample.shows_sample(c, c.work, "./ranged-for", expansion.place)
    # What the page says would break the walk, each a member of the vector that adds or removes.
    (c.work / "members.cpp").write_text(
        "#include <vector>\nint main() { std::vector<int> v{1};\n"
        "v.push_back(2); v.erase(v.begin()); }\n"
    )
    c.run(["g++", "-std=c++17", "-fsyntax-only", "members.cpp"], cwd=c.work)
    c.see("push_back and erase add to a std::vector and remove from it")


def drawing(c: Context) -> tuple[str, Place]:
    """The picture of "What the compiler makes of a loop": the project's SVG file that its one
    image shows, and the image's line."""
    section = c.section(README, EXPANSION)
    images = [
        (n, target)
        for n, target in c.page(README).links
        if section.heading.line <= n <= section.end and target.endswith(".svg")
    ]
    if len(images) != 1 or "://" in images[0][1] or ".." in images[0][1].split("/"):
        raise Fault(section.place, f"'{EXPANSION}' shows no one SVG picture of the project's")
    n, target = images[0]
    return target.removeprefix("./"), Place(README, n)


@check(needs=("readme-clone",), labels=("screens",))
def readme_drawing(c: Context) -> None:
    """The picture of the loop's two iterators: well-formed SVG that shows the numbers the
    program shows, in order, as matchers.iterators_svg draws them from those numbers, byte for
    byte; else drawn anew for bash .ci/run --update."""
    c.reads(README, EXPANSION)
    file, place = drawing(c)
    shown = c.run([f"./{sample.command(c)}"], cwd=clone(c), quiet=True).stdout
    c.see(shown)
    numbers = matchers.shown_numbers(shown)
    if not numbers:
        raise Fault(place, f"the program shows no numbers to draw in {file}")
    drawn = matchers.iterators_svg(numbers)
    c.see(drawn)
    same = c.draws(file, drawn, "the picture of the loop's iterators", place)
    redraw = "bash .ci/run --update draws it anew"
    if not (c.top / file).is_file():
        raise Fault(place, f"there is no {file}: {redraw}")
    fault = matchers.drawing_fault((c.top / file).read_text(errors="replace"), numbers)
    if fault is not None:
        raise Fault(place, f"{file} {fault}: {redraw}")
    if not same:
        raise Fault(
            place, f"{file} is not the picture drawn from the numbers the program shows: {redraw}"
        )
    show(f"{file}: the picture of the loop, drawn from the numbers the program shows")
