#!/usr/bin/env python3
"""Counts the tests of CTest's JUnit reports (ctest --output-junit FILE).

    count-junit.py FILE...

Prints "PASSED FAILED SKIPPED" on the first line, then the name of each
failed test on a line of its own. A test CTest skipped on purpose (its
SKIP_RETURN_CODE or SKIP_REGULAR_EXPRESSION, or DISABLED) is skipped; one that
could not run (no executable, a failed fixture, a missing required file)
failed. A file that is not a readable report counts as one failure under its
own name, so a run that broke off is never counted as clean.
"""
import sys
import xml.etree.ElementTree as ET


def count(path, totals, failures):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        totals[1] += 1
        failures.append(f"{path} ({e})")
        return
    for case in root.iter("testcase"):
        status = case.get("status", "")
        name = case.get("name", "?")
        skipped = case.find("skipped")
        if status == "run" and case.find("failure") is None:
            totals[0] += 1
        elif status == "disabled" or (
            status == "notrun" and skipped is not None and skipped.get("message", "").startswith("SKIP_")
        ):
            totals[2] += 1
        else:
            totals[1] += 1
            failures.append(name)


def main(paths):
    totals = [0, 0, 0]
    failures = []
    for path in paths:
        count(path, totals, failures)
    print(*totals)
    for name in failures:
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
