#!/usr/bin/env python3
"""Reads bound_tune's output and prints, per bound, the search's modelled
processor time: tests * (median Fermat test time) + passes (median pass time
of the bound) + a held table's one-time build shared by the two searches of a
key. Columns: mean cost over the pools (the expected time of a search), and
the median over pools of the paired ratio to the first bound given.

    bound_tune ... > out.txt; bench/bound_tune.py out.txt
"""
import statistics
import sys


def main(path):
    tables = {}
    pools = []
    for line in open(path):
        words = line.split()
        if words[:1] == ["table"]:
            tables[int(words[1])] = float(words[3])
        elif words[:1] == ["pool"]:
            head, *parts = line.split("|")
            h = head.split()
            pool = {"fermat": float(h[7]), "prime": float(h[9]), "bounds": {}}
            for part in parts:
                w = part.split()
                pool["bounds"][int(w[0])] = (int(w[2]), float(w[4]))
            pools.append(pool)
    if not pools:
        sys.exit("no pools")
    fermat = statistics.median(p["fermat"] for p in pools)
    bounds = list(pools[0]["bounds"])
    pass_ms = {b: statistics.median(p["bounds"][b][1] for p in pools) for b in bounds}

    def cost(pool, b):
        tests = pool["bounds"][b][0]
        return tests * fermat + pass_ms[b] + tables.get(b, 0.0) / 2

    ref = bounds[0]
    print(f"{len(pools)} pools, Fermat test {fermat:.3f} ms, probable-prime test "
          f"{statistics.median(p['prime'] for p in pools):.3f} ms")
    print(f"{'bound':>12} {'tests':>8} {'pass ms':>9} {'table ms':>9} {'mean ms':>9} {'ratio':>7}")
    for b in bounds:
        mean_tests = statistics.mean(p["bounds"][b][0] for p in pools)
        mean_cost = statistics.mean(cost(p, b) for p in pools)
        ratio = statistics.median(cost(p, b) / cost(p, ref) for p in pools)
        label = "none" if b == 0 else f"2^{b.bit_length() - 1}" if b & (b - 1) == 0 else str(b)
        print(f"{label:>12} {mean_tests:8.1f} {pass_ms[b]:9.2f} {tables.get(b, 0.0):9.2f} "
              f"{mean_cost:9.1f} {ratio:7.3f}")


if __name__ == "__main__":
    main(sys.argv[1])
