"""Turns the callgrind dumps of `voxtrel_count` (bench/count.sh makes them) into
one table: instructions per query for every peer, Voxtrel's instructions split by what
they do, candidates and exact tests per query, and data cache misses warm and cold.

    python3 bench/count.py DIR [--json OUT] [--functions REGEX] [--peers]
    --functions: for the rows whose scene/op matches, Voxtrel's instructions (warm) and
                 data misses (cold, first level) by function
    --peers:     every peer's instructions, candidates, instructions per candidate and
                 data misses per query at both levels, warm and cold, side by side

DIR holds one folder per run, each with the run's dumps (out.*) and the benchmark's JSON
(results.json), and the library as it was counted (libVoxtrel.so).

Voxtrel's instructions are placed by the inline chain of each one (addr2line), innermost
function first: the first function the table below names decides; code outside the
library that it calls (the engine's primitives, the memory stack) counts where it is
called from. What no named function covers is the call's fixed work; what runs outside
the library and is not called from it is the benchmark's adapter (the call and the walk
over the results, which every peer has). A function renamed in the library needs its new
name in the table, or its instructions fall to the fixed work (--functions shows them).
"""
import glob
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

PEERS = ["voxtrel", "bullet-dbvt", "boost-quadratic", "boost-rstar", "brute-force"]
SHORT = {"voxtrel": "vx", "bullet-dbvt": "bullet", "boost-quadratic": "b-quad", "boost-rstar": "b-rstar",
         "brute-force": "brute"}
OPS = ["point", "box", "radius", "trace512", "trace4096", "trace16384", "swept", "encroach", "move"]
CACHES = {}  # the simulated data caches, as the dumps describe them
EVENTS = ["Ir", "Dr", "Dw", "I1mr", "D1mr", "D1mw", "ILmr", "DLmr", "DLmw"]

# The parts of a Voxtrel query, in the table's order.
PARTS = ["adapter", "fixed", "prep", "walk", "scan", "valid", "pre", "test", "engine", "results"]
PART_TEXT = {
    "adapter": "the benchmark's call and its walk over the results, as every peer has",
    "fixed": "per call: guard, query number, cell range, line ends",
    "prep": "the line walk's per-axis tables",
    "walk": "the cell walk: rows, layers and cells visited",
    "scan": "the list scan: stamp and mask of each listing",
    "valid": "the validity test of each candidate",
    "pre": "the box pre-test of brush entries",
    "test": "Voxtrel's side of the exact test (the call, the radius test)",
    "engine": "the exact tests in the engine's primitives",
    "results": "the result records: the working record and the copies on the stack",
}
FUNCTIONS = {
    # Once per call, wherever it is first needed: the line's ends and direction.
    "Ends": "fixed", "EnsureDirection": "fixed",
    "Prepare": "results", "AddResult": "results",
    "Test": "test",
    "PreTest": "pre", "RayReaches": "pre",
    "IsValidEntry": "valid", "IsValid": "valid",
    "QueryActors": "scan", "NoteListEmptied": "scan",
    "PrepareSweep": "prep", "PrepareAxis": "prep",
    "Line::Query": "walk", "Sweep": "walk", "SweepRow": "walk", "WalkEveryCell": "walk", "SmallWalk": "walk", "Visits": "walk",
    "Slab": "walk", "Forward": "walk", "Ordered": "walk", "FirstMet": "walk", "SweepFilledRows": "walk",
    "QueryCells": "walk", "QueryWideCells": "walk", "QueryCell": "walk", "Node": "walk", "RowFilled": "walk",
    "LayerFilled": "walk", "FilledRowBits": "walk", "WalkCells": "walk", "QueryRow": "walk",
    "QueryFilledCells": "walk", "QueryFilledRows": "walk", "WalkFilledRows": "walk", "GatherRow": "walk", "QueryAll": "walk",
    "QueryCellsByBits": "walk", "QueryRowByBits": "walk",
}


