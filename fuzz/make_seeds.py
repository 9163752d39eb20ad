#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets into OUT/<target>/, made with corvalen-cli from the
practice and self-check samples, so that fuzzing starts from real documents. Each sample is also
cut to its first few source rows (written as CSV): the small documents of those runs keep every
part of the real ones but cost a fraction of the time per input.

usage: make_seeds.py CORVALEN_CLI OUT
"""
import csv
import datetime
import hashlib
import io
import json
import pathlib
import subprocess
import sys
import tempfile
import zipfile

SEP = b"\n--\n"
SMALL_ROWS = {"payroll": 3, "subcontractors": 2}


def small_scenario(cli: str, scenario: pathlib.Path, folder: pathlib.Path) -> pathlib.Path:
    """The scenario with only the first rows of each source, as CSV files, in `folder`."""
    folder.mkdir(parents=True, exist_ok=True)
    contract = json.loads((scenario / "contract.json").read_text())
    for kind, rows in SMALL_ROWS.items():
        profile = contract["import_profiles"][kind]
        imported = json.loads(subprocess.run(
            [cli, "import", "--kind", kind, "--contract", str(scenario / "contract.json"),
             str(scenario / (kind + ".xlsx"))], check=True, capture_output=True).stdout)[:rows]
        header = list(imported[0]["raw"])
        text = io.StringIO()
        writer = csv.writer(text, delimiter=profile.get("delimiter", ","), lineterminator="\n")
        for _ in range(profile.get("header_row", 1) - 1):
            writer.writerow(["preamble"])
        writer.writerow(header)
        for row in imported:
            cells = []
            for name in header:
                value = row["raw"].get(name, "")
                if isinstance(value, str) and len(value) == 10 and value[4] == "-" and value[7] == "-":
                    value = datetime.date.fromisoformat(value).strftime(profile["date_format"])
                cells.append(value)
            writer.writerow(cells)
        (folder / (kind + ".csv")).write_text(text.getvalue())
    (folder / "contract.json").write_text(json.dumps(contract, indent=2))
    return folder


def main() -> None:
    cli, out = sys.argv[1], pathlib.Path(sys.argv[2])
    root = pathlib.Path(__file__).resolve().parent.parent
    scenarios = [root / "samples" / "practice"] + sorted((root / "samples" / "acceptance").glob("*/"))
    scenarios = [s for s in scenarios if (s / "contract.json").exists()]
    staffing = [root / "samples" / "practice" / "staffing.json",
                root / "samples" / "acceptance" / "treasury" / "staffing.json"]

    def seed(target: str, name: str, data: bytes) -> None:
        folder = out / target
        folder.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)

    def cli_run(*args: str) -> bytes:
        return subprocess.run([cli, *args], check=True, capture_output=True).stdout

    with tempfile.TemporaryDirectory() as tmp_text:
        tmp = pathlib.Path(tmp_text)
        for s in staffing:
            seed("fuzz_json", "staffing-" + s.parent.name + ".json", s.read_bytes())
        runs = [(s.name, s, "xlsx") for s in scenarios]
        for s in scenarios:
            try:
                runs.append(("small-" + s.name, small_scenario(cli, s, tmp / ("small-" + s.name)), "csv"))
            except (subprocess.CalledProcessError, KeyError, IndexError, ValueError):
                pass  # a sample whose first rows do not import alone gives no small seeds
        for n, (name, scenario, form) in enumerate(runs):
            contract = (scenario / "contract.json").read_bytes()
            if form == "xlsx":
                seed("fuzz_json", "contract-" + name + ".json", contract)
                seed("fuzz_validate_config", name + ".json", contract)
                for workbook in ("payroll.xlsx", "subcontractors.xlsx"):
                    seed("fuzz_xlsx", name + "-" + workbook, (scenario / workbook).read_bytes())
            package = tmp / ("package-" + str(n))
            try:
                printed = json.loads(cli_run("run", "--db", str(tmp / "archive.sqlite"), "--contract",
                                             str(scenario / "contract.json"), "--payroll",
                                             str(scenario / ("payroll." + form)), "--subcontractors",
                                             str(scenario / ("subcontractors." + form)), "--output",
                                             str(package)))
            except subprocess.CalledProcessError:
                if form == "xlsx":
                    raise
                continue
            run_id = printed["compliance_summary"]["run_id"]
            seed("fuzz_build_package", name + ".json",
                 cli_run("snapshot", "--db", str(tmp / "archive.sqlite"), run_id))
            files = [(package / f).read_bytes()
                     for f in ("monthly_report.json", "exceptions.json", "compliance_summary.json")]
            seed("fuzz_verify_package", name, SEP.join(files))
            seed("fuzz_json", "report-" + name + ".json", files[0])
            for s in staffing:
                seed("fuzz_prepare", name + "-" + s.parent.name, files[0] + SEP + s.read_bytes())
                review = tmp / ("review-" + str(n) + "-" + s.parent.name)
                done = subprocess.run([cli, "occ", "export", "--package", str(package), str(s), str(review)],
                                      capture_output=True)
                if done.returncode != 0:
                    continue
                parts = [(review / f).read_bytes() for f in
                         ("source_monthly_report.json", "source_staffing.json", "treasury_preparation.json")]
                seed("fuzz_verify_preparation", name + "-" + s.parent.name, b"\x00" + SEP.join(parts))
                seed("fuzz_verify_preparation", name + "-" + s.parent.name + "-replay",
                     b"\x01" + SEP.join(parts))
        seed("fuzz_csv", "payroll.csv",
             b"id,contract,date,who,h,cost\nR1,C-1,2026-08-03,E1,7.5,150.00\n"
             b"R2,C-1,\"2026-08-04\",\"E, 2\",8,\"1,200.00\"\n")
        backup_seeds(cli, runs[-1][1], tmp, seed)


def backup_seeds(cli: str, scenario: pathlib.Path, tmp: pathlib.Path, seed) -> None:
    """A plain backup archive of a workspace holding one run, and the same workspace sealed."""
    workspace = tmp / "workspace"
    form = "csv" if (scenario / "payroll.csv").exists() else "xlsx"
    subprocess.run([cli, "run", "--workspace", str(workspace), "--contract",
                    str(scenario / "contract.json"), "--payroll", str(scenario / ("payroll." + form)),
                    "--subcontractors", str(scenario / ("subcontractors." + form)), "--summary"],
                   check=True, capture_output=True)
    members = {"ledger.sqlite": (workspace / "ledger.sqlite").read_bytes()}
    for draft in sorted((workspace / "contracts").glob("*.json")):
        members["contracts/" + draft.name] = draft.read_bytes()
    manifest = {"format": "corvalen-backup-1", "created_at": "2026-01-01T00:00:00Z",
                "files": {name: hashlib.sha256(data).hexdigest() for name, data in members.items()}}
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("manifest.json", json.dumps(manifest, sort_keys=True, separators=(",", ":")))
        for name, data in members.items():
            z.writestr(name, data)
    seed("fuzz_envelope", "plain.cvbackup", archive.getvalue())
    sealed = tmp / "sealed.cvbackup"
    subprocess.run([cli, "backup", "--workspace", str(workspace), "--backup-passphrase-file", "-",
                    str(sealed)], input=b"fuzzing passphrase, not secret\n", check=True,
                   capture_output=True)
    seed("fuzz_envelope", "sealed.cvbackup", sealed.read_bytes())


if __name__ == "__main__":
    main()
