"""hacking"""

from __future__ import annotations
