#!/usr/bin/env python3
"""Tests of the closing line (test-summary.py). Writes a JUnit report to the path in GTEST_OUTPUT
("xml:PATH"), as the C++ runners do, so that the closing line counts these too."""
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

SCRIPT = Path(__file__).with_name("test-summary.py")


def gtest_report(passed=0, failed=0):
    cases = "".join(f'<testcase name="p{i}" status="run" result="completed"/>' for i in range(passed))
    cases += "".join(f'<testcase name="f{i}"><failure message="x"/></testcase>' for i in range(failed))
    return f'<?xml version="1.0"?><testsuites><testsuite name="s">{cases}</testsuite></testsuites>'


def ctest_report(**runners):
    cases = "".join(
        f'<testcase name="{name}" status="{status}">' + ('<failure message=""/>' if status == "fail" else "") + "</testcase>"
        for name, status in runners.items()
    )
    return f'<?xml version="1.0"?><testsuite name="(empty)">{cases}</testsuite>'


class ClosingLine(unittest.TestCase):
    def summary(self, reports, ctest=None, runners=None):
        with tempfile.TemporaryDirectory() as tmp:
            results = Path(tmp, "results")
            results.mkdir()
            for name, text in reports.items():
                Path(results, name + ".xml").write_text(text)
            args = [sys.executable, str(SCRIPT), str(results)]
            if ctest is not None:
                Path(tmp, "ctest.xml").write_text(ctest)
                args += ["--ctest", str(Path(tmp, "ctest.xml"))]
            if runners is not None:
                Path(tmp, "runners.txt").write_text(runners)
                args += ["--runners", str(Path(tmp, "runners.txt"))]
            done = subprocess.run(args, capture_output=True, text=True)
            lines = done.stdout.strip().splitlines()
            return done.returncode, lines[-1], lines[:-1]

    def test_counts_and_exit_status(self):
        cases = [
            # reports, ctest, runners, closing line, exit status
            ({"a": gtest_report(3), "b": gtest_report(2)}, ctest_report(a="run", b="run"), None, "5 passed, 0 failed", 0),
            ({"a": gtest_report(3, 1)}, ctest_report(a="fail"), None, "3 passed, 1 failed", 1),
            ({}, None, None, "0 passed, 0 failed", 1),
            ({"a": "<not xml"}, None, None, "0 passed, 1 failed", 1),
        ]
        for reports, ctest, runners, line, code in cases:
            with self.subTest(line=line):
                got_code, got_line, _ = self.summary(reports, ctest, runners)
                self.assertEqual(got_line, line)
                self.assertEqual(got_code, code)

    def test_a_runner_without_its_report_fails_under_its_name(self):
        # The crashed runner wrote nothing; the others passed.
        code, line, lines = self.summary(
            {"a": gtest_report(450), "b": gtest_report(2)},
            ctest_report(a="run", b="run", crashed="fail", missing="notrun"),
            "frontend 0\ne2e 1\n",
        )
        self.assertEqual(line, "452 passed, 4 failed")
        self.assertEqual(code, 1)
        self.assertIn("crashed: 0 passed, 1 failed (no report: the runner failed, crashed or timed out)", lines)
        self.assertIn("missing: 0 passed, 1 failed (no report: the runner did not start)", lines)
        self.assertIn("e2e: 0 passed, 1 failed (no report: the runner exited with status 1)", lines)
        self.assertIn("frontend: 0 passed, 1 failed (no report: the runner exited with status 0)", lines)

    def test_a_runner_that_fails_after_a_clean_report_counts_once(self):
        # A sanitizer's report at exit: every test passed, the runner did not.
        code, line, lines = self.summary(
            {"a": gtest_report(5), "tsan-b": gtest_report(4), "c": gtest_report(1, 2)},
            ctest_report(a="fail", c="fail"),
            "tsan-b 66\n",
        )
        self.assertEqual(line, "10 passed, 4 failed")
        self.assertEqual(code, 1)
        self.assertIn("tsan-b: 4 passed, 1 failed (+1: the runner exited with status 66 after a report without failures)",
                      lines)
        self.assertIn("c: 1 passed, 2 failed", lines)

    def test_no_ctest_report_is_a_failure(self):
        code, line, lines = self.summary({"a": gtest_report(1)}, "", None)
        self.assertEqual(line, "1 passed, 1 failed")
        self.assertIn("ctest: 0 passed, 1 failed (no report: the runner wrote no report of its runners)", lines)


def write_junit(result, path, seconds):
    suite = ET.Element("testsuite", name="ClosingLine", tests=str(result.testsRun),
                       failures=str(len(result.failures) + len(result.errors)), time=f"{seconds:.3f}")
    failed = {test.id(): text for test, text in result.failures + result.errors}
    for test_id in result.ran:
        case = ET.SubElement(suite, "testcase", classname="ClosingLine", name=test_id.rsplit(".", 1)[-1])
        if test_id in failed:
            ET.SubElement(case, "failure", message="failed").text = failed[test_id]
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    ET.ElementTree(suite).write(path, encoding="utf-8", xml_declaration=True)


class Recording(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.ran = []

    def startTest(self, test):
        super().startTest(test)
        self.ran.append(test.id())


if __name__ == "__main__":
    import time

    start = time.monotonic()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(ClosingLine)
    result = unittest.TextTestRunner(resultclass=Recording, verbosity=2).run(suite)
    output = os.environ.get("GTEST_OUTPUT", "")
    if output.startswith("xml:"):
        write_junit(result, output[4:], time.monotonic() - start)
    sys.exit(0 if result.wasSuccessful() else 1)
