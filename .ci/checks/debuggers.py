"""The README's walk through both loops, as the page shows it, a check each (labelled readme):
the debug build it starts with; gdb, typed into on a terminal as the session shows it, its screen
the page's, only addresses, process ids and the checkout's folder (the page's /home/you/ranged-for)
left to differ; gdb as on Ubuntu, which asks at r whether to download debugging information; the
page's line for a container; lldb, which must stop where gdb does and show the same values, in the
form the page gives for its version; and lldb on a Debug build with clang++ and libc++, as on
macOS. Each in build/work/CHECK, on the README's debug build in its clone.
"""

from __future__ import annotations

import ctypes
import functools
import os
import re
import shlex
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

import pexpect

from . import matchers, sample
from .core import Context, cache_value, debian_release, owner_among, show, version_line, walk
from .fault import Fault, Place
from .pages import Block, Node, Paragraph, Section, page
from .registry import EVERYWHERE, NOT_IN_DEVCONTAINER, check
from .learner import README, WALK, clone, debug_build, lldb_lines, readme_packages

# A step that waits longer than this for what it needs cuts the session short.
STEP_SECONDS = 30
# A program waits for Enter once its output has been still this long.
STILL_SECONDS = 1
# A debugger's batch run, start to end.
RUN_SECONDS = 120
# Wider than any line, so that none wraps: the terminal's rows and columns.
TERMINAL = (50, 4000)


@dataclass(frozen=True)
class Step:
    """What is typed into gdb: "prompt", TEXT once its prompt shows; "ask", ANSWER once it asks
    TEXT; "enter", Enter once the screen is still, as a user does when the program waits. PLACE:
    the page's line that shows it."""

    kind: str
    text: str
    place: Place
    answer: str = ""


@dataclass(frozen=True)
class Session:
    """gdb's session: the section's text blocks that start gdb or at its prompt, and the one after
    the paragraph that says to press Enter, as one screen."""

    blocks: tuple[Block, ...]
    starts: tuple[int, ...]  # where each block starts in lines
    lines: tuple[str, ...]
    places: tuple[Place, ...]  # each line's on the page
    steps: tuple[Step, ...]
    command: tuple[str, ...]  # gdb as the page starts it, with no init file (-nx) of the user's
    folder: str  # the folder the page shows the checkout in

    @property
    def commands(self) -> list[str]:
        return [s.text for s in self.steps if s.kind == "prompt"]

    def prompt(self, command: str, last: bool = False) -> Step:
        found = [s for s in self.steps if s.kind == "prompt" and s.text == command]
        if not found:
            raise Fault(self.blocks[0].place, f"gdb's session types no '{command}'")
        return found[-1 if last else 0]

    def place_of(self, regex: str) -> Place:
        """The page's line of the session's first line that matches REGEX."""
        for line, place in zip(self.lines, self.places):
            if re.search(regex, line):
                return place
        return self.blocks[0].place


@functools.cache
def _session(top: str) -> Session:
    """The session as the page's model has it, read once."""
    section = page(README, top).section(WALK)
    blocks: list[Block] = []
    starts: list[int] = []
    lines: list[str] = []
    places: list[Place] = []
    steps: list[Step] = []
    previous: Node | None = None
    for node in section.nodes:
        if isinstance(node, Block) and node.lang == "text":
            if isinstance(previous, Paragraph) and re.search("[Pp]ress Enter", previous.text):
                steps.append(Step("enter", "", node.place))
            elif not node.first.startswith(("$ gdb ", "(gdb) ")):
                previous = node
                continue  # not gdb's
            blocks.append(node)
            starts.append(len(lines))
            for i, line in enumerate(node.lines):
                place = Place(README, node.line + i)
                if line.startswith("(gdb) "):
                    steps.append(Step("prompt", line.removeprefix("(gdb) "), place))
                lines.append(line)
                places.append(place)
        previous = node
    if not lines or not lines[0].startswith("$ gdb "):
        raise Fault(
            section.place, f"the walk ('{WALK}') has no session that starts with '$ gdb ...'"
        )
    words = lines[0].removeprefix("$ ").split()
    folder = next(
        (m.group(1) for m in map(re.compile(r"^Starting program: (/.*)/build/").match, lines) if m),
        None,
    )
    if folder is None:
        raise Fault(
            blocks[0].place, "gdb's session shows no 'Starting program: FOLDER/build/...' line"
        )
    return Session(
        tuple(blocks),
        tuple(starts),
        tuple(lines),
        tuple(places),
        tuple(steps),
        (words[0], "-nx", *words[1:]),
        folder,
    )


