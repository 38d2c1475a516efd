"""Turns the benchmark's JSON into tables: the scenes described, ns per operation warm and
cold for every peer, the real levels summed up as geometric means of the ratios, and at
the end one table of Voxtrel's time over the best peer's.

    python3 bench/table.py RESULTS.json [--maps]     --maps: a row per real level too
"""
import json
import math
import statistics
import sys
from collections import OrderedDict

PEERS = ["voxtrel", "bullet-dbvt", "boost-quadratic", "boost-rstar", "brute-force"]
SHORT = {"voxtrel": "vx", "bullet-dbvt": "bullet", "boost-quadratic": "b-quad", "boost-rstar": "b-rstar",
         "brute-force": "brute"}
OPS = ["point", "box", "radius", "trace512", "trace4096", "trace16384", "swept", "encroach", "move"]
FAMILIES = {"real": "real levels, entities only", "realb": "real levels with the world's brushes"}


class Row:
    """One scene and operation: each peer's time warm and cold, and the work counts."""

    def __init__(self):
        self.ns = {"warm": {}, "cold": {}}
        self.work = {}  # peer -> (candidates, tests)
        self.grid = None

    def best(self, when):
        others = {p: t for p, t in self.ns[when].items() if p != "voxtrel" and t is not None}
        return min(others, key=others.get) if others else None

    def ratio(self, when):
        best, vx = self.best(when), self.ns[when].get("voxtrel")
        return vx / self.ns[when][best] if best and vx else None


