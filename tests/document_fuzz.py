"""Seeded fuzzing of serialised rules in a child process: learnt documents are mutated (values swapped
for other kinds, keys dropped or renamed), restored with from_json and checked against payload
variants. Errors are the expected outcome; only a signal, a crash of the native code, fails."""
import json
import subprocess
import sys
import textwrap

CHILD = textwrap.dedent(
    r"""
    import copy, importlib, json, random, sys, warnings
    import pandas as pd

    warnings.simplefilter("ignore")
    given = json.loads(sys.stdin.read())
    payload = pd.DataFrame(given["payload"])
    names = list(payload.columns)
    # Other kinds of values and payload column names, each a way a stored document can go wrong.
    MUTANTS = [None, [], {}, "", 0, -1, 2**70, 1.5, float("nan"), float("inf"), True, "x" * 300, [[1]],
               {"": None}, "scoring_id", names, names[:2], {n: 1 for n in names}] + names
    payloads = [
        payload,
        pd.concat([payload, payload[names[:2]]], axis=1),  # names held twice
        payload.astype(object),
        payload.assign(**{n: payload[n].astype("category") for n in names if payload[n].dtype == object}),
        payload.iloc[:0],
        payload.iloc[::-1].reset_index(drop=True),
    ]

    def places(node, path=()):
        yield path
        items = node.items() if isinstance(node, dict) else enumerate(node) if isinstance(node, list) else ()
        for key, value in items:
            yield from places(value, path + (key,))

    def mutate(document, rng):
        document = copy.deepcopy(document)
        for _ in range(rng.randint(1, 3)):
            path = rng.choice(list(places(document)))
            if not path:
                continue
            parent = document
            for key in path[:-1]:
                parent = parent[key]
            key, roll = path[-1], rng.random()
            if roll < 0.15 and isinstance(parent, dict):
                del parent[key]
            elif roll < 0.25 and isinstance(parent, dict):
                parent[rng.choice([None, 0, 1.5, True, "", "other"] + names)] = parent.pop(key)
            else:
                parent[key] = copy.deepcopy(rng.choice(MUTANTS))
        return document

    def check(rule, frame):
        if given["check"] == "service":
            result = frame[["scoring_id"]].copy() if "scoring_id" in frame else pd.DataFrame()
            rule.check_violations(frame, result)
        elif given["check"] == "batch":
            rule._check_violations(frame, pd.DataFrame({rule.id: False}, index=frame.index))

    for kind, (module, name, document) in given["documents"].items():
        cls = getattr(importlib.import_module(module), name)
        rng = random.Random(f"{given['seed']}-{kind}")
        for i in range(given["count"]):
            print(kind, i, flush=True)  # the last line names the document of a crash
            mutant = mutate(document, rng)
            rule = cls()
            try:
                rule.from_json(mutant)
                if hasattr(rule, "_check_violations"):
                    check(rule, payloads[i % len(payloads)])
            except Exception:
                pass
    print("done", flush=True)
    """
)


def assert_no_crash(documents, payload, check, seed, count):
    """Runs `count` mutations of each document ({kind: (module, class name, document)}) in a child
    process and asserts that it ends normally. `check` is "service" (check_violations with a result
    table of "scoring_id") or "batch" (_check_violations into a column of the rule's id)."""
    given = {"seed": seed, "count": count, "documents": documents, "check": check,
             "payload": payload.to_dict(orient="list")}
    done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(given), capture_output=True, text=True)
    last = done.stdout.strip().splitlines()[-1:] or ["nothing"]
    assert done.returncode == 0, f"child ended with {done.returncode} after {last[0]!r}: {done.stderr[-2000:]}"
    assert last == ["done"]