def session(c: Context) -> Session:
    """gdb's session, read from the page once; its blocks, claimed."""
    found = _session(str(c.top))
    for block in found.blocks:
        c.claim(block)
    return found


def said(section: Section, regex: str) -> Place:
    """The page's line of the section's first paragraph that says REGEX; the section, if none."""
    for paragraph in section.paragraphs():
        if re.search(regex, paragraph.text):
            return Place(section.page, paragraph.line)
    return section.place


def randomisation_stays() -> bool:
    """Whether this machine forbids a program to run with address randomisation turned off, as a
    container's default rules do."""
    try:
        turned = subprocess.run(
            ["setarch", os.uname().machine, "-R", "true"], capture_output=True, timeout=RUN_SECONDS
        )
    except subprocess.TimeoutExpired:
        return True
    return turned.returncode != 0


def debugger(c: Context, name: str, install: Place) -> None:
    """The debugger NAME, which the README's install line (at INSTALL) must bring; its version."""
    if shutil.which(name) is None:
        raise Fault(
            install,
            f"{name} is not installed: the README's install line for this system must bring it",
        )
    show(version_line(name) or f"{name} --version showed nothing")


def environment(**more: str) -> dict[str, str]:
    """The check's environment, for a debugger: gdb asks at r whether to download from the
    servers DEBUGINFOD_URLS names, which only the walk that says so sets."""
    env = {k: v for k, v in os.environ.items() if k != "DEBUGINFOD_URLS"}
    return {**env, **more}


# Whatever ends a debugger's run, nothing it started runs on: what it leaves behind (a program it
# did not end, lldb's server) comes to this process, which ends it.


def _take_orphans() -> None:
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def descendants(pid: int) -> list[int]:
    """The processes below PID, the nearest first."""
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry.name))
    found: list[int] = []
    todo = [pid]
    while todo:
        for child in children.get(todo.pop(0), []):
            found.append(child)
            todo.append(child)
    return found


def end_started(owned: int | None = None) -> None:
    """Every process this check started that is still there: the debugger, its program, and
    what they left behind. Those left to this process it waits for; OWNED, the debugger itself,
    is its runner's to wait for."""
    left = descendants(os.getpid())
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    orphans = {pid for pid in left if pid != owned}
    for _ in range(50):
        for pid in list(orphans):
            try:
                if os.waitpid(pid, os.WNOHANG)[0] == 0:
                    continue
            except ChildProcessError:
                pass  # not this process's child: its own parent waits for it
            orphans.discard(pid)
        if not orphans:
            return
        time.sleep(0.1)


# gdb on a terminal.


@dataclass
class Typed:
    """gdb's screen as typed into, as it came (CRs and all); SHORT, what cut it short."""

    screen: str
    short: Fault | None


