#!/usr/bin/env python3
"""The plan of a morvik-mpi run (docs/MPI.md) from the constants measured
on this machine: bench/mpi_top_step (GMP's products and the top's down
step), bench/mpi_audit_bench.sh (a rank's own share, K = 1 and 16).

    bench/mpi_plan.py [--check]

Prints the plan's table for 10 M, 100 M and 1 000 M moduli of 2048 bits;
--check prints the model beside the measured 1 M x 1024 runs.
"""
import math
import sys

# A product of two x-bit numbers, GMP on one core: M(x) = M0 (x / 1e8)
# ln x / ln 1e8 seconds (bench/mpi_top_step, up column, 1.28e8 .. 5.12e8 bits).
M0 = 0.575
# A node's down step (its parent's Y reduced modulo it, times its sibling,
# modulo it) in products of its own size (bench/mpi_top_step, down / up).
DOWN_PRODUCTS = 5.4
# The down step of the root's children, whose parent's Y (the known primes)
# is small: a product and a division with a small quotient.
TOP_DOWN_PRODUCTS = 0.5
# A rank's share of x bits: its tree, descent, per-key checks and reading,
# c x ln^2 x CPU-seconds (morvik-mpi K = 1, 1 M x 1024 bits: 234 CPU-s).
SHARE_C = 5.31e-10
# Memory: a share's tree on one thread, in multiples of its moduli's bytes
# (K = 1: 1259 MiB for 128 MB), and the program with MPI (MiB).
TREE_MEMORY = 9.8
BASE_MIB = 60
# The largest top job holds about six times its node's size.
JOB_MEMORY = 6.0


def product(x):
    return M0 * (x / 1e8) * math.log(x) / math.log(1e8)


def share(x):
    return SHARE_C * x * math.log(x) ** 2


def top(total, ranks):
    """(wall, cpu) seconds of the levels above the ranks: each level waits
    on the one before it; the work of a level is spread over its nodes."""
    levels = max(0, round(math.log2(ranks)))
    wall = cpu = 0.0
    for d in range(1, levels + 1):
        node = total / 2 ** d
        up = product(node / 2) if d < levels else 0.0
        down = (TOP_DOWN_PRODUCTS if d == 1 else DOWN_PRODUCTS) * product(node)
        wall += up + down
        cpu += 2 ** d * (up + down)
    return wall, cpu


def plan(count, bits, ranks):
    total = count * bits
    x = total / ranks
    top_wall, top_cpu = top(total, ranks)
    largest = total / 4 if ranks >= 4 else total / 2
    memory = TREE_MEMORY * x / 8 / 2 ** 20 + BASE_MIB
    job = JOB_MEMORY * largest / 8 / 2 ** 20 if ranks >= 4 else 0
    return share(x), top_wall, top_cpu, memory, job


def hours(s):
    return f"{s / 3600:.1f} h" if s >= 3600 else f"{s / 60:.0f} min"


def table():
    print("| N | K | share per rank | rank's own part | top levels (wall) | run (wall) | CPU in all |"
          " memory per rank | largest top job |")
    print("|---|---|---|---|---|---|---|---|---|")
    for count, ranks in ((10e6, 64), (10e6, 256), (100e6, 256), (100e6, 1024), (1000e6, 1024)):
        own, top_wall, top_cpu, memory, job = plan(count, 2048, ranks)
        print(f"| {count / 1e6:.0f} M | {ranks} | {count * 2048 / ranks / 8 / 1e6:.0f} MB | {hours(own)} |"
              f" {hours(top_wall)} | {hours(own + top_wall)} | {(own * ranks + top_cpu) / 3600:.0f} CPU-h |"
              f" {memory / 1024:.1f} GiB | {job / 1024:.0f} GiB |")


def check():
    total = 1e6 * 1024
    for ranks in (1, 16):
        own, top_wall, top_cpu, memory, job = plan(1e6, 1024, ranks)
        print(f"K = {ranks}: rank's own part {own:.1f} s, top {top_cpu:.1f} CPU-s (wall {top_wall:.1f} s),"
              f" all {own * ranks + top_cpu:.1f} CPU-s, busiest about {own + top_cpu / max(1, ranks):.1f} s")
    del total


if __name__ == "__main__":
    check() if "--check" in sys.argv else table()
