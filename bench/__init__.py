"""Benchmarks of the native modules against their plain pandas/NumPy references."""
