"""What every check shares: what it keeps of its run, the commands it runs, the project's files.

A check keeps, under build/checks/kept, what it read of the pages (each section and each block
read whole), the project files it compared them with, what it saw (commands, screens, outputs),
and the new text of each block, or each file drawn from what ran, that differs from what ran; the
claims check reads it all once every check has run, and bash .ci/run --update rewrites them.
"""

from __future__ import annotations

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Any, Callable, Mapping, Sequence

from . import matchers
from .fault import Fault, Place
from .pages import Block, Page, Paragraph, Section, page

KEPT = Path("build/checks/kept")
# A command of a check's own ends within this, or fails the check (CTest ends a check at 600 s).
COMMAND_SECONDS = 300


def walk() -> str:
    """Where the README is walked: here (""), "learner" or "devcontainer" (.ci/walk.py)."""
    return os.environ.get("RANGED_FOR_WALK", "")


def run_mark() -> str:
    """The mark of the run this process is part of (.ci/run's), or none."""
    return os.environ.get("RANGED_FOR_CI_RUN", "none")


def kept_record(top: Path, name: str) -> dict[str, Any] | None:
    """What the check NAME kept in this run, or None if it did not run in it."""
    file = top / KEPT / f"{name}.json"
    record: dict[str, Any] = json.loads(file.read_text()) if file.exists() else {}
    return record if run_mark() != "none" and record.get("run") == run_mark() else None


def kept_seen(top: Path, name: str) -> str:
    """What the check NAME saw in this run."""
    return (top / KEPT / f"{name}.seen").read_text(errors="replace")


def show(text: str) -> None:
    """Text to the check's output (its log), as it comes."""
    sys.stdout.write(text if text.endswith("\n") or not text else text + "\n")
    sys.stdout.flush()


