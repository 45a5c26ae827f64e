#!/usr/bin/env python3
"""Checks every quoted #include of the sources against who may include whom.

Usage: check_includes.py SOURCE_ROOT

Each include is resolved as the compiler would: beside the including file
first, then under the names the libraries give their folders. The folder it
lands in must be one the including folder may use. Prints every breach and
exits 1 when there is one.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1]).resolve()

# Include names and the folders they stand for.
NAMES = {
    "runtime": "platform/runtime",
    "com": "platform/com",
    "identity": "memo/identity",
    "data": "memo/data",
    "sync": "memo/sync",
    "forms": "memo/forms",
    "settings": "memo/settings",
    "pictures": "memo/pictures",
    "mainwindow": "memo/mainwindow",
    "commands": "memo/commands",
    "app": "memo/app",
    "zorbin": "zorbin",
}

PLATFORM = ["platform"]
MEMO = ["memo/identity", "memo/data", "memo/sync", "memo/forms", "memo/settings", "memo/pictures", "memo/mainwindow",
        "memo/commands", "memo/app"]
# Folder or file of the including source (longest match wins) -> folders it
# may include. Nothing here may reach tests or bench.
ALLOWED = {
    "platform": PLATFORM,
    "memo/identity": ["memo/identity"],
    "memo/data": ["memo/data", "memo/identity"] + PLATFORM,
    # The provider is told of the stores it opens; it knows nothing of them.
    "memo/data/ado": ["memo/data/ado"] + PLATFORM,
    # Sharing the store through a folder: the store and the platform only.
    "memo/sync": ["memo/sync", "memo/data"] + PLATFORM,
    "memo/forms": ["memo/forms"] + PLATFORM,
    "memo/settings": ["memo/settings"] + PLATFORM,
    "memo/pictures": ["memo/pictures"] + PLATFORM,
    "memo/mainwindow": ["memo/mainwindow", "memo/forms", "memo/settings", "memo/pictures",
                        "memo/data", "memo/identity"] + PLATFORM,
    "memo/commands": ["memo/commands", "memo/mainwindow", "memo/forms", "memo/pictures",
                      "memo/data"] + PLATFORM,
    "memo/app": ["memo/app", "memo/forms", "memo/identity"] + PLATFORM,
    # The top floor.
    "memo/app/main.cpp": MEMO + PLATFORM,
    "zorbin": ["zorbin"] + PLATFORM,
    "zorbin/shell": ["zorbin/shell"] + PLATFORM,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def rule_for(relative):
    best = None
    for folder in ALLOWED:
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def inside(relative, folder):
    return relative == folder or relative.startswith(folder + "/")


def resolve(source, name):
    beside = (source.parent / name).resolve()
    if beside.exists():
        return beside
    first, _, rest = name.partition("/")
    if first in NAMES and rest:
        target = (root / NAMES[first] / rest).resolve()
        if target.exists():
            return target
    return None


breaches = []
checked = 0
for source in sorted(root.rglob("*")):
    if source.suffix not in (".h", ".cpp") or not source.is_file():
        continue
    relative = source.relative_to(root).as_posix()
    if relative.startswith(("build", "tests/", "bench/")):
        continue
    rule = rule_for(relative)
    if rule is None:
        breaches.append(f"{relative}: a source outside every known folder")
        continue
    for name in INCLUDE.findall(source.read_text(encoding="utf-8", errors="replace")):
        checked += 1
        target = resolve(source, name)
        if target is None:
            breaches.append(f'{relative}: "{name}" is not a file of the project')
            continue
        try:
            landed = target.relative_to(root).parent.as_posix()
        except ValueError:
            breaches.append(f'{relative}: "{name}" lies outside the project')
            continue
        if not any(inside(landed, folder) for folder in ALLOWED[rule]):
            breaches.append(f'{relative}: "{name}" reaches {landed}, which {rule} may not use')

for breach in breaches:
    print(breach)
print(f"{checked} includes checked, {len(breaches)} breaches")
sys.exit(1 if breaches else 0)