def load(path):
    with open(path) as f:
        data = json.load(f)
    rows, labels = OrderedDict(), OrderedDict()
    runs = data["benchmarks"]
    # Repeated runs: the medians stand for the rows.
    if any(run.get("run_type") == "aggregate" for run in runs):
        runs = [run for run in runs if run.get("aggregate_name") == "median" or run.get("error_occurred")]
    for run in runs:
        parts = run.get("run_name", run["name"]).split("/")
        scene, op, peer = parts[:3]
        when = "cold" if "cold" in parts[3:] else "warm"
        row = rows.setdefault((scene, op), Row())
        if run.get("error_occurred"):
            row.ns[when][peer] = None
            continue
        # Warm rows by the thread's CPU time, which a shared machine's other work does not
        # stretch; cold rows by the time the benchmark measured around each query alone.
        per_op = run["real_time" if when == "cold" else "cpu_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[run["time_unit"]]
        if op == "move":
            per_op /= 2  # each round moves an actor there and back
        row.ns[when][peer] = per_op
        if "candidates" in run:
            row.work[peer] = (run["candidates"], run["tests"])
        if "cells" in run:
            row.grid = (run["cells"], run["per_cell"], run["max_cell"], run["global"])
        if run.get("label"):
            labels.setdefault(scene, run["label"])
    return data.get("context", {}), rows, labels


def family(scene):
    return scene.split(":")[0] if ":" in scene else None


def fmt(value, width, digits=0):
    return f"{'-':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


def tree_candidates(row):
    trees = [row.work[p][0] for p in ("bullet-dbvt", "boost-quadratic", "boost-rstar") if p in row.work]
    return min(trees) if trees else None


def print_rows(rows, wanted):
    head = f"{'scene':<22}{'operation':<11}"
    head += "".join(f"{SHORT[p]:>8}" for p in PEERS) + " |" + "".join(f"{SHORT[p]:>8}" for p in PEERS)
    head += f"{'vx cand/tests':>15}{'tree cand':>11}{'best warm':>10}{'ratio':>7}{'best cold':>10}{'ratio':>7}"
    print(f"{'':<33}{'ns per operation, warm':<40} |{'ns per operation, cold':<40}")
    print(head)
    print("-" * len(head))
    for (scene, op), row in rows.items():
        if not wanted(scene):
            continue
        cells = []
        for when in ("warm", "cold"):
            out = ""
            for peer in PEERS:
                value = row.ns[when].get(peer, "absent")
                out += f"{'-':>8}" if value == "absent" else f"{'WRONG':>8}" if value is None else fmt(value, 8)
            cells.append(out)
        vx = row.work.get("voxtrel")
        work = f"{vx[0]:.2f}/{vx[1]:.2f}" if vx and op != "move" else "-"
        trees = tree_candidates(row) if op != "move" else None
        line = f"{scene[:21]:<22}{op:<11}" + cells[0] + " |" + cells[1] + f"{work:>15}{fmt(trees, 11, 2)}"
        for when in ("warm", "cold"):
            line += f"{SHORT.get(row.best(when), '-'):>10}{fmt(row.ratio(when), 7, 2)}"
        print(line)


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def family_summary(rows, name):
    """Per operation: the geometric mean of the ratios over the levels, warm and cold, and
    the worst level of each."""
    out = OrderedDict()
    for op in OPS:
        per_map = {s: r for (s, o), r in rows.items() if family(s) == name and o == op}
        if not per_map:
            continue
        entry = {}
        for when in ("warm", "cold"):
            ratios = {s.split(":", 1)[1]: r.ratio(when) for s, r in per_map.items() if r.ratio(when)}
            worst = max(ratios, key=ratios.get) if ratios else None
            entry[when] = (geomean(list(ratios.values())), worst, ratios.get(worst), len(ratios))
        work = [(r.work["voxtrel"], tree_candidates(r)) for r in per_map.values() if "voxtrel" in r.work]
        entry["work"] = work
        out[op] = entry
    return out


def print_family(rows, name):
    summary = family_summary(rows, name)
    if not summary:
        return
    maps = {s for (s, _) in rows if family(s) == name}
    print(f"\n{FAMILIES[name]}: {len(maps)} levels, Voxtrel / best peer per level, geometric mean and worst level")
    head = f"{'operation':<11}{'warm':>7}  {'worst level':<24}{'cold':>7}  {'worst level':<24}{'vx cand/tests':>15}{'tree cand':>11}"
    print(head)
    print("-" * len(head))
    for op, e in summary.items():
        line = f"{op:<11}"
        for when in ("warm", "cold"):
            mean, worst, ratio, _ = e[when]
            line += fmt(mean, 7, 2) + f"  {(f'{worst} {ratio:.2f}' if worst else '-'):<24}"
        if op != "move" and e["work"]:
            cand = statistics.median(w[0][0] for w in e["work"])
            tests = statistics.median(w[0][1] for w in e["work"])
            trees = [w[1] for w in e["work"] if w[1] is not None]
            line += f"{f'{cand:.2f}/{tests:.2f}':>15}{fmt(statistics.median(trees) if trees else None, 11, 2)}"
        print(line)
    grids = [r.grid for (s, _), r in rows.items() if family(s) == name and r.grid]
    if grids:
        def spread(i):
            values = sorted(g[i] for g in grids)
            return f"{values[0]:.1f} / {statistics.median(values):.1f} / {values[-1]:.1f}"
        print(f"grid, min / median / max over the levels: cells in use {spread(0)}; listings per cell in use "
              f"{spread(1)}; fullest cell {spread(2)}; global list {spread(3)}")
    print("(cand/tests and tree cand: medians over the levels of the per-query means; tree cand: the fewest of the trees')")


def pair(warm, cold):
    return "/".join("-" if v is None else f"{v:.2f}" for v in (warm, cold))


def print_ratios(rows, fixed_scenes):
    print("\nVoxtrel / best peer, warm/cold (below 1: Voxtrel faster)")
    head = f"{'scene':<12}" + "".join(f"{op:>12}" for op in OPS)
    print(head)
    print("-" * len(head))
    for scene in fixed_scenes:
        line = f"{scene:<12}"
        for op in OPS:
            row = rows.get((scene, op))
            line += f"{pair(row.ratio('warm'), row.ratio('cold')) if row else '-':>12}"
        print(line)
    for name in FAMILIES:
        summary = family_summary(rows, name)
        if not summary:
            continue
        line = f"{name + ' (geo)':<12}"
        for op in OPS:
            e = summary.get(op)
            line += f"{pair(e['warm'][0], e['cold'][0]) if e else '-':>12}"
        print(line)


def main(args):
    path, per_map = args[0], "--maps" in args[1:]
    context, rows, labels = load(path)
    for key in ("queries", "warm", "cold", "bullet-dbvt build", "real levels"):
        if key in context:
            print(f"{key}: {context[key]}")
    fixed = list(OrderedDict.fromkeys(s for (s, _) in rows if not family(s)))
    print("scenes:")
    for scene in fixed:
        print(f"  {scene:<11}{labels.get(scene, '')}")
    for name, text in FAMILIES.items():
        if any(family(s) == name for s in labels):
            print(f"  {name + ':MAP':<11}{text} (each level's size and actors: --maps)")
    if per_map:
        for scene in labels:
            if family(scene):
                print(f"  {scene:<24}{labels[scene]}")
    print()
    print_rows(rows, lambda s: not family(s) or per_map)
    for name in FAMILIES:
        print_family(rows, name)
    print_ratios(rows, fixed)
    print("\nratio below 1: Voxtrel is faster; WRONG marks answers that differ from the brute-force scan; "
          "a move is one remove and add, or one update.")


if __name__ == "__main__":
    main(sys.argv[1:])