class Context:
    """One check's run: what it reads, claims and sees, and the commands it runs."""

    def __init__(self, name: str, top: Path) -> None:
        self.name = name
        self.top = top
        self.work = self.top / "build/work" / name
        self.record: dict[str, list[list[object]]] = {
            "sections": [],
            "blocks": [],
            "hosted": [],
            "facts": [],
            "files": [],
            "updates": [],
        }
        self.seen: list[str] = []

    def fresh(self, *keep: str) -> Path:
        """The check's work folder, empty but for what KEEP names."""
        self.work.mkdir(parents=True, exist_ok=True)
        for entry in self.work.iterdir():
            if entry.name in keep:
                continue
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            else:
                entry.unlink()
        return self.work

    # What the check reads, claims and sees.

    def page(self, name: str) -> Page:
        return page(name, str(self.top))

    def reads(self, name: str, title: str, own: bool = False) -> Section:
        """The section TITLE of the page NAME (own: less its sections), whose facts what this
        check sees attests."""
        section = self.page(name).section(title)
        self.record["sections"].append([name, title, own])
        return section

    def section(self, name: str, title: str) -> Section:
        """A section that the check reads blocks of, but whose facts it does not attest."""
        return self.page(name).section(title)

    def sees(self, *files: str) -> None:
        """Files of the project, compared with the sections that this check reads."""
        self.record["files"].extend([f] for f in files)

    def see(self, *texts: str) -> None:
        """What the check saw, which attests the facts of the sections it reads."""
        self.seen.extend(texts)

    def attest(self, subject: str, value: object) -> None:
        """A fact the check found from what ran: VALUE, of SUBJECT. It attests a fact of the
        sections the check reads whose clause names the subject beside the value."""
        self.seen.append(matchers.attested(subject, value))

    def claim(self, block: Block) -> Block:
        """A block that the check reads whole."""
        self.record["blocks"].append([block.page, block.number])
        return block

    def claim_for(self, job: str, block: Block) -> Block:
        """A block that only the hosted job JOB runs, which reads it as the page gives it."""
        self.record["hosted"].append([block.page, block.number, job])
        return block

    def fact(self, name: str, line: int, text: str, at: int = -1) -> None:
        """A fact of the prose that the check took up by itself: the one at AT of its clause, or
        (-1) each of its line with its text."""
        self.record["facts"].append([name, line, text, at])

    def block(self, section: Section, lang: str, n: int) -> Block:
        return self.claim(section.block(lang, n))

    def block_with(self, section: Section, lang: str, regex: str) -> Block:
        return self.claim(section.block_with(lang, regex))

    def item_block(self, section: Section, item: str) -> Block:
        return self.claim(section.item_block(item))

    def line(self, section: Section, lang: str, regex: str) -> tuple[str, Block]:
        """The one line of the section's LANG blocks that matches REGEX; its block is claimed
        when the line is all of it (a block of more lines is the claim of a check that reads
        them all)."""
        line, block = section.line(lang, regex)
        if len(block.lines) == 1:
            self.claim(block)
        return line, block

    def span_with(self, section: Section, regex: str) -> str:
        """The first code span of the section that matches REGEX, a fact the check attests."""
        span = section.span_with(regex)
        self.fact(section.page, span.line, span.text)
        return span.text

    # A page's block against what ran.

    def shows(
        self, block: Block, new: str, what: str, same: Callable[[str, str], bool] | None = None
    ) -> bool:
        """Whether BLOCK shows what ran, NEW; if not, how they differ, with the page's own line
        numbers, and NEW kept for bash .ci/run --update. A block may stand for what ran in a form
        of its own: SAME says whether it is the same all the same."""
        new = new if new.endswith("\n") or not new else new + "\n"
        if block.text == new or (same is not None and same(block.text, new)):
            return True
        show(f"{block.place}: {what}, as the page shows it, is not what ran:")
        show(matchers.page_diff(block.text, new, block.page, block.line))
        self.record["updates"].append([block.page, block.number, what, new])
        return False

    def draws(self, file: str, new: str, what: str, place: Place) -> bool:
        """Whether the project's FILE is NEW, drawn from what ran; if not, how they differ, at
        PLACE, the page's line that shows it, and NEW kept for bash .ci/run --update, which writes
        the whole file."""
        path = self.top / file
        if not path.is_file():
            show(f"{place}: error: {what}: there is no {file}")
        elif path.read_text(errors="replace") == new:
            return True
        else:
            show(f"{place}: error: {what}, {file}, is not as drawn from what ran:")
            show(matchers.unified(path.read_text(errors="replace"), new, file, "what ran draws"))
        self.record["updates"].append([file, None, what, new])
        return False

    # Commands.

    def run(
        self,
        args: Sequence[str],
        cwd: Path | str | None = None,
        env: Mapping[str, str] | None = None,
        input: str | None = None,
        check: bool = True,
        quiet: bool = False,
        timeout: float = COMMAND_SECONDS,
    ) -> subprocess.CompletedProcess[str]:
        """A command of the check's own, its output and errors shown (unless QUIET) and kept;
        one that fails fails the check, unless CHECK is false, and so does one that has not
        ended within TIMEOUT seconds."""
        result = subprocess.run(
            list(args),
            timeout=timeout,
            cwd=cwd,
            env={**os.environ, **(env or {})},
            input=input if input is not None else "",
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            errors="replace",
        )
        if not quiet:
            show(result.stdout)
        if check and result.returncode != 0:
            if quiet:
                show(result.stdout)
            raise subprocess.CalledProcessError(result.returncode, list(args), result.stdout)
        return result

    def run_lines(
        self,
        lines: str,
        where: Block | Section | str,
        cwd: Path | str | None = None,
        env: Mapping[str, str] | None = None,
        check: bool = True,
        quiet: bool = False,
        wine: bool = False,
    ) -> str:
        """LINES run one after another in one shell, as a terminal runs what is typed into it:
        each shown first behind "$ ", each run whatever the last one's status, with no input, its
        errors on the screen too. A line that fails, or that makes CMake warn, fails the whole,
        naming the page's line that gives it (the first such, unless CHECK is false). A line of
        a page's that removes what the learner made fails before anything runs, unless the page
        says so beside it. Under WINE, a line of wine's own in what they showed is wine's, not
        theirs: they run once more. What they showed is seen, and shown as it comes (unless
        QUIET)."""
        typed = [line for line in lines.splitlines() if line.strip()]
        if not typed:
            raise Fault(_place(where), "no command to run")
        for line in typed:
            if line.endswith("\\"):
                raise Fault(
                    _place(where, line),
                    f"a line that goes on to the next, which this cannot run: {line}",
                )
        self.pasted(typed, where)
        output, failed = _typed(typed, cwd, {**os.environ, **(env or {})}, quiet)
        said = _wine_said(output, typed) if wine else []
        if said:
            show(f"'{said[0]}': wine's own error, not the program's: running it once more")
            output, failed = _typed(typed, cwd, {**os.environ, **(env or {})}, quiet)
            said = _wine_said(output, typed)
            if said:
                raise Fault(
                    _place(where, typed[0]),
                    f"wine's own error, not the program's, twice: {said[0]}",
                )
        self.see(output)
        faults = [
            (int(index), f"'{typed[int(index)]}' ended with status {status}")
            for index, status in failed
        ]
        current = None
        warned: list[str] = []
        for shown in output.splitlines():
            if shown.startswith("$ "):
                current = shown[2:]
            elif (
                re.match(r"^CMake ([A-Za-z]+ )?Warning", shown)
                and current in typed
                and current not in warned
            ):
                warned.append(current)
                faults.append((typed.index(current), f"'{current}' made CMake warn"))
        if faults and check:
            # The first line that failed: the others may have failed for it.
            index, message = min(faults)
            raise Fault(_place(where, typed[index]), message)
        return output

    def pasted(self, lines: Sequence[str], where: Block | Section | str) -> None:
        """A page's LINES, as a learner pastes them: one that removes what the learner made
        fails, unless the page says what it removes beside it, in the paragraph right before its
        block or in its list item (or, for a line of the prose, in its paragraph)."""
        if isinstance(where, str):
            return
        for line in lines:
            what = matchers.destructive(line)
            if what and not matchers.removal_told(self.beside(where, line), line):
                raise Fault(
                    _place(where, line),
                    f"'{line}' removes {what}, which the page does not say beside it",
                )

    def beside(self, where: Block | Section, line: str) -> str:
        """What the page says beside LINE: the paragraph right before its block and its list
        item; for a line of a section's prose, the paragraph that holds it."""
        nodes = self.page(where.page).nodes
        if isinstance(where, Section):
            return " ".join(
                n.text for n in nodes if isinstance(n, Paragraph) and matchers.words(line) in n.text
            )
        at = next(i for i, n in enumerate(nodes) if n is where)
        before = nodes[at - 1] if at else None
        said = before.text if isinstance(before, Paragraph) else ""
        return " ".join(t for t in (said, where.item or "") if t)

    # What the check leaves, for the claims check and --update.

    def keep(self, status: str) -> None:
        (self.top / KEPT).mkdir(parents=True, exist_ok=True)
        record: dict[str, object] = {"run": run_mark(), "status": status, **self.record}
        (self.top / KEPT / f"{self.name}.json").write_text(json.dumps(record))
        (self.top / KEPT / f"{self.name}.seen").write_text("\n".join(self.seen))