def type_into_gdb(
    c: Context, steps: Sequence[Step], log: Path, folder: Path, env: dict[str, str]
) -> Typed:
    """STEPS typed into gdb, started in FOLDER as the page starts it, on a terminal with no
    colours and no readline settings of the user's, wider than any line; its screen, also in LOG.
    A step that waits STEP_SECONDS for what it needs cuts it short."""
    command = _session(str(c.top)).command
    show(f"$ {' '.join(command)}   (typed into on a terminal; its screen: {log})")
    _take_orphans()
    with open(log, "w", encoding="utf-8") as screen:
        child = pexpect.spawn(
            command[0],
            list(command[1:]),
            cwd=str(folder),
            env={**env, "TERM": "dumb", "INPUTRC": "/dev/null"},
            dimensions=TERMINAL,
            encoding="utf-8",
            codec_errors="replace",
            timeout=STEP_SECONDS,
        )
        child.logfile_read = screen
        short: Fault | None = None
        try:
            short = _type(child, steps)
        finally:
            end_started(child.pid)
            child.close(force=True)
    return Typed(log.read_text(encoding="utf-8"), short)


def _type(child: pexpect.spawn, steps: Sequence[Step]) -> Fault | None:
    def wait(what: str, place: Place, pattern: object, exact: bool = False) -> Fault | None:
        patterns = [pattern, pexpect.TIMEOUT, pexpect.EOF]
        got = child.expect_exact(patterns) if exact else child.expect(patterns)
        if got == 1:
            return Fault(place, f"gdb showed no {what} in {STEP_SECONDS} s")
        if got == 2:
            return Fault(place, f"gdb ended before {what}")
        return None

    for step in steps:
        if step.kind == "prompt":
            short = wait(f"prompt for '{step.text}'", step.place, r"\(gdb\) $")
            if short:
                return short
            child.send(step.text + "\r")
        elif step.kind == "ask":
            short = wait(f"question '{step.text}'", step.place, step.text, exact=True)
            if short:
                return short
            child.send(step.answer + "\r")
        else:
            # The program waits once its output stops for a while.
            while (
                got := child.expect([r".+", pexpect.TIMEOUT, pexpect.EOF], timeout=STILL_SECONDS)
            ) == 0:
                pass
            if got == 2:
                return Fault(step.place, "gdb ended before the Enter")
            child.send("\r")
    if child.expect([pexpect.EOF, pexpect.TIMEOUT]) == 1:
        return Fault(steps[-1].place, f"gdb did not end in {STEP_SECONDS} s after the last step")
    return None


def on_page(c: Context, screen: str, folder: Path) -> list[str]:
    """A screen's lines, with FOLDER (by the path it was reached by and by its own) as the page
    shows it, no CR, no blanks at a line's end."""
    s = _session(str(c.top))
    folders = list(dict.fromkeys((str(folder), str(folder.resolve()))))
    return matchers.as_on_page(screen, folders, s.folder).splitlines()


def session_differs(c: Context, s: Session, screen: Sequence[str]) -> list[Block]:
    """The blocks of the session that gdb's screen (as on the page) is not, where only addresses
    and process ids may differ: how they differ, and for bash .ci/run --update each block of the
    session as the screen has it, its lines kept where only those differ."""
    # The session's first line, the command, is not on the screen.
    starts = [0, *(start - 1 for start in s.starts[1:])]
    parts = matchers.session_blocks(s.lines[1:], starts, screen)
    parts[0].insert(0, s.lines[0])
    return [
        block
        for block, part in zip(s.blocks, parts)
        if not c.shows(block, "\n".join(part), "gdb's session", same=_same_but_addresses)
    ]


def _same_but_addresses(a: str, b: str) -> bool:
    return matchers.any_address(a) == matchers.any_address(b)


@check(
    setup=("readme-debug",),
    needs=("readme-clone",),
    labels=("readme",),
    build=True,
    debug=True,
    walks=EVERYWHERE,
)
def readme_debug_build(c: Context) -> None:
    """The README's debug build, in the clone, for the walk through both loops: the section's
    first block that makes it."""
    c.reads(README, WALK)
    build = c.claim(debug_build(c))
    c.run_lines(build.text, build, cwd=clone(c))
    built = cache_value(clone(c) / "build/debug", "CMAKE_BUILD_TYPE")
    c.attest("the build that the debugger runs line by line", built)
    show("the README's debug build, made as the page makes it")


