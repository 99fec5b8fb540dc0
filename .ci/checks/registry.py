"""The registry of the checks: each a function, whose name is its CTest test's name.

    @check(labels=("readme", "screens"), needs=("readme-clone",))
    def readme_sample(c: Context) -> None: ...

is the test readme-sample. .ci/CMakeLists.txt takes each check's test from here when it
configures (python3 .ci/check.py --cmake), so that a new check is a new function.
"""

from __future__ import annotations

import dataclasses
import importlib
import re
from dataclasses import dataclass
from typing import TYPE_CHECKING, Callable, Iterable

from .matchers import slug

if TYPE_CHECKING:
    from .core import Context

# Where a check runs: here, with every check; in the walk of a new user of a Debian container
# ("learner"); in the dev container ("devcontainer").
HERE = ("",)
EVERYWHERE = ("", "learner", "devcontainer")
NOT_IN_DEVCONTAINER = ("", "learner")
# The modules of checks, in the order their checks are numbered; the claims check last.
MODULES = (
    "project",
    "building",
    "hacking",
    "workflow",
    "readme",
    "debuggers",
    "examples",
    "claims",
)


@dataclass
class Check:
    """A check, as CTest runs it.

    build: it builds, with a share of the cores; debug: with debug information (the compiler's
    cache then keeps the checkout's paths whole); waits: jobs more, for steps that mostly wait.
    serial: nothing else runs beside it. cost: about how long it takes on two cores, so that a
    first run starts the longest first. setup, needs: the fixtures it makes and those it needs,
    which CTest runs first. after: a regular expression, the checks it runs after. labels:
    readme, the README's path, which the hosted Debian 13 and dev container jobs walk; examples,
    EXAMPLES.md's build line, which they run too; screens,
    the checks that compare a page's screens with what ran, which bash .ci/run --update runs;
    selftest, the checks of the checks' own code, which --update runs too, and without which it
    rewrites nothing. walks: where it runs. each: for a family of checks, their arguments, each
    a check named after the function and the argument.
    """

    name: str
    function: Callable[..., None]
    argument: str | None = None
    build: bool = False
    debug: bool = False
    waits: int = 0
    serial: bool = False
    cost: float = 0
    setup: tuple[str, ...] = ()
    needs: tuple[str, ...] = ()
    after: str = ""
    labels: tuple[str, ...] = ()
    walks: tuple[str, ...] = HERE
    last: bool = False
    each: Callable[[], Iterable[str]] | None = None

    def __call__(self, c: Context) -> None:
        if self.argument is None:
            self.function(c)
        else:
            self.function(c, self.argument)

    @property
    def order(self) -> tuple[bool, int]:
        return self.last, MODULES.index(self.function.__module__.rsplit(".", 1)[-1])


_checks: list[Check] = []


def check(**options: object) -> Callable[[Callable[..., None]], Callable[..., None]]:
    """Registers a function as the check of its name (or, with each, as a family of checks)."""

    def register(function: Callable[..., None]) -> Callable[..., None]:
        name = function.__name__.replace("_", "-")
        _checks.append(Check(name, function, **options))  # type: ignore[arg-type]
        return function

    return register


def checks(walk: str = "") -> list[Check]:
    """Every check of the walk WALK, module by module, each module's in the order they were
    registered, the last one last."""
    for module in MODULES:
        importlib.import_module(f"{__package__}.{module}")
    found: list[Check] = []
    for entry in sorted(_checks, key=lambda c: c.order):
        if walk not in entry.walks:
            continue
        if entry.each is None:
            found.append(entry)
            continue
        for argument in entry.each():
            name = f"{entry.name}-{slug(argument)}"
            found.append(dataclasses.replace(entry, name=name, argument=argument, each=None))
    names = [c.name for c in found]
    for name in names:
        for other in names:
            if name != other and name in other:
                raise ValueError(
                    f"the check {name} is named inside {other}: -R {name} would run both"
                )
    return found


def find(name: str, walk: str = "") -> Check:
    for entry in checks(walk):
        if entry.name == name:
            return entry
    raise KeyError(name)


def before(entry: Check, walk: str = "") -> list[str]:
    """The checks that ENTRY runs after."""
    return [c.name for c in checks(walk) if entry.after and re.search(entry.after, c.name)]