def fail_all(found: list[tuple[Place, str]]) -> None:
    """Each of the faults FOUND, the first as the check's fault, the others as its notes."""
    if found:
        (place, message), *rest = found
        raise Fault(place, message, [(p, f"also: {m}") for p, m in rest])


def _place(where: Block | Section | str, line: str | None = None) -> str:
    """Where a line of a page stands: the line of its block, or the first of its section that
    holds it, or the section; else WHERE itself, a label."""
    if isinstance(where, Block):
        return str(where.place if line is None else where.place_of(line))
    if isinstance(where, Section):
        lines = page(where.page).lines
        n = line_holding(lines, line, where.heading.line, where.end) if line is not None else None
        return str(Place(where.page, n)) if n else where.where()
    return where


def _wine_said(output: str, typed: Sequence[str]) -> list[str]:
    """wine's own lines in what the lines TYPED showed, less their own echo behind "$ "."""
    shown = [line for line in output.splitlines() if not (line[2:] in typed and line[:2] == "$ ")]
    return matchers.wine_lines("\n".join(shown))


def _typed(
    typed: Sequence[str], cwd: Path | str | None, env: Mapping[str, str], quiet: bool
) -> tuple[str, list[tuple[str, str]]]:
    """TYPED run in one shell, each behind "$ ", whatever the last one's status: what they
    showed, and the index and status of each that failed."""
    script = []
    for i, line in enumerate(typed):
        script.append(f"printf '$ %s\\n' {shlex.quote(line)}\n{line}\n")
        script.append(f'status=$?; ((status == 0)) || echo "{i} $status" >>"$RUN_REPORT"\n')
    handle, report = tempfile.mkstemp()
    os.close(handle)
    try:
        output = stream(
            ["bash", "-c", "".join(script)], cwd=cwd, env={**env, "RUN_REPORT": report}, quiet=quiet
        )
        rows = [row.split() for row in Path(report).read_text().splitlines() if row]
    finally:
        os.unlink(report)
    return output, [(index, status) for index, status in rows]


