"""A fault that a check found, and the place it is about."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Sequence


@dataclass(frozen=True)
class Place:
    """A file of the project, and a line of it where one is known."""

    file: str
    line: int | None = None

    def __str__(self) -> str:
        return f"{self.file}:{self.line}" if self.line else self.file


class Fault(Exception):
    """What a check found wrong with the project: a page, a file or what ran.

    Raised by a check, it is reported with its place first, as a compiler reports an error;
    anything else a check raises is a fault of the check's own code.
    """

    def __init__(
        self,
        place: Place | str | None,
        message: str,
        notes: Sequence[tuple[Place | str, str]] = (),
    ) -> None:
        super().__init__(message)
        self.place = place
        self.message = message
        self.notes = list(notes)

    def __str__(self) -> str:
        return f"{self.place}: {self.message}" if self.place else self.message

    def report(self) -> str:
        """The fault as a compiler reports an error: one line, its place first, then a line for
        each note, its own place first."""
        error = f"{self.place}: error: {self.message}" if self.place else f"error: {self.message}"
        return "\n".join([error, *(f"{place}: note: {note}" for place, note in self.notes)])


class Skip(Exception):
    """A check that has nothing to judge in this run, and says why."""
