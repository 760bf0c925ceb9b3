#!/usr/bin/env python3
"""Adds up the JUnit reports of every runner and prints "N passed, N failed"."""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

def count(path):
    passed = failed = skipped = 0
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        return 0, 1, 0
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.find("skipped") is not None or case.get("result") == "skipped" or case.get("status") == "notrun":
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped

def main():
    results = Path(sys.argv[1])
    total = [0, 0, 0]
    for report in sorted(results.glob("*.xml")):
        p, f, s = count(report)
        print(f"{report.stem}: {p} passed, {f} failed" + (f", {s} skipped" if s else ""))
        total = [total[0] + p, total[1] + f, total[2] + s]
    line = f"{total[0]} passed, {total[1]} failed"
    if total[2]:
        line += f", {total[2]} skipped"
    print(line)
    return 1 if total[1] or total[0] == 0 else 0

if __name__ == "__main__":
    sys.exit(main())