def stream(
    args: Sequence[str],
    cwd: Path | str | None = None,
    env: Mapping[str, str] | None = None,
    quiet: bool = False,
) -> str:
    """A command's output and errors, shown as they come (unless QUIET), and returned; its input
    empty."""
    process = subprocess.Popen(
        list(args),
        cwd=cwd,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
    )
    assert process.stdout is not None
    chunks = []
    while chunk := process.stdout.read1(65536):  # type: ignore[attr-defined]
        if not quiet:
            sys.stdout.buffer.write(chunk)
            sys.stdout.flush()
        chunks.append(chunk)
    process.wait()
    return b"".join(chunks).decode(errors="replace")


# The project's files, and copies of it.


def git_alone() -> None:
    """git, in this process and what it starts, with no setting of the user's or the system's (a
    signing key, a hook, a template): it does only what the checks ask. Any owner's checkout is
    safe: a hosted job's belongs to another id."""
    os.environ.update(
        GIT_CONFIG_GLOBAL="/dev/null",
        GIT_CONFIG_NOSYSTEM="1",
        GIT_CONFIG_COUNT="1",
        GIT_CONFIG_KEY_0="safe.directory",
        GIT_CONFIG_VALUE_0="*",
    )


def project_files(top: Path) -> list[str]:
    """The project's files as the builds see them: what git tracks and does not ignore yet, each a
    file or a link; in a copy, every file but the build folder's."""
    inside = subprocess.run(
        ["git", "rev-parse", "--show-toplevel"], cwd=top, capture_output=True, text=True
    )
    if inside.returncode == 0 and Path(inside.stdout.strip()).resolve() == top.resolve():
        listed = subprocess.run(
            ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            cwd=top,
            capture_output=True,
            text=True,
            check=True,
        ).stdout.split("\0")
    else:
        listed = [
            str(p.relative_to(top))
            for p in top.rglob("*")
            if not p.relative_to(top).parts[0] == "build" and (p.is_file() or p.is_symlink())
        ]
    return sorted(p for p in listed if p and ((top / p).is_symlink() or (top / p).is_file()))


def sources(top: Path) -> list[str]:
    """The C++ sources the builds build, tracked or not yet added."""
    found = [p for p in project_files(top) if re.search(r"\.(cpp|hpp|h)$", p)]
    if not found:
        raise Fault(None, "the project has no C++ sources")
    return found


def copy_project(top: Path, dest: Path) -> None:
    """A copy of the project, with what is not committed yet, in place of DEST."""
    shutil.rmtree(dest, ignore_errors=True)
    for name in project_files(top):
        target = dest / name
        target.parent.mkdir(parents=True, exist_ok=True)
        if (top / name).is_symlink():
            target.symlink_to(os.readlink(top / name))
        else:
            shutil.copy2(top / name, target)


def kept_clone(source: Path, dest: Path) -> None:
    """A clone of the repository SOURCE in DEST, kept from run to run for its builds: made the
    first time, then brought to SOURCE's HEAD, with nothing of its own left but what git
    ignores."""
    if (dest / ".git").is_dir():
        git = ["git", "-C", str(dest)]
        subprocess.run([*git, "fetch", "-q", str(source.resolve())], check=True)
        subprocess.run([*git, "reset", "-q", "--hard", "FETCH_HEAD"], check=True)
        subprocess.run([*git, "clean", "-q", "-d", "-f"], check=True)
    else:
        shutil.rmtree(dest, ignore_errors=True)
        dest.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["git", "clone", "-q", str(source), str(dest)], check=True)


