"""Every module of checks, in the order their checks are numbered; the claims check last."""

from . import project, building, hacking, workflow, readme, debuggers, claims  # noqa: F401
