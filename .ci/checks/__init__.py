"""The checks that CI runs, each a function named after its CTest test (registry.py)."""
