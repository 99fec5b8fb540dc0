"""The pages' lines for the systems that only hosted runners have, read from the pages here and
handed to the workflow's macOS, Windows and MSYS2 jobs (as an artifact), which run them:

    FOLDER/macos.sh     the README's macOS install lines, its first lines (ADDRESS: the checkout),
                        its tests line, its debug build and lldb's lines before lldb; sh, stopping
                        at the first that fails
    FOLDER/windows.cmd  the same in a Developer Command Prompt, the README's Visual Studio line and
                        exit status, BUILDING.md's cl line, and the Visual Studio paths the pages
                        name
    FOLDER/msys2.sh     BUILDING.md's MSYS2 line, then the README's build, and the program it names
    FOLDER/sample.txt   what the program writes with no input, as the README's sample shows it, and
                        FOLDER/sample-crlf.txt, the same with Windows' line ends

Each program's output goes to a NAME.out file, which the script that wrote it compares with the
sample at once.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

from . import sample
from .core import Context, show
from .learner import BUILD_AND_RUN, debug_build, first_lines, lldb_lines, tests_line
from .pages import BUILDING, HACKING, README, Block

PLATFORMS = "What each platform needs"


@dataclass(frozen=True)
class Cmd:
    """A line of the cmd script; STOPS: a failure of it ends the script with status 1, which cmd
    does not do by itself (its own control lines say what they do on failure)."""

    text: str
    stops: bool = True

    def __str__(self) -> str:
        return f"{self.text} || exit /b 1" if self.stops else self.text


def _visual_studio_path(c: Context, page: str, title: str, tail: str) -> str:
    """A Visual Studio path that the pages give (build\\PRESET\\...TAIL), a fact attested."""
    return c.span_with(c.section(page, title), rf"^build\\[a-z]+\\.*{tail}$")


def _macos(c: Context, first: Block, tests: str, debug: Block) -> list[str]:
    item = c.claim_for("macos", c.section(README, BUILD_AND_RUN).item_block("macOS"))
    lines = ["set -e -x", 'pages=$(cd "$(dirname "$0")" && pwd)']
    # The runner has Apple's tools already: the installer says so and fails, as for any user who
    # has them.
    for line in item.lines:
        lines.append(
            line + ' 2>&1 | grep "already installed"' if line == "xcode-select --install" else line
        )
    typed = first.text.replace("ADDRESS", '"$GITHUB_WORKSPACE"', 1).splitlines()
    typed[-1] += " </dev/null >release.out"
    lines += typed
    lines.append('cmp "$pages/sample.txt" release.out')
    block, before, target = lldb_lines(c)
    c.claim_for("macos", block)
    lines += [tests, *debug.lines, *before, f"test -x {target}"]
    return [line for line in lines if line]


def _windows(c: Context, first: Block, tests: str, debug: Block) -> list[Cmd]:
    debug_path = _visual_studio_path(
        c, BUILDING, "Stepping through in an IDE", r"Debug\\ranged-for\.exe"
    )
    tests_path = _visual_studio_path(c, HACKING, "The routine", r"ranged-for-tests\.exe")
    visual_studio = c.claim_for("windows", c.section(README, BUILD_AND_RUN).block("bat", 1))
    status = c.span_with(c.section(README, "A sample run"), "^echo %errorlevel%$")
    compiler = c.claim_for("windows", c.section(BUILDING, "A compiler alone").block("bat", 1))
    # A Developer Command Prompt: Visual Studio's own settings, found where Microsoft puts them.
    lines = [
        Cmd("@echo on", stops=False),
        Cmd('pushd "%ProgramFiles(x86)%\\Microsoft Visual Studio\\Installer"', stops=False),
        Cmd(
            'for /f "usebackq delims=" %%i in (`vswhere.exe -latest -property installationPath`)'
            " do set vs=%%i",
            stops=False,
        ),
        Cmd("popd", stops=False),
        Cmd('call "%vs%\\VC\\Auxiliary\\Build\\vcvars64.bat"'),
    ]
    # The first lines but the program, which is Visual Studio's line here.
    lines += [
        Cmd(line)
        for line in first.text.replace("ADDRESS", '"%GITHUB_WORKSPACE%"').splitlines()[:-1]
    ]
    lines += _ending(visual_studio.lines, " < NUL > release.out")
    # The status the program leaves, shown as the README says cmd shows it, and 0.
    lines += [Cmd(status), Cmd("if errorlevel 1 exit /b 1", stops=False)]
    lines.append(Cmd('fc /b "%~dp0sample-crlf.txt" release.out'))
    lines += [Cmd(tests), *(Cmd(line) for line in debug.lines)]
    lines.append(Cmd(f"if not exist {debug_path} exit /b 1", stops=False))
    lines.append(Cmd(f"{tests_path} --gtest_list_tests"))
    lines += _ending(compiler.lines, " < NUL > compiler.out")
    lines.append(Cmd('fc /b "%~dp0sample-crlf.txt" compiler.out'))
    return lines


def _ending(lines: list[str], redirection: str) -> list[Cmd]:
    """A block's lines, the last one's output written to a file."""
    return [
        Cmd(line + (redirection if i == len(lines) - 1 else "")) for i, line in enumerate(lines)
    ]


def _msys2(c: Context, first: Block) -> list[str]:
    section = c.section(BUILDING, PLATFORMS)
    pacman = c.claim_for("msys2", section.block_with("sh", "^pacman "))
    program = c.span_with(section, r"^\./build/release/ranged-for\.exe$")
    # The job's shell has no one to answer pacman's question.
    text = pacman.text.rstrip("\n")
    if text.startswith("pacman -S "):
        text = "pacman -S --noconfirm " + text.removeprefix("pacman -S ")
    return [
        "set -e -x",
        text,
        *(line for line in first.lines if line.startswith("cmake ")),
        f"{program} </dev/null >msys2.out",
        """tr -d '\\r' <msys2.out | cmp "$(dirname "$0")/sample.txt" -""",
    ]


def write_scripts(c: Context, folder: Path) -> list[Path]:
    """The scripts and samples above, in FOLDER; the blocks that only a hosted job runs, each
    claimed for it."""
    folder.mkdir(parents=True, exist_ok=True)
    output = sample.output(c)
    (folder / "sample.txt").write_bytes(output.encode())
    (folder / "sample-crlf.txt").write_bytes(output.replace("\n", "\r\n").encode())
    # The README's first lines, the last of which runs the program.
    first = first_lines(c)
    c.claim_for("macos", first)
    c.claim_for("windows", first)
    tests, _ = tests_line(c)
    debug = debug_build(c)
    scripts = {
        "macos.sh": _macos(c, first, tests, debug),
        "windows.cmd": [str(line) for line in _windows(c, first, tests, debug)],
        "msys2.sh": _msys2(c, first),
    }
    for name, lines in scripts.items():
        (folder / name).write_text("".join(f"{line}\n" for line in lines))
    made = sorted(p for p in folder.iterdir() if p.is_file())
    show(f"the hosted jobs' lines, from the pages, in {folder}: {' '.join(p.name for p in made)}")
    return [folder / name for name in scripts]