def split_top(text, separator="::"):
    """Splits at separators outside brackets."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c in "<({[":
            depth += 1
        elif c in ">)}]":
            depth -= 1
        elif depth == 0 and text.startswith(separator, i):
            parts.append(text[start:i])
            i += len(separator)
            start = i
            continue
        i += 1
    parts.append(text[start:])
    return parts


def strip_tail(text, open_c, close_c):
    """Drops a bracketed group at the end of text."""
    if not text.endswith(close_c):
        return text
    depth = 0
    for i in range(len(text) - 1, -1, -1):
        depth += text[i] == close_c
        depth -= text[i] == open_c
        if depth == 0:
            return text[:i]
    return text


def name_keys(full):
    """'Class::name' and 'name' of a demangled function name."""
    text = re.sub(r" \[clone [^\]]*\]", "", full).strip()
    text = re.sub(r"\s+const$", "", text)
    text = strip_tail(text, "(", ")")
    parts = [strip_tail(p, "<", ">").split(" ")[-1] for p in split_top(text)]
    keys = [parts[-1]]
    if len(parts) > 1:
        keys.insert(0, parts[-2] + "::" + parts[-1])
    return keys


def deciding(names):
    """The first of the names that the table knows, as (part, key), or None."""
    for name in names:
        for key in name_keys(name):
            if key in FUNCTIONS:
                return FUNCTIONS[key], key
    return None


class Dump:
    """One dump: the self cost of each instruction and the cost of each call made."""

    def __init__(self, path):
        self.trigger = None
        self.self_cost = defaultdict(lambda: [0] * len(EVENTS))  # (ob, fn, addr) -> costs
        self.calls = defaultdict(lambda: [0] * len(EVENTS))      # (ob, fn, addr, cob) -> inclusive costs
        self.total = [0] * len(EVENTS)
        self.events = EVENTS
        self._parse(path)

    def _parse(self, path):
        names = {"ob": {}, "fl": {}, "fn": {}}
        kind = {"ob": "ob", "cob": "ob", "fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl", "cfl": "fl",
                "fn": "fn", "cfn": "fn"}
        ob = fn = cob = None
        addr = 0
        call_next = False
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line:
                    continue
                c = line[0]
                if c.isdigit() or c in "+-*":
                    fields = line.split()
                    addr = self._position(fields[0], addr)
                    costs = [int(v) for v in fields[2:]]
                    if call_next:
                        key = (ob, fn, addr, cob or ob)
                        call_next, cob = False, None
                        target = self.calls[key]
                    else:
                        target = self.self_cost[(ob, fn, addr)]
                        for i, v in enumerate(costs):
                            self.total[i] += v
                    for i, v in enumerate(costs):
                        target[i] += v
                    continue
                key, _, value = line.partition("=")
                if key in kind:
                    m = re.match(r"\((\d+)\)(?: (.*))?$", value)
                    table = names[kind[key]]
                    if m:
                        if m.group(2) is not None:
                            table[m.group(1)] = m.group(2)
                        value = table.get(m.group(1), value)
                    if key == "ob":
                        ob = value
                    elif key == "fn":
                        fn = value
                    elif key == "cob":
                        cob = value
                elif key == "calls":
                    call_next = True
                elif re.match(r"desc: (D1|LL) cache: ", line):
                    CACHES[line[6:8]] = line.split(": ", 2)[2]
                elif line.startswith("desc: Trigger: Client Request: "):
                    self.trigger = line[len("desc: Trigger: Client Request: "):]
                elif line.startswith("events:"):
                    self.events = line.split()[1:]

    @staticmethod
    def _position(field, last):
        if field == "*":
            return last
        if field[0] in "+-":
            return last + int(field, 0)
        return int(field, 0)


def inline_chains(obj, offsets):
    """The inline chain (innermost first) of each offset in an object's code."""
    offsets = sorted(set(offsets))
    if not offsets:
        return {}
    out = subprocess.run(["addr2line", "-a", "-f", "-i", "-C", "-e", obj],
                         input="\n".join(hex(o) for o in offsets), capture_output=True, text=True, check=True).stdout
    chains, current, lines = {}, None, out.splitlines()
    i = 0
    while i < len(lines):
        if re.match(r"0x[0-9a-f]+$", lines[i]):
            current = int(lines[i], 16)
            chains[current] = []
            i += 1
            continue
        chains[current].append(lines[i])
        i += 2  # the function, then its file and line
    return chains


def place(chain, fn, outside):
    """The part and the deciding function of an instruction (or of a call out of the
    library) with this inline chain in function fn (with its callers, '-separated)."""
    contexts = fn.split("'")
    found = deciding(chain) or deciding(contexts[:1]) or deciding(contexts[1:])
    if not found:
        return "fixed", name_keys(contexts[0])[-1]
    part, key = found
    # Code in the engine run for a test is the test itself.
    return ("engine" if outside and part == "test" else part), key


