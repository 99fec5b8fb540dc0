"""claims"""

from __future__ import annotations

from .core import Context
from .fault import Skip
from .registry import check


@check(last=True, walks=("", "learner", "devcontainer"))
def claims(c: Context) -> None:
    raise Skip("not judged yet")
