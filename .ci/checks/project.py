"""project"""

from __future__ import annotations