def missing_packages(names: Sequence[str]) -> list[str]:
    """Those of the Debian packages NAMES that are not installed."""
    shown = subprocess.run(
        ["dpkg-query", "-W", "-f=${Package} ${Status}\n", *names], capture_output=True, text=True
    ).stdout.splitlines()
    return [n for n in names if f"{n} install ok installed" not in shown]


def package_of(path: str) -> str | None:
    """The Debian package that owns PATH, if any."""
    owner = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
    return owner.stdout.split(":")[0] if owner.returncode == 0 else None


def owner_among(path: str | None, packages: Sequence[str], place: Place, what: str) -> str:
    """The package among PACKAGES, which a line of a page installs, that owns PATH, WHAT the
    page runs; a fault at PLACE, the line's, where none does."""
    owner = package_of(path) if path else None
    if owner is None or owner not in packages:
        raise Fault(
            place, f"{what} is {owner or 'no package'}'s, which {' '.join(packages)} leaves out"
        )
    return owner


def version_line(tool: str) -> str:
    """The first line of what TOOL says of its version (its errors aside); nothing if it says
    none."""
    said = subprocess.run(
        [tool, "--version"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
        timeout=COMMAND_SECONDS,
    ).stdout.splitlines()
    return said[0] if said else ""


def cache_value(build: Path, name: str) -> str | None:
    """The value of the variable NAME in the CMake cache of the build folder BUILD, if any."""
    try:
        cache = (build / "CMakeCache.txt").read_text()
    except OSError:
        return None
    found = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", cache, re.M)
    return found.group(1) if found else None


def cxx_standard(top: Path) -> str:
    """The C++ the program is built as, as its build says (C++17)."""
    found = re.search(r"cxx_std_([0-9]+)", (top / "CMakeLists.txt").read_text())
    if not found:
        raise Fault(Place("CMakeLists.txt"), "no compile feature cxx_std_NN")
    return f"C++{found[1]}"


def debian_release() -> str:
    """This machine's Debian release, its major number (12)."""
    return Path("/etc/debian_version").read_text().split(".")[0]


def cmake_minimum(top: Path) -> str:
    """The oldest CMake the project takes, as its build says."""
    found = re.search(
        r"^cmake_minimum_required\(VERSION ([0-9.]+)\)$", (top / "CMakeLists.txt").read_text(), re.M
    )
    if not found:
        raise Fault(Place("CMakeLists.txt"), "no cmake_minimum_required(VERSION ...)")
    return found.group(1)


def presets(top: Path) -> dict[str, Any]:
    """CMakePresets.json, as CMake reads it."""
    found: dict[str, Any] = json.loads((top / "CMakePresets.json").read_text())
    return found


def workflow_steps(top: Path, *names: str) -> list[str]:
    """The steps of the workflow presets (those named, or all), a line each:
    "cmake --workflow --preset NAME: configure, build, test"."""
    found = []
    for preset in presets(top)["workflowPresets"]:
        if not names or preset["name"] in names:
            steps = ", ".join(step["type"] for step in preset["steps"])
            found.append(f"cmake --workflow --preset {preset['name']}: {steps}")
    return found


def ci_run_unknown(c: Context, arguments: Sequence[str]) -> str | None:
    """What is wrong with ARGUMENTS of .ci/run, if anything: an option neither of its own nor of
    ctest's, to which it hands the others (ctest passes over one it does not know)."""
    known = {"--update", "--packages"} | matchers.help_options(
        c.run(["ctest", "--help"], quiet=True).stdout
    )
    unknown = matchers.unknown_option(arguments, known)
    if unknown is None:
        return None
    return f"{unknown} is no option of .ci/run's own, nor of ctest's, to which it hands the others"


def line_holding(lines: Sequence[str], text: str, first: int = 1, last: int = 0) -> int | None:
    """The number of the first of LINES (from FIRST to LAST, counted from 1) that holds TEXT."""
    for n in range(first, min(last or len(lines), len(lines)) + 1):
        if text in lines[n - 1]:
            return n
    return None


def at(top: Path, file: str, text: str) -> Place:
    """FILE's first line that holds TEXT; the file alone where none does."""
    try:
        return Place(file, line_holding((top / file).read_text().splitlines(), text))
    except OSError:
        return Place(file)
