#!/usr/bin/env python3
"""Whole-process comparison of `corvalen-cli import` with openpyxl reading the same workbook.

Generates a 100,000-row, 8-column payroll workbook, then times, each as a process of its own,
`corvalen-cli import --kind payroll --profile ...` of it and openpyxl in read-only mode iterating
the same rows; prints both times (best of three) and their ratio. Prints a skip line and exits 0
when openpyxl is not installed.

Usage: bench/openpyxl_compare.py [path/to/corvalen-cli] [rows]
"""

import datetime
import json
import os
import subprocess
import sys
import tempfile
import time

# Data rows: with the heading row, exactly the importers' 100,000-row limit.
ROWS = 99_999
HEADINGS = ["Employee ID", "Record", "Contract", "Work Date", "Hours", "Labor Cost", "Department",
            "Rate"]
PROFILE = {
    "columns": {"entity_key": "Employee ID", "record_id": "Record", "contract_id": "Contract",
                "date": "Work Date", "hours": "Hours", "labor_cost": "Labor Cost"},
    "source_system": "ADP-Payroll",
    "header_row": 1,
    "sheet": "Payroll",
    "date_format": "%Y-%m-%d",
}
# openpyxl in read-only mode, iterating every row's values: what a script reading the workbook does.
READER = """
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
cells = 0
for row in book["Payroll"].iter_rows(values_only=True):
    cells += len(row)
book.close()
print(cells)
"""


def generate(path, rows):
    import openpyxl
    from openpyxl.styles import NamedStyle

    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Payroll")
    sheet.append(HEADINGS)
    start = datetime.datetime(2026, 8, 1)
    for i in range(rows):
        day = start + datetime.timedelta(days=i % 31)
        hours = 4 + (i % 17) / 4
        rate = 30 + (i % 23)
        sheet.append([f"E{1000 + i % 5000}", f"P-{i + 1}", "W912QR-26-C-0042", day, hours,
                      round(hours * rate, 2), f"Dept {i % 12}", rate])
    book.save(path)


def best_of(count, command):
    best = None
    for _ in range(count):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"failed ({done.returncode}): {' '.join(command)}\n{done.stderr.decode()}")
        best = seconds if best is None else min(best, seconds)
    return best


def main():
    try:
        import openpyxl
    except ImportError:
        print("skip: openpyxl is not installed (pip install openpyxl to run this comparison)")
        return 0
    here = os.path.dirname(os.path.abspath(__file__))
    cli = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "corvalen-cli")
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else ROWS
    if not os.access(cli, os.X_OK):
        sys.exit(f"corvalen-cli not found: {cli}")
    with tempfile.TemporaryDirectory(prefix="corvalen-openpyxl-") as folder:
        workbook = os.path.join(folder, "payroll.xlsx")
        profile = os.path.join(folder, "profile.json")
        generate(workbook, rows)
        with open(profile, "w") as out:
            json.dump(PROFILE, out)
        print(f"workbook: {rows + 1} rows (heading included) x {len(HEADINGS)} columns, "
              f"{os.path.getsize(workbook)} bytes; openpyxl {openpyxl.__version__}")
        ours = best_of(3, [cli, "import", "--kind", "payroll", "--profile", profile, workbook])
        theirs = best_of(3, [sys.executable, "-c", READER, workbook])
        print(f"corvalen-cli import       {ours:8.3f} s")
        print(f"openpyxl read-only rows   {theirs:8.3f} s")
        print(f"openpyxl / corvalen-cli   {theirs / ours:8.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