def voxtrel_parts(dumps, library, image):
    """Per dump: Voxtrel's costs by part, and by part and deciding function; image is
    the library's file as it was counted."""
    offsets = []
    for d in dumps:
        offsets += [a for (ob, _, a) in d.self_cost if ob == library]
        offsets += [a for (ob, _, a, cob) in d.calls if ob == library and cob != library]
    chains = inline_chains(image, offsets)
    out = []
    for d in dumps:
        parts = defaultdict(lambda: [0] * len(EVENTS))
        functions = defaultdict(lambda: [0] * len(EVENTS))
        placed = [0] * len(EVENTS)

        def add(where, costs):
            for i, v in enumerate(costs):
                functions[where][i] += v
                parts[where[0]][i] += v
                placed[i] += v

        for (ob, fn, a), costs in d.self_cost.items():
            if ob == library:
                add(place(chains.get(a, []), fn, False), costs)
        for (ob, fn, a, cob), costs in d.calls.items():
            if ob == library and cob != library:
                add(place(chains.get(a, []), fn, True), costs)
        rest = [t - p for t, p in zip(d.total, placed)]
        if rest[0] < 0:
            print(f"count.py: {d.trigger}: Voxtrel's parts come to more than the whole", file=sys.stderr)
        add(("adapter", "outside the library"), rest)
        out.append((parts, functions))
    return out


def read_run(folder, copy):
    dumps = [Dump(p) for p in sorted(glob.glob(os.path.join(folder, "out.*")))]
    dumps = [d for d in dumps if d.trigger]
    objects = {ob for d in dumps for (ob, _, _) in d.self_cost}
    library = next((o for o in objects if os.path.basename(o).startswith("libVoxtrel.so")), None)
    parts = voxtrel_parts(dumps, library, copy or library) if library else [({}, {}) for _ in dumps]
    counters = {}
    results = os.path.join(folder, "results.json")
    if os.path.exists(results):
        with open(results) as f:
            for run in json.load(f)["benchmarks"]:
                scene, op, peer = run["name"].split("/")[:3]
                counters[(scene, op, peer)] = run
    rows, idle = {}, {}
    for d in dumps:
        when, name, queries = d.trigger.split(" ")
        if when == "idle":
            idle[name] = d.total
    for d, (p, functions) in zip(dumps, parts):
        when, name, queries = d.trigger.split(" ")
        if when == "idle":
            continue
        scene, op, peer = name.split("/")
        n = int(queries) * (2 if op == "move" else 1)  # a move round is two moves
        # The counting loop's own instructions and accesses between the requests, as an
        # empty query shows them, are no part of the query (its misses are the first
        # pass's only).
        loop = [v if e in ("Ir", "Dr", "Dw") else 0 for e, v in zip(EVENTS, idle.get(name, [0] * len(EVENTS)))]
        d.total = [t - i for t, i in zip(d.total, loop)]
        if "adapter" in p:
            p["adapter"] = [t - i for t, i in zip(p["adapter"], loop)]
            adapter = functions[("adapter", "outside the library")]
            functions[("adapter", "outside the library")] = [a - i for a, i in zip(adapter, loop)]
        per = lambda costs: {e: v / n for e, v in zip(EVENTS, costs)}
        entry = rows.setdefault((scene, op), {"peers": {}, "parts": {}, "work": {}, "label": ""})
        entry["peers"].setdefault(peer, {})[when] = per(d.total)
        if peer == "voxtrel":
            # A move's instructions have no query parts; its functions still tell.
            if op != "move":
                entry["parts"][when] = {k: per(v) for k, v in p.items()}
            entry.setdefault("functions", {})[when] = {f"{part} {key}": per(v) for (part, key), v in functions.items()}
        run = counters.get((scene, op, peer), {})
        if "candidates" in run:
            entry["work"][peer] = (run["candidates"], run["tests"])
        entry["label"] = entry["label"] or run.get("label", "")
    return rows


def misses(costs, level):
    return costs["D1mr"] + costs["D1mw"] if level == "D1" else costs["DLmr"] + costs["DLmw"]


def fmt(value, width, digits=0):
    return f"{'-':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


