"""The plain pandas/NumPy references: the same results as the native modules, written the way a
performance-minded user would with the libraries alone. Benchmarks time them; tests check against them.

Import as `from bench.reference import batch_rules` with the repository root on the path (pytest puts
it there; the benchmarks add it themselves)."""
