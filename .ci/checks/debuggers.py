"""debuggers"""

from __future__ import annotations
