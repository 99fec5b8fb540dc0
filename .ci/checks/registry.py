"""The registry of the checks: each a function, whose name is its CTest test's name.

    @check(labels=("readme", "screens"), needs=("readme-clone",))
    def readme_sample(c: Context) -> None: ...

is the test readme-sample. .ci/CMakeLists.txt takes each check's test from here when it
configures (python3 .ci/check.py --cmake), so that a new check is a new function.
"""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from typing import TYPE_CHECKING, Callable, Iterable

from .matchers import slug

if TYPE_CHECKING:
    from .core import Context

WALKS = ("", "learner", "devcontainer")


@dataclass
class Check:
    """A check, as CTest runs it.

    build: it builds, with a share of the cores; debug: with debug information (the compiler's
    cache then keeps the checkout's paths whole); waits: jobs more, for steps that mostly wait.
    serial: nothing else runs beside it. cost: about how long it takes, so that a first run
    starts the longest first. setup, needs: the fixtures it makes and those it needs, which CTest
    runs first. after: a regular expression, the checks it runs after. labels: readme, the
    README's path, which the hosted Debian 13 and dev container jobs walk; screens, the checks
    that compare a page's screens with what ran, which bash .ci/run --update runs; selftest, the
    checks of the checks' own code, which --update runs too, and without which it rewrites
    nothing. walks: where
    it runs: here ("") with every check, and in the walks it names.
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
    walks: tuple[str, ...] = ("",)
    last: bool = False

    def __call__(self, c: Context) -> None:
        if self.argument is None:
            self.function(c)
        else:
            self.function(c, self.argument)


_checks: list[Check] = []
_families: list[tuple[Check, Callable[[], Iterable[str]]]] = []


def check(**options: object) -> Callable[[Callable[..., None]], Callable[..., None]]:
    """Registers a function as the check of its name."""

    def register(function: Callable[..., None]) -> Callable[..., None]:
        name = function.__name__.replace("_", "-")
        _checks.append(Check(name, function, **options))  # type: ignore[arg-type]
        return function

    return register


def check_each(
    arguments: Callable[[], Iterable[str]], **options: object
) -> Callable[[Callable[..., None]], Callable[..., None]]:
    """Registers a function as a check for each of ARGUMENTS, named after the function and the
    argument: readme_change for "A number more" is readme-change-a-number-more."""

    def register(function: Callable[..., None]) -> Callable[..., None]:
        name = function.__name__.replace("_", "-")
        template = Check(name, function, **options)  # type: ignore[arg-type]
        _checks.append(template)
        _families.append((template, arguments))
        return function

    return register


def checks(walk: str = "") -> list[Check]:
    """Every check of the walk WALK, in the order they were registered, the last one last."""
    from . import modules  # noqa: F401 (every check's module, registering its checks)

    found: list[Check] = []
    for entry in _checks:
        family = next((f for t, f in _families if t is entry), None)
        if family is None:
            found.append(entry)
            continue
        for argument in family():
            name = f"{entry.name}-{slug(argument)}"
            found.append(dataclasses.replace(entry, name=name, argument=argument))
    found = [c for c in found if walk in c.walks]
    found.sort(key=lambda c: c.last)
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