@check(needs=("readme-debug",), labels=("readme", "screens"), walks=EVERYWHERE)
def readme_gdb_walk(c: Context) -> None:
    """gdb, started as the session starts it, with no init file and no readline settings of the
    user's, each command typed at its prompt and Enter where the page says, on a terminal: its
    screen is the session, line by line, only addresses, process ids and the checkout's folder
    left to differ. Where randomisation cannot be turned off, the one warning the page quotes;
    elsewhere, and in the dev container, none."""
    section = c.reads(README, WALK)
    c.sees("src/main.cpp")
    debugger(c, "gdb", readme_packages(c)[1].place)
    s = session(c)
    warning, warned_at = c.line(section, "text", "^warning: ")
    work = c.fresh()
    typed = type_into_gdb(c, s.steps, work / "gdb.log", clone(c), environment())
    screen = on_page(c, typed.screen, clone(c))
    warned = warning in screen
    if warned and walk() == "devcontainer":
        raise Fault(
            warned_at.place,
            f"gdb warned, where the page says the dev container needs none of this: {warning}",
        )
    if warned != randomisation_stays():
        if warned:
            raise Fault(
                warned_at.place,
                "gdb warned, though this machine lets a program turn randomisation off",
            )
        raise Fault(
            warned_at.place,
            "this machine forbids turning randomisation off, and gdb did not warn as the page says",
        )
    if warned:
        show("gdb: this machine forbids turning randomisation off, and gdb warned as the page says")
        screen = [line for line in screen if line != warning]
    (work / "gdb.screen").write_text("\n".join(screen) + "\n")
    show("\n".join(screen))
    c.see("\n".join(screen))
    differs = session_differs(c, s, screen)
    if differs:
        cut = f" (cut short: {typed.short})" if typed.short else ""
        raise Fault(differs[0].place, f"gdb's screen is not the page's session, as above{cut}")
    if typed.short:
        raise Fault(typed.short.place, f"the session was cut short: {typed.short.message}")
    if any(step.kind == "enter" for step in s.steps):
        c.attest("the key pressed where the program waits, in the second loop", "Enter")
    answers = matchers.answers(screen, "p number", "p myNumbers")
    if answers["p number"] and answers["p number"] in answers["p myNumbers"]:
        c.attest("p number shows the number of the list that the loop variable is", "copy")
    show("gdb: the README's session, each answer as the page shows it")


@check(needs=("readme-debug",), labels=("readme",), walks=EVERYWHERE)
def readme_gdb_container(c: Context) -> None:
    """The page's line for a container, typed first: randomisation left on, and no warning. Then
    q with the program still running, which gdb asks about as the page says."""
    section = c.reads(README, WALK)
    debugger(c, "gdb", readme_packages(c)[1].place)
    s = session(c)
    warning, _ = c.line(section, "text", "^warning: ")
    setting, set_at = c.line(section, "text", "^set ")
    asked = next(
        (m for p in section.paragraphs() if (m := re.search(r'"([^"]*Quit anyway[^"]*)"', p.text))),
        None,
    )
    if asked is None:
        raise Fault(section.place, "the walk quotes no question of gdb's at q")
    question = asked.group(1)
    first = s.prompt(s.commands[0])
    steps = [
        Step("prompt", setting, set_at.place),
        Step("prompt", "show disable-randomization", set_at.place),
        first,
        s.prompt("r"),
        s.prompt("q", last=True),
        Step("ask", question, said(section, "Quit anyway"), "y"),
    ]
    work = c.fresh()
    typed = type_into_gdb(c, steps, work / "gdb-container.log", clone(c), environment())
    if typed.short:
        raise Fault(
            typed.short.place,
            f"the page's line for a container, then q, stopped short: {typed.short.message}",
        )
    screen = on_page(c, typed.screen, clone(c))
    show("\n".join(screen))
    c.see("\n".join(screen))
    if "Disabling randomization of debuggee's virtual address space is off." not in screen or any(
        warning in line for line in screen
    ):
        raise Fault(
            set_at.place,
            "the page's line for a container did not leave randomisation on, or gdb still warned",
        )
    show(f"gdb: the page's line for a container turns the warning off; q asks '{question}'")


