#!/usr/bin/env python3
"""The pages' lines for macOS, Windows and MSYS2, read into scripts for the hosted jobs.

    python3 .ci/hosted.py DIR   DIR/macos.sh, DIR/windows.cmd, DIR/msys2.sh and the README's
                                sample (DIR/sample.txt, DIR/sample-crlf.txt), as
                                .ci/checks/hosted.py describes them

The workflow's pages job runs it and hands DIR to the macOS, Windows and MSYS2 jobs.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / ".ci"))

from checks import hosted  # noqa: E402
from checks.core import Context  # noqa: E402
from checks.fault import Fault  # noqa: E402


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python3 .ci/hosted.py", description=__doc__.split("\n")[0], allow_abbrev=False
    )
    p.add_argument("dir", metavar="DIR", type=Path, help="the folder to write the scripts in")
    return p


def main() -> int:
    args = parser().parse_args()
    folder = args.dir.resolve()
    try:
        hosted.write_scripts(Context("pages", TOP), folder)
    except Fault as fault:
        print(fault.report(), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
