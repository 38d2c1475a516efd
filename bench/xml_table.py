"""Turns xml_bench's JSON into a table of ns per character and ratios."""
import json
import sys

DOCS = ["gateway", "attributes", "text"]
TEXTS = ["ascii", "latin", "cjk"]


def main(path):
    runs = json.load(open(path))["benchmarks"]
    ns = {}
    for r in runs:
        name, arg = r["name"].split("/")
        ns[(name, int(arg.split(":")[1]))] = r["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[r["time_unit"]] / r["chars"]
    print("UTF-8 decoding plus parsing, ns per character (trace included for Talvo)")
    peers = ["Talvo", "RapidXml", "PugiUtf8", "PugiWide", "Expat"]
    print(f"{'document':<12}" + "".join(f"{p:>11}" for p in peers) + f"{'/rapidxml':>11}{'/expat':>9}")
    for i, d in enumerate(DOCS):
        row = [ns.get((p, i), float("nan")) for p in peers]
        print(f"{d:<12}" + "".join(f"{v:>11.2f}" for v in row) + f"{row[0] / row[1]:>11.2f}{row[0] / row[4]:>9.2f}")
    print("\nUTF-8 <-> UTF-32, ns per character")
    for kind, peers in (("decode", ["DecodeTalvo", "DecodeMbstowcs", "DecodeIconv"]),
                        ("encode", ["EncodeTalvo", "EncodeWcstombs", "EncodeIconv"])):
        print(f"{kind:<12}" + "".join(f"{p:>16}" for p in peers) + f"{'/iconv':>9}")
        for i, t in enumerate(TEXTS):
            row = [ns.get((p, i), float("nan")) for p in peers]
            print(f"{t:<12}" + "".join(f"{v:>16.2f}" for v in row) + f"{row[0] / row[2]:>9.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