@check(needs=("readme-debug",), labels=("readme",), walks=NOT_IN_DEVCONTAINER)
def readme_gdb_debuginfod(c: Context) -> None:
    """As on Ubuntu, whose gdb asks at r whether to download from the servers DEBUGINFOD_URLS
    lists (here, one on this machine that does not answer): the page's answer typed, then the
    lines it says gdb shows, just after the program's path; the rest as the session."""
    section = c.reads(README, WALK)
    debugger(c, "gdb", readme_packages(c)[1].place)
    s = session(c)
    lines = c.block_with(section, "*", "^Enable debuginfod ")
    asked = re.match(r"^(.*\)) ([^ ]+)$", lines.first)
    if asked is None:
        raise Fault(lines.place, "the walk shows no answer to gdb's debuginfod question")
    question, answer = asked.groups()
    steps: list[Step] = []
    for step in s.steps:
        steps.append(step)
        if step.kind == "prompt" and step.text == "r":
            steps.append(Step("ask", question, lines.place, answer))
    warning, _ = c.line(section, "text", "^warning: ")
    work = c.fresh()
    env = environment(DEBUGINFOD_URLS="http://127.0.0.1:9")
    typed = type_into_gdb(c, steps, work / "gdb-debuginfod.log", clone(c), env)
    screen = [line for line in on_page(c, typed.screen, clone(c)) if line != warning]
    show("\n".join(screen))
    c.see("\n".join(screen))
    rest = matchers.without_question(screen, question, lines.lines)
    if rest is None:
        at_r = next(
            (i for i, line in enumerate(screen) if line.startswith("Starting program")), len(screen)
        )
        shown = " / ".join(screen[at_r:][:5])
        raise Fault(
            lines.place,
            f"with DEBUGINFOD_URLS set, gdb did not show the page's lines at r: it showed {shown}",
        )
    differs = session_lines_differ(s, rest)
    if differs:
        raise Fault(
            differs, "with DEBUGINFOD_URLS set, the rest of the session is not the page's, as above"
        )
    if typed.short:
        raise Fault(
            typed.short.place, f"with DEBUGINFOD_URLS set, cut short: {typed.short.message}"
        )
    c.attest(f"the key to type at the question, after the answer '{answer}'", "Enter")
    show(f"gdb: with DEBUGINFOD_URLS set, '{question}' answered '{answer}', then the same session")


def session_lines_differ(s: Session, screen: Sequence[str]) -> Place | None:
    """Where the screen's lines differ from the session's after its command, addresses and
    process ids aside: the page's first line that differs, once each difference is shown with
    the page's lines ("-") and the screen's ("+")."""
    page_lines = s.lines[1:]
    first: Place | None = None
    for op, i1, i2, j1, j2 in matchers.address_opcodes(page_lines, screen):
        if op == "equal":
            continue
        at = s.places[1:][min(i1, len(page_lines) - 1)] if page_lines else s.blocks[0].place
        first = first or at
        show(f"{at}: the page's session, then gdb's screen:")
        show(
            "\n".join(
                [
                    *(f"-{line}" for line in page_lines[i1:i2]),
                    *(f"+{line}" for line in screen[j1:j2]),
                ]
            )
        )
    return first