def print_table(rows):
    print("Instructions per query (a move: per remove and add, or update), counted by callgrind around each")
    print("query alone; Voxtrel's split by part; data cache misses per query, warm (the queries over and")
    print("over) and cold (the caches evicted before each query), of the simulated caches:")
    for level, text in sorted(CACHES.items()):
        print(f"  {level} {text}")
    for part in PARTS:
        print(f"  {part:<8}{PART_TEXT[part]}")
    head = f"{'scene':<19}{'op':<11}" + "".join(f"{SHORT[p]:>8}" for p in PEERS) + " |"
    head += "".join(f"{p[:6]:>7}" for p in PARTS) + " |" + f"{'vx cand/tests':>14}{'tree':>6}"
    head += f"{'best':>9}" + "".join(f"{h:>12}" for h in ("D1 warm", "D1 cold", "LL warm", "LL cold"))
    print()
    print(f"{'':<30}{'instructions per query':<40} | {'Voxtrel instructions by part':<70}|"
          f"{'':<29}{'misses per query, Voxtrel/best peer'}")
    print(head)
    print("-" * len(head))
    scene_order = []
    for scene, _ in rows:
        if scene not in scene_order:
            scene_order.append(scene)
    for scene in scene_order:
        for op in OPS:
            row = rows.get((scene, op))
            if not row:
                continue
            peers = row["peers"]
            line = f"{scene[:18]:<19}{op:<11}"
            line += "".join(fmt(peers[p]["warm"]["Ir"], 8) if p in peers and "warm" in peers[p] else f"{'-':>8}"
                            for p in PEERS)
            parts = row["parts"].get("warm")
            line += " |" + "".join(fmt(parts[p]["Ir"] if p in parts else 0, 7) if parts else f"{'-':>7}"
                                   for p in PARTS) + " |"
            vx = row["work"].get("voxtrel")
            trees = [row["work"][p][0] for p in ("bullet-dbvt", "boost-quadratic", "boost-rstar") if p in row["work"]]
            line += f"{f'{vx[0]:.2f}/{vx[1]:.2f}' if vx and op != 'move' else '-':>14}"
            line += fmt(min(trees) if trees and op != "move" else None, 6, 2)
            others = {p: v["warm"]["Ir"] for p, v in peers.items() if p != "voxtrel" and "warm" in v}
            best = min(others, key=others.get) if others else None
            line += f"{SHORT.get(best, '-'):>9}"
            for level in ("D1", "LL"):
                for when in ("warm", "cold"):
                    mine = misses(peers["voxtrel"][when], level) if when in peers.get("voxtrel", {}) else None
                    theirs = misses(peers[best][when], level) if best and when in peers[best] else None
                    line += f"{fmt(mine, 5, 1).strip() + '/' + fmt(theirs, 5, 1).strip():>12}"
            print(line)
    print("\ntree: the fewest candidates of the trees; best: the peer with the fewest instructions warm")


def print_functions(rows, pattern):
    """Voxtrel's instructions per query by deciding function, for the rows matching."""
    for (scene, op), row in rows.items():
        if not re.search(pattern, f"{scene}/{op}") or "functions" not in row:
            continue
        warm, cold = row["functions"].get("warm", {}), row["functions"].get("cold", {})
        print(f"\n{scene}/{op}: Voxtrel per query by part and deciding function: instructions warm, "
              f"first-level data misses cold")
        for name, costs in sorted(warm.items(), key=lambda item: -item[1]["Ir"]):
            missed = misses(cold[name], "D1") if name in cold else 0
            if costs["Ir"] >= 0.5 or missed >= 0.5:
                print(f"{costs['Ir']:>10.1f}{missed:>8.1f}  {name}")


def print_peers(rows):
    """Every peer alike: instructions, candidates and misses per query."""
    print("\nEvery peer per query: instructions warm, candidates, instructions per candidate, data misses "
          "first level warm/cold, last level warm/cold")
    head = f"{'scene':<19}{'op':<11}{'peer':<9}{'instr':>8}{'cand':>7}{'/cand':>8}{'D1 w/c':>14}{'LL w/c':>14}"
    print(head)
    print("-" * len(head))
    scenes = list(dict.fromkeys(scene for scene, _ in rows))
    for scene, op in ((s, o) for s in scenes for o in OPS if (s, o) in rows):
        row = rows[(scene, op)]
        for peer in PEERS[:-1]:
            costs = row["peers"].get(peer, {})
            if "warm" not in costs:
                continue
            work = row["work"].get(peer)
            cand = work[0] if work and op != "move" else None
            per = costs["warm"]["Ir"] / cand if cand else None
            line = f"{scene[:18]:<19}{op:<11}{SHORT[peer]:<9}{fmt(costs['warm']['Ir'], 8)}{fmt(cand, 7, 2)}{fmt(per, 8)}"
            for level in ("D1", "LL"):
                pair = [fmt(misses(costs[w], level), 1, 1).strip() if w in costs else "-" for w in ("warm", "cold")]
                line += f"{'/'.join(pair):>14}"
            print(line)


def main(args):
    folder = args[0]
    rows = {}
    copy = os.path.join(folder, "libVoxtrel.so")
    for run in sorted(glob.glob(os.path.join(folder, "*", ""))):
        rows.update(read_run(run, copy if os.path.exists(copy) else None))
    if "--json" in args:
        with open(args[args.index("--json") + 1], "w") as f:
            json.dump({f"{s}/{o}": r for (s, o), r in rows.items()}, f, indent=1)
    print_table(rows)
    if "--peers" in args:
        print_peers(rows)
    if "--functions" in args:
        print_functions(rows, args[args.index("--functions") + 1])


if __name__ == "__main__":
    main(sys.argv[1:])
