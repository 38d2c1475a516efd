"""One table of Talvo against its peers, from the runs of bench/run_talvo.sh.

    python3 bench/talvo_table.py TALVO_JSON XML_JSON TICKER_TEXT

TALVO_JSON and XML_JSON are Google Benchmark's JSON output (medians of repetitions are
used when present); TICKER_TEXT is what ticker_bench prints. Each row gives Talvo's
figure, the peer's, and Talvo / peer: below 1 Talvo is faster (or, for the ticker, later
by less).
"""
import json
import sys

DOCS = ["gateway", "attributes", "text"]
TEXTS = ["ASCII", "Latin", "CJK"]
UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(path):
    """Benchmark name -> (nanoseconds, counters), the median aggregate if there is one."""
    runs = json.load(open(path))["benchmarks"]
    have_medians = any(r.get("aggregate_name") == "median" for r in runs)
    out = {}
    for r in runs:
        if have_medians and r.get("aggregate_name") != "median":
            continue
        name = r.get("run_name", r["name"])
        out[name] = (r["real_time"] * UNIT[r["time_unit"]], r)
    return out


def string_rows(talvo):
    rows = [("scratch", "32-byte result, %s" % ("1 thread" if t == "threads:1" else "4 threads"),
             talvo["ScratchString/" + t][0], "ns", "malloc + free", talvo["HeapString/" + t][0])
            for t in ("threads:1", "threads:4") if "ScratchString/" + t in talvo and "HeapString/" + t in talvo]
    for name in ("strlen", "strcmp", "strncmp", "strchr", "strstr"):
        for size, what in (("short", "14 bytes"), ("1k", "1 KiB")):
            ours, theirs = "Measure/%s_%s_talvo" % (name, size), "Measure/%s_%s_libc" % (name, size)
            if ours in talvo and theirs in talvo:
                rows.append(("strings", "%s, %s" % (name, what), talvo[ours][0], "ns", "glibc " + name, talvo[theirs][0]))
    return rows


def per_char(xml, name):
    time, run = xml[name]
    return time / run["chars"]


def xml_rows(xml):
    rows = []
    peers = [("RapidXml", "rapidxml, wchar_t"), ("PugiWide", "pugixml, wchar_t"), ("PugiUtf8", "pugixml, UTF-8"),
             ("Expat", "expat")]
    for i, doc in enumerate(DOCS):
        ours = "Talvo/document:%d" % i
        if ours not in xml:
            continue
        for key, label in peers:
            theirs = "%s/document:%d" % (key, i)
            if theirs in xml:
                rows.append(("xml", "decode + parse, %s" % doc, per_char(xml, ours), "ns/char", label,
                             per_char(xml, theirs)))
    for kind, peers in (("Decode", [("Iconv", "iconv"), ("Mbstowcs", "mbstowcs")]),
                        ("Encode", [("Iconv", "iconv"), ("Wcstombs", "wcstombs")])):
        for i, text in enumerate(TEXTS):
            ours = "%sTalvo/text:%d" % (kind, i)
            for key, label in peers:
                theirs = "%s%s/text:%d" % (kind, key, i)
                if ours in xml and theirs in xml:
                    what = "UTF-8 -> UTF-32" if kind == "Decode" else "UTF-32 -> UTF-8"
                    rows.append(("utf-8", "%s, %s" % (what, text), per_char(xml, ours), "ns/char", label,
                                 per_char(xml, theirs)))
    return rows


def ticker_rows(path):
    """p99 lateness and CPU per frame of the ticker against clock_nanosleep."""
    table = {}
    for line in open(path):
        cols = line.split()
        if len(cols) == 9 and cols[0] in ("idle", "busy"):
            table[(cols[0], cols[1], cols[2])] = (float(cols[5]), float(cols[7]))
    rows = []
    order = lambda item: (item[0][0] != "idle", int(item[0][1]))
    for (load, rate, waiter), (p99, cpu) in sorted(table.items(), key=order):
        peer = table.get((load, rate, "clock_nanosleep"))
        if waiter != "ticker" or not peer:
            continue
        rows.append(("ticker", "%s Hz %s, p99 lateness" % (rate, load), p99, "us", "clock_nanosleep", peer[0]))
        rows.append(("ticker", "%s Hz %s, CPU per frame" % (rate, load), cpu, "us", "clock_nanosleep", peer[1]))
    return rows


def main(talvo_json, xml_json, ticker_text):
    rows = string_rows(medians(talvo_json)) + xml_rows(medians(xml_json)) + ticker_rows(ticker_text)
    print("Talvo against its peers (ratio = Talvo / peer: below 1 Talvo is faster)\n")
    print(f"{'area':<9}{'case':<34}{'Talvo':>10} {'unit':<8}{'peer':<20}{'peer':>10}{'ratio':>8}")
    for area, case, ours, unit, peer, theirs in rows:
        ratio = ours / theirs if theirs else float("nan")
        print(f"{area:<9}{case:<34}{ours:>10.2f} {unit:<8}{peer:<20}{theirs:>10.2f}{ratio:>8.2f}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
