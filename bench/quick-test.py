#!/usr/bin/env python3
"""One short round of the benchmark, as a test that it keeps working.

Usage: quick-test.py RUN_SH BUILD

Runs `run.sh --quick` and checks that it ends well and prints a complete
table: every row of the benchmark, either measured, with a number for every
program and a ratio wherever the floor's value is not zero, or said to be
left out, and only for a reason that the short round or the machine gives.
No time is asserted.
"""
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from measure import DROP_CACHES, ROWS, TRACED_ROWS  # noqa: E402

NUMBER = re.compile(r"^\d+(\.\d+)?$")


def fail(message):
    print("ÉCHEC : " + message, file=sys.stderr)
    sys.exit(1)


def main():
    run_sh, build = sys.argv[1:3]
    done = subprocess.run([run_sh, "--quick", "--build", build], capture_output=True, text=True)
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    if done.returncode != 0:
        fail(f"run.sh --quick a fini avec le statut {done.returncode}")
    rows = [line for line in done.stdout.splitlines() if line.startswith("| ")]
    if len(rows) < 2 or not rows[0].startswith("| mesure |"):
        fail("pas de tableau dans la sortie")
    data = rows[1:]
    labels = {label + f" ({unit})": key for key, label, unit in ROWS}
    measured = set()
    for row in data:
        label = row.strip("|").split("|")[0].strip()
        if label not in labels or labels[label] in measured:
            fail(f"ligne inattendue : {row}")
        measured.add(labels[label])
    # The rows that may be left out, and why.
    allowed = {"rss_save100": "tour court"}
    if "strace absent" in done.stdout:
        allowed.update((key, "strace absent") for key in TRACED_ROWS)
    allowed["start_cold"] = str(DROP_CACHES)
    for key, label, _ in ROWS:
        if key in measured:
            continue
        said = [line for line in done.stdout.splitlines()
                if line.startswith(f"non mesuré : {label} (")]
        if not said or key not in allowed or allowed[key] not in said[0]:
            fail(f"mesure absente sans raison admise : {label}")
    for row in data:
        cells = [cell.strip() for cell in row.strip("|").split("|")]
        if len(cells) != 6:
            fail(f"ligne incomplète : {row}")
        values, ratios = cells[1:4], cells[4:6]
        if not all(NUMBER.match(value) for value in values):
            fail(f"valeur manquante : {row}")
        for ratio, floor in zip(ratios, values[1:]):
            if not (NUMBER.match(ratio) or (ratio == "–" and float(floor) == 0)):
                fail(f"rapport manquant : {row}")
    print(f"tableau complet : {len(data)} mesures")


if __name__ == "__main__":
    main()
