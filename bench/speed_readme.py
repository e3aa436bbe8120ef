#!/usr/bin/env python3
"""Writes the speed page's tables from the benchmarks' figures: each table
goes between its pair of markers in docs/SPEED.md, "<!-- speed:NAME begin -->"
and "<!-- speed:NAME end -->", replacing what was there.

    bench/speed_readme.py [--page docs/SPEED.md] [--startup docs/startup-bench.tsv]
        [--process docs/keygen-process.tsv] [--limit docs/keygen-limit.tsv]

startup: bench/startup_bench.sh's DATA (run with BASELINE, the build before);
process: bench/keygen_bench.sh's PROCESS_DATA (MODE=process, with BASELINE
and LIMIT); limit: bench/keygen_limit's -o (with -p). A table whose file is
missing is left as it is.
"""
import argparse
import csv
import os
import re
import sys


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def ms(value, digits=1):
    if value in (None, "", "-"):
        return "–"
    v = float(value)
    return f"{v / 1000:.2f} s" if v >= 10000 else f"{v:.{digits}f} ms"


def num(value, digits=3):
    return "–" if value in (None, "", "-") else f"{float(value):.{digits}f}"


def startup_table(path):
    figures = {r["name"]: r for r in rows(path)}
    shown = [("plain program", "plain"), ("plain program, no nss_wrapper", "plain, no wrapper"),
             ("`morvik -x`", "-x"), ("`-p` (new passphrase rated)", "-p"), ("`-p`, empty passphrase", "-p, empty"),
             ("`-c`", "-c"), ("`-e pub`", "-e pub"), ("`-l`", "-l")]
    lines = ["| run | before | now | now/before | processor, now | page faults, now |",
             "|---|---:|---:|---:|---:|---:|"]
    for title, name in shown:
        now = figures.get(name)
        if now is None:
            continue
        before = figures.get(name + " (base)")
        lines.append(f"| {title} | {ms(before['wall_ms'], 2) if before else '–'} | {ms(now['wall_ms'], 2)} | "
                     f"{num(now['ratio_base'])} | {ms(now['cpu_ms'], 2)} | {float(now['minflt']):.0f} |")
    x = figures.get("-x")
    if x and x["minus_plain_ms"] != "-":
        lines.append("")
        lines.append(f"`morvik -x` takes {float(x['minus_plain_ms']):.2f} ms more than the plain program.")
    return lines


def process_table(path):
    lines = ["| key bits | runs | morvik, median | mean | before | `openssl genrsa` | morvik/openssl | "
             "morvik/before | least work, median | morvik/least |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows(path):
        runs = r["runs"] if r["openssl_runs"] == r["runs"] else f"{r['runs']} ({r['openssl_runs']} openssl)"
        lines.append(f"| {r['bits']} | {runs} | {ms(r['wall_morvik'])} | {ms(r['wall_morvik_mean'])} | "
                     f"{ms(r['wall_base'])} | {ms(r['wall_openssl'])} | {num(r['ratio_openssl'])} | "
                     f"{num(r['ratio_base'])} | {ms(r['limit_median_ms'])} | {num(r['ratio_limit'], 2)} |")
    return lines


def limit_table(path):
    lines = ["| key bits | threads | Fermat tests per prime | one test | least work, mean | median | one thread, "
             "mean | sieve | filter pass | held table | probable-prime tests | self-test |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows(path):
        lines.append(f"| {r['bits']} | {r['threads']} | {float(r['tests_p']):.1f} | {ms(r['fermat_ms_p'], 3)} | "
                     f"{ms(r['limit_mean_ms'])} | {ms(r['limit_median_ms'])} | {ms(r['limit_one_ms'])} | "
                     f"{ms(r['sieve_ms'], 2)} | {ms(r['pass_ms'], 2)} | {ms(r['table_ms'], 2)} | "
                     f"{ms(r['prime_test_ms'], 2)} | {ms(r['self_test_ms'], 2)} |")
    return lines


def replace(text, name, lines):
    pattern = re.compile(rf"(<!-- speed:{name} begin -->\n).*?(<!-- speed:{name} end -->)", re.S)
    if not pattern.search(text):
        sys.exit(f"the page has no markers for {name}")
    return pattern.sub(lambda m: m.group(1) + "\n".join(lines) + "\n" + m.group(2), text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", default="docs/SPEED.md")
    parser.add_argument("--startup", default="docs/startup-bench.tsv")
    parser.add_argument("--process", default="docs/keygen-process.tsv")
    parser.add_argument("--limit", default="docs/keygen-limit.tsv")
    args = parser.parse_args()
    with open(args.page) as f:
        text = f.read()
    for name, path, table in (("startup", args.startup, startup_table), ("process", args.process, process_table),
                              ("limit", args.limit, limit_table)):
        if os.path.exists(path):
            text = replace(text, name, table(path))
            print(f"{name}: from {path}")
        else:
            print(f"{name}: {path} missing, left as it is")
    with open(args.page, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
