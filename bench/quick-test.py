#!/usr/bin/env python3
"""One short round of the benchmark, as a test that it keeps working.

Usage: quick-test.py RUN_SH BUILD

Runs `run.sh --quick` and checks that it ends well and prints a complete
table: every row that the benchmark measures, each with a number for every
program and a ratio wherever the floor's value is not zero. No time is
asserted.
"""
import re
import subprocess
import sys

ROWS_WITH_STRACE = 14
ROWS_WITHOUT_STRACE = 11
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
    expected = ROWS_WITHOUT_STRACE if "strace absent" in done.stdout else ROWS_WITH_STRACE
    data = rows[1:]
    if len(data) != expected:
        fail(f"{len(data)} lignes de mesures au lieu de {expected}")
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
