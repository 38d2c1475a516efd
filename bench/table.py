"""Turns the benchmark's JSON into one table, a row per scene and operation."""
import json
import sys
from collections import OrderedDict

PEERS = ["voxtrel", "bullet-dbvt", "boost-quadratic", "boost-rstar", "brute-force"]


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    rows = OrderedDict()
    for run in runs:
        scene, op, peer = run["name"].split("/")[:3]
        row = rows.setdefault((scene, op), {})
        if run.get("error_occurred"):
            row[peer] = None
            continue
        per_op = run["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[run["time_unit"]]
        if op == "move":
            per_op /= 2  # each round moves an actor there and back
        row[peer] = (per_op, run.get("candidates", 0), run.get("tests", 0))

    head = f"{'scene':<11}{'operation':<12}" + "".join(f"{p:>16}" for p in PEERS)
    head += f"{'vx cand/tests':>15}{'best peer':>17}{'vx/best':>9}"
    print("ns per operation (a move is one remove and add, or one update)")
    print(head)
    print("-" * len(head))
    for (scene, op), row in rows.items():
        cells = []
        for peer in PEERS:
            value = row.get(peer, "absent")
            cells.append(f"{'-':>16}" if value == "absent" else f"{'WRONG':>16}" if value is None else f"{value[0]:>16.0f}")
        others = {p: v for p, v in row.items() if p != "voxtrel" and v}
        vx = row.get("voxtrel")
        best = min(others, key=lambda p: others[p][0]) if others else None
        ratio = f"{vx[0] / others[best][0]:>9.2f}" if vx and best else f"{'-':>9}"
        work = f"{vx[1]:.1f}/{vx[2]:.1f}" if vx and op != "move" else "-"
        print(f"{scene:<11}{op:<12}" + "".join(cells) + f"{work:>15}{best or '-':>17}{ratio}")
    print("\nvx/best below 1 means Voxtrel is faster; WRONG marks answers that differ from the brute-force scan.")


if __name__ == "__main__":
    main(sys.argv[1])
