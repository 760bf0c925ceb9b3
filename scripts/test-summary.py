#!/usr/bin/env python3
"""Adds up the JUnit reports of every runner and prints "N passed, N failed".

usage: test-summary.py RESULTS [--ctest CTEST_JUNIT] [--runners FILE]

RESULTS holds one report per runner, NAME.xml. CTest's own JUnit report names every runner it
started (a test case each, named as its report) with how it ended; FILE lists the other runners,
"NAME STATUS" a line, with their exit status. A runner that ended without its report (a crash, a
time-out) counts as one failed test under its name, and so does one that failed after a report
without failures (a sanitizer's report at exit, say): the closing line never reads as success
when a runner did not succeed.
"""
import argparse
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def count(path, failures=None):
    """(passed, failed, skipped) of one report; the failed cases go into failures with the first
    lines of their message, so the end of a long log still names them."""
    passed = failed = skipped = 0
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        return 0, 1, 0
    for case in root.iter("testcase"):
        bad = case.find("failure")
        if bad is None:
            bad = case.find("error")
        if bad is not None:
            failed += 1
            if failures is not None:
                name = ".".join(x for x in (case.get("classname"), case.get("name")) if x)
                text = (bad.get("message") or bad.text or "").strip().splitlines()[:6]
                failures.append((path.stem, name, text))
        elif case.find("skipped") is not None or case.get("result") == "skipped" or case.get("status") == "notrun":
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def ctest_runners(path):
    """(name, None when it succeeded, else how it ended) for each runner in CTest's report."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return [("ctest", "wrote no report of its runners")]
    out = []
    for case in root.iter("testcase"):
        status = case.get("status")
        if status == "disabled":
            continue
        how = {"run": None, "notrun": "did not start"}.get(status, "failed, crashed or timed out")
        out.append((case.get("name"), how))
    return out


def listed_runners(path):
    out = []
    for line in Path(path).read_text().splitlines():
        name, _, status = line.strip().partition(" ")
        if name:
            out.append((name, None if status.strip() == "0" else f"exited with status {status.strip()}"))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("--ctest")
    parser.add_argument("--runners")
    args = parser.parse_args()
    results = Path(args.results)

    expected = []
    if args.ctest:
        expected += ctest_runners(args.ctest)
    if args.runners and Path(args.runners).exists():
        expected += listed_runners(args.runners)
    ended = {}
    for name, how in expected:
        if name in ended and ended[name]:
            continue
        ended[name] = how

    lines = {}
    total = [0, 0, 0]
    failures = []
    for report in sorted(results.glob("*.xml")):
        p, f, s = count(report, failures)
        note = ""
        if ended.get(report.stem) and f == 0:
            f, note = f + 1, f" (+1: the runner {ended[report.stem]} after a report without failures)"
        lines[report.stem] = f"{report.stem}: {p} passed, {f} failed" + (f", {s} skipped" if s else "") + note
        total = [total[0] + p, total[1] + f, total[2] + s]
    for name, how in ended.items():
        if name in lines:
            continue
        how = how or "exited with status 0"
        lines[name] = f"{name}: 0 passed, 1 failed (no report: the runner {how})"
        total[1] += 1
    for runner, name, text in failures[:40]:
        print(f"FAILED {runner}: {name}")
        for t in text:
            print(f"    {t[:300]}")
    for name in sorted(lines):
        print(lines[name])

    line = f"{total[0]} passed, {total[1]} failed"
    if total[2]:
        line += f", {total[2]} skipped"
    print(line)
    return 1 if total[1] or total[0] == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
