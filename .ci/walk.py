#!/usr/bin/env python3
"""The README's path walked where the hosted jobs walk it: the checks labelled readme, and
EXAMPLES.md's build line (labelled examples).

    python3 .ci/walk.py --as-learner [--backports]   as root, in a Debian container of your own:
        installs the README's Debian line, lldb and the checks' tools (with --backports, the
        backports' and the newest lldb-N), then walks the README as the new user learner
    python3 .ci/walk.py --devcontainer   in the dev container, whose terminal starts in the
        project: its tools and git as they are, from the line after the clone's cd, in the
        checkout itself
"""

from __future__ import annotations

import argparse
import os
import platform
import pwd
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Any, NoReturn, Sequence

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / ".ci"))

from checks.core import Context, copy_project, git_alone, version_line  # noqa: E402
from checks.fault import Fault  # noqa: E402
from checks.learner import readme_packages  # noqa: E402

SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
SOURCES = Path("/etc/apt/sources.list.d")
USER = "learner"
# The labels of the checks that a walk runs, as ctest's -L takes them.
WALKED = "readme|examples"


class _Parser(argparse.ArgumentParser):
    """One that also refuses --backports without --as-learner."""

    def parse_args(self, args: Sequence[str] | None = None, namespace: Any = None) -> Any:
        parsed = super().parse_args(args, namespace)
        if parsed.backports and not parsed.as_learner:
            self.error("--backports goes with --as-learner")
        return parsed


def parser() -> argparse.ArgumentParser:
    p = _Parser(
        prog="python3 .ci/walk.py",
        description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        allow_abbrev=False,
    )
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument(
        "--as-learner", action="store_true", help="as root: install, then walk as learner"
    )
    where.add_argument("--devcontainer", action="store_true", help="in the dev container, as it is")
    p.add_argument(
        "--backports", action="store_true", help="with --as-learner: the backports' tools"
    )
    return p


def fail(message: str) -> NoReturn:
    print(f".ci/walk.py: {message}", file=sys.stderr)
    sys.exit(3)


def apt_install(packages: Sequence[str]) -> None:
    """apt's install as root, with no question, and no package removed to make room."""
    subprocess.run(
        ["apt-get", "install", "-y", "--no-install-recommends", "--no-remove", *packages],
        env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"},
        check=True,
    )


def backports_sources(debian: str, release: str) -> str:
    """The first stanza of the system's deb822 sources, its address, for the backports."""
    stanza = debian.split("\n\n", 1)[0].splitlines()
    lines = [
        f"Suites: {release}-backports" if line.startswith("Suites:") else line for line in stanza
    ]
    return "\n".join(lines) + "\n"


def newest_lldb() -> int:
    """The newest lldb-N that apt knows."""
    names = subprocess.run(
        ["apt-cache", "pkgnames", "lldb-"], capture_output=True, text=True, check=True
    )
    found = [int(m.group(1)) for m in re.finditer(r"^lldb-([0-9]+)$", names.stdout, re.M)]
    if not found:
        fail("apt knows no lldb-N package")
    return max(found)


def versions(path: str) -> None:
    """The system's name and its tools' versions, as the walk finds them."""
    print(platform.freedesktop_os_release().get("PRETTY_NAME", "an unknown system"))
    for tool in ("cmake", "g++", "gdb", "lldb"):
        found = shutil.which(tool, path=path)
        if found:
            print(version_line(found) or f"{tool}: no version")
    sys.stdout.flush()


def walking() -> dict[str, str]:
    """This environment, in the walk of a new user: the run needs the checks' own tools alone."""
    return {**os.environ, "RANGED_FOR_WALK": "learner"}


def as_learner(backports: bool) -> NoReturn:
    """The README's Debian line, lldb and the checks' tools, then the walk as the new user
    learner, in a copy of the project in its home."""
    if os.geteuid() != 0:
        fail("--as-learner installs packages and adds a user: run it as root")
    release = platform.freedesktop_os_release().get("VERSION_CODENAME", "")
    if backports:
        debian = (SOURCES / "debian.sources").read_text()
        (SOURCES / "backports.sources").write_text(backports_sources(debian, release))
        Path("/etc/apt/apt.conf.d/backports").write_text(
            f'APT::Default-Release "{release}-backports";\n'
        )
    subprocess.run(["apt-get", "update"], check=True)
    # The checks' own tools, by the run that needs them, which reads the README's line.
    subprocess.run(["bash", f"{TOP}/.ci/run", "--packages"], env=walking(), check=True)
    try:
        packages, _ = readme_packages(Context("walk", TOP))
    except Fault as fault:
        fail(fault.report())
    # The release's own lldb, or with the backports the newest lldb-N.
    lldb, walk_path = ["lldb"], ""
    if backports:
        llvm = newest_lldb()
        lldb, walk_path = [f"lldb-{llvm}", f"python3-lldb-{llvm}"], f"/usr/lib/llvm-{llvm}/bin"
    apt_install([*packages, *lldb])
    if subprocess.run(["id", USER], capture_output=True).returncode != 0:
        subprocess.run(["useradd", "--create-home", USER], check=True)
    copy = Path(pwd.getpwnam(USER).pw_dir) / "ranged-for"
    # Root's git reads any owner's checkout: a hosted job's belongs to another id.
    git_alone()
    copy_project(TOP, copy)
    subprocess.run(["chown", "-R", f"{USER}:", str(copy)], check=True)
    walk = [
        "RANGED_FOR_WALK=learner",
        *([f"RANGED_FOR_WALK_PATH={walk_path}"] if walk_path else []),
    ]
    versions(f"{walk_path}:{SYSTEM_PATH}" if walk_path else SYSTEM_PATH)
    os.chdir(copy)
    os.execvp(
        "runuser",
        ["runuser", "-u", USER, "--", "env", *walk, "bash", f"{copy}/.ci/run", "-L", WALKED],
    )


def in_devcontainer() -> NoReturn:
    """In the dev container: the walk, with the learner's git as the container sets it up; the
    run brings the checks' own tools (or, to a user, says the line that does)."""
    versions(SYSTEM_PATH)
    os.chdir(TOP)
    os.execvpe(
        "bash",
        ["bash", f"{TOP}/.ci/run", "-L", WALKED],
        {**os.environ, "RANGED_FOR_WALK": "devcontainer"},
    )


def main() -> int:
    args = parser().parse_args()
    if args.as_learner:
        as_learner(args.backports)
    in_devcontainer()


if __name__ == "__main__":
    sys.exit(main())