# lldb: the session's commands, its input and output files of the run's own, after the page's
# line for a container. Where the run may not turn randomisation off, r fails first as the page
# says, without that line.
def lldb_run(target: str, folder: Path, *commands: str) -> str:
    """lldb, with no init file, on TARGET in FOLDER, running COMMANDS and ending: what it showed."""
    options = [word for command in commands for word in ("-o", command)]
    args = ["lldb", "--batch", "--no-lldbinit", *options, target]
    _take_orphans()
    try:
        ran = subprocess.run(
            args,
            cwd=folder,
            env=environment(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            errors="replace",
            timeout=RUN_SECONDS,
        )
    except subprocess.TimeoutExpired as expired:
        raise Fault(None, f"lldb did not end in {RUN_SECONDS} s: {' '.join(args)}") from expired
    finally:
        end_started()
    return ran.stdout


def lldb_walk(c: Context, folder: Path, program: Path | None = None) -> None:
    """lldb on the page's program (or PROGRAM) in FOLDER, as check readme-lldb-walk says."""
    section = c.reads(README, WALK)
    in_lldb = c.section(README, "In lldb")
    install = in_lldb.span_with("^sudo apt-get install ")
    debugger(c, "lldb", Place(README, install.line))
    s = session(c)
    # Here, the page's line for lldb on Linux brings the lldb that runs.
    if walk() == "" and program is None:
        c.fact(README, install.line, install.text)
        packages = matchers.install_arguments(install.text.removeprefix("sudo "))
        owner_among(shutil.which("lldb"), packages, Place(README, install.line), "this lldb")
    # The block's lines before lldb, as they stand; then lldb, on the program its line names.
    block, before, named = lldb_lines(c)
    c.claim(block)
    if before:
        c.run_lines("\n".join(before), block, cwd=folder)
    target = str(program) if program is not None else named
    work = c.fresh("build")
    setting, set_at = c.line(section, "text", "^settings set ")
    log = lldb_run(target, folder, setting, "settings show target.disable-aslr")
    (work / "lldb-setting.log").write_text(log)
    if "target.disable-aslr (boolean) = false" not in log.splitlines():
        raise Fault(
            set_at.place,
            f"the page's line for a container, '{setting}', does not leave randomisation on",
        )
    # Debian 12's, whose package puts its Python module where it does not look: on the README's
    # build, its list is wrong, as the page says; where it may not turn randomisation off, its
    # error is its own, which the page does not quote.
    python = subprocess.run(["lldb", "-P"], capture_output=True, text=True, timeout=RUN_SECONDS)
    debian12 = (
        python.returncode == 0 and not (Path(python.stdout.strip()) / "lldb/__init__.py").is_file()
    )
    broken = debian12 and program is None
    if randomisation_stays() and not debian12:
        # Its error names the checkout's folder, and the personality call that failed: setting
        # it, in a container's default profile, or reading it first, where a filter forbids both.
        error, error_at = c.line(section, "text", "^error: ")
        ran = lldb_run(target, folder, s.commands[0], "r").replace(
            "personality get failed", "personality set failed"
        )
        if program is not None:
            # The page's program, which this one stands for.
            for path in dict.fromkeys((str(program), str(program.resolve()))):
                ran = ran.replace(path, str(folder / named))
        said_lines = on_page(c, ran, folder)
        if error not in said_lines:
            last = " / ".join([line for line in said_lines if not line.startswith("(lldb) ")][-3:])
            raise Fault(
                error_at.place, f"where gdb warns, r did not fail as the page says; it said: {last}"
            )
        show("lldb: where gdb warns, r fails as the page says")
        c.attest("where gdb warns, lldb's r", "fails")
    else:
        # Here the run may turn randomisation off, or this lldb is Debian 12's: the hosted
        # Debian 13 jobs run it in containers, which may not.
        c.claim_for("debian-13", section.block_with("text", "^error: "))
    shown = work / "lldb.program-output"
    log = lldb_run(
        target,
        folder,
        setting,
        "settings set target.input-path /dev/null",
        f"settings set target.output-path '{shown}'",
        *s.commands,
    )
    (work / "lldb.log").write_text(log)
    show(log)
    c.see(log)
    lines = log.splitlines()
    if broken:
        # Python's errors before its first prompt, and at p myNumbers before the list.
        listed, listed_at = c.line(section, "text", r"size=1 \{$")
        if listed not in lines:
            raise Fault(
                listed_at.place,
                f"Debian 12's lldb did not show '{listed}', as the page says it does",
            )
        first_prompt = next(
            (i for i, line in enumerate(lines) if line.startswith("(lldb) ")), len(lines)
        )
        if not any(line.startswith("Traceback ") for line in lines[:first_prompt]):
            raise Fault(
                said(section, "Python errors"),
                "Debian 12's lldb showed no Python errors as it started, as the page says",
            )
        errors = python_errors(lines, listed)
        release = debian_release()
        c.attest("the Debian release whose lldb prints Python errors as it starts: Debian", release)
        c.see(f"Python errors as it starts, then {errors} lines of them at p myNumbers")
    # The stops and values that gdb's session shows: its source lines, its "$N = VALUE"s (the
    # list's numbers alone).
    want_stops = [m.group(1) for m in map(re.compile(r"^([0-9]+)\t").match, s.lines) if m]
    stops = [
        m.group(1)
        for m in map(re.compile(r"^ *frame #0: .* at [^:]+:([0-9]+)(:[0-9]+)?$").match, lines)
        if m
    ]
    if stops != want_stops:
        raise Fault(
            block.place,
            f"lldb stopped on lines {' '.join(stops)}, not gdb's {' '.join(want_stops)}",
        )
    answers = [
        (m.group(1), p)
        for m, p in zip(map(re.compile(r"^\$[0-9]+ = (.*)$").match, s.lines), s.places)
        if m
    ]
    if not answers:
        raise Fault(s.blocks[0].place, "gdb's session shows no '$N = VALUE'")
    want = [re.sub(r"^.*\{(.*)\}$", r"\1", value).replace(",", "") for value, _ in answers]
    listing = " ".join(
        m.group(1) for m in map(re.compile(r"^ *\[[0-9]+\] = (.*)$").match, lines) if m
    )
    values = [
        m.group(2)
        for m in map(re.compile(r"^\([^)]*\) (\$[0-9]+ = )?([0-9-]+)$").match, lines)
        if m and not m.group(0).startswith("(lldb) ")
    ]
    if broken:
        if listing == want[0]:
            raise Fault(listed_at.place, "Debian 12's lldb showed the list, unlike the page")
    elif listing != want[0]:
        list_at = s.place_of(r"^\$[0-9]+ = .*\{")
        raise Fault(list_at, f"p myNumbers showed '{listing}', not gdb's {want[0]}")
    if values != want[1:]:
        values_at = answers[1][1] if len(answers) > 1 else answers[0][1]
        raise Fault(
            values_at,
            f"lldb's other p's showed '{' '.join(values)}', not gdb's {' '.join(want[1:])}",
        )
    answer = lldb_form(c, section, lines, s.commands)
    if not any(re.match(r"^Process [0-9]+ exited with status = 0 ", line) for line in lines):
        raise Fault(s.prompt("c", last=True).place, "c did not run the program to a normal end")
    output = shown.read_text(errors="replace") if shown.exists() else ""
    if output.rstrip("\n") != sample.output(c).rstrip("\n"):
        raise Fault(
            sample.block(c).place,
            f"the program's output under lldb is not the README's sample (in {shown})",
        )
    wrong = " (the list wrong, as the page says)" if broken else ""
    show(
        f"lldb: the session's commands stop on lines {' '.join(stops)} and show"
        f" {' '.join(want[1:])}, '{answer}'{wrong}"
    )


def python_errors(lines: Sequence[str], listed: str) -> int:
    """How many lines lldb showed between p myNumbers and the list's line LISTED."""
    at = lines.index("(lldb) p myNumbers") if "(lldb) p myNumbers" in lines else len(lines)
    after = list(lines[at:][1:])
    return after.index(listed) if listed in after else len(after)


def lldb_form(c: Context, section: Section, lines: Sequence[str], commands: Sequence[str]) -> str:
    """The answer to the command the page shows, in the form the page gives for lldb N and later,
    or numbered, in the form of a code span of its, for those before: the answer. The numbered
    form's number is the one lldb gives it whatever its version: it numbers the answers from $0,
    in the order the session's COMMANDS ask them."""
    form = c.block_with(section, "*", r"^\(lldb\) ")
    if len(form.lines) < 2:
        raise Fault(form.place, "lldb's answer: the page shows a command and no answer")
    command, shown = form.lines[0], form.lines[1]
    answer = next((lines[i + 1] for i, line in enumerate(lines[:-1]) if line == command), "")
    if matchers.type_and_value(answer) != matchers.type_and_value(shown):
        c.shows(form, f"{command}\n{matchers.type_and_value(answer)}", "lldb's answer")
        raise Fault(
            Place(README, form.line + 1),
            f"'{command}' showed '{answer}', not the page's type and value",
        )
    found = next(
        (m for p in section.paragraphs() if (m := re.search(r"lldb ([0-9]+) and later", p.text))),
        None,
    )
    if found is None:
        raise Fault(section.place, "the walk says for no lldb which form it shows")
    since = int(found.group(1))
    said_version = re.search(r"[0-9]+", version_line("lldb"))
    version = int(said_version.group()) if said_version else 0
    numbered = next(
        (s for s in section.spans() if re.fullmatch(r"\([^)]*\) \$[0-9]+ = .*", s.text)), None
    )
    asked = [line for line in commands if line.startswith("p ")]
    typed = command.removeprefix("(lldb) ")
    if numbered is not None and typed in asked:
        number = f"${asked.index(typed)}"
        if not re.fullmatch(rf"\([^)]*\) {re.escape(number)} = .*", numbered.text):
            before = " and ".join(asked[: asked.index(typed)]) or "nothing"
            raise Fault(
                Place(README, numbered.line),
                f"'{numbered.text}': lldb numbers its answers from $0 in the order they are asked,"
                f" and '{typed}' comes after {before}: {number}",
            )
        c.see(f"lldb numbers its answers from $0 as they are asked ({', '.join(asked)}): {number}")
    if version >= since:
        if answer != shown:
            raise Fault(
                Place(README, form.line + 1),
                f"lldb {version} showed '{answer}', not the page's form for lldb {since} and later",
            )
    elif numbered is None or answer != numbered.text:
        place = Place(README, numbered.line) if numbered else said(section, "number the answer")
        raise Fault(
            place,
            f"lldb {version} showed '{answer}', not the page's form for those before {since}: "
            f"'{numbered.text if numbered else '(none)'}'",
        )
    c.see(f"lldb {version}")
    return answer


@check(needs=("readme-debug",), labels=("readme", "screens"), walks=NOT_IN_DEVCONTAINER)
def readme_lldb_walk(c: Context) -> None:
    """lldb: the session's commands, which must stop where gdb's do and show the same values, in
    the form the page gives for lldb's version; Debian 12's as the page says; where randomisation
    cannot be turned off, the error it quotes. Here, the page's line for lldb on Linux brings it."""
    lldb_walk(c, clone(c))


@check(build=True, debug=True)
def readme_lldb_libcxx(c: Context) -> None:
    """macOS's walk, as near as Linux has it: lldb, as readme-lldb-walk, on a Debug build with
    clang++ and libc++, in the checkout (the README's clone is not this check's)."""
    build = c.work / "build"
    toolchain = c.top / "cmake/clang-libcxx.cmake"
    lines = [
        f"cmake --preset debug -B {shlex.quote(str(build))}"
        f" --toolchain {shlex.quote(str(toolchain))}",
        f"cmake --build {shlex.quote(str(build))}",
    ]
    c.run_lines("\n".join(lines), "the Debug build with libc++", cwd=c.top)
    lldb_walk(c, c.top, build / "ranged-for")
