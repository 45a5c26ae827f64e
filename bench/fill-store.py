#!/usr/bin/env python3
"""Fills an empty memo store (made by makestore) with the rows of one benchmark case.

Usage: fill-store.py CASE STORE
  empty   nothing: no theme, no memo
  100     one theme of 100 memos
  32767   one theme of 32,767 memos, as many as the 16-bit positions reach
  themes  32,767 memos over 300 themes, added to them in turn, so that the
          first theme's 110 memos lie scattered over the whole store
  1mb     one theme of five memos, the second one of 1 MiB (UTF-8)
  search  32,767 memos over 300 themes of typical sizes for the search: a few
          lines of words each, one in 50 of a few kilobytes, the second of 1 MiB

Only data rows are written: the store's schema and stored queries stay as
makestore made them. Titles start with "Idée", except the middle memo's, which
alone starts with "M", so that typing "m" in the memo list selects it.
"""
import random
import sqlite3
import sys

MIDDLE_TITLE = "Milieu de la liste"
THEMES = 300
WORDS = ("le mémo la note une idée pour demain penser à écrire relire classer thème "
         "rendez-vous réunion liste courses café été hiver projet lettre appeler Hélène "
         "vérifier envoyer garder").split()


def body(number):
    return (f"Contenu de l'idée n° {number} : penser à la relire, à la classer "
            f"et à la garder sous la main. ")


def one_mib_text():
    rng = random.Random(7)
    lines, size = [], 0
    while size < 1024 * 1024:
        line = " ".join(rng.choice(WORDS) for _ in range(11)) + "\n"
        lines.append(line)
        size += len(line.encode("utf-8"))
    text = "".join(lines).encode("utf-8")[:1024 * 1024]
    return text.decode("utf-8", errors="ignore")


def fill(case, db):
    if case == "empty":
        return
    db.execute("INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Idées', 1)")
    if case in ("100", "32767"):
        count = int(case)
        middle = count // 2 + 1  # the memo at position count // 2
        rows = ((i, MIDDLE_TITLE if i == middle else f"Idée n° {i}", body(i), i) for i in
                range(1, count + 1))
        db.executemany(
            "INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) "
            "VALUES (?1, 1, ?2, ?3, datetime('2024-01-01 08:00:00', '+' || ?1 || ' minutes'), "
            "datetime('2024-06-01 18:30:00', '+' || ?1 || ' seconds'), ?4)", rows)
    elif case == "themes":
        # The first theme, the one shown, is the one made above.
        db.executemany("INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (?1, ?2, ?1)",
                       ((t, f"Thème n° {t}") for t in range(2, THEMES + 1)))
        rows = ((i, (i - 1) % THEMES + 1, f"Idée n° {i}", body(i), (i - 1) // THEMES + 1)
                for i in range(1, 32767 + 1))
        db.executemany(
            "INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) "
            "VALUES (?1, ?2, ?3, ?4, datetime('2024-01-01 08:00:00', '+' || ?1 || ' minutes'), "
            "datetime('2024-06-01 18:30:00', '+' || ?1 || ' seconds'), ?5)", rows)
    elif case == "1mb":
        memos = [("Courses", "pain, lait, café "), ("Roman", one_mib_text()),
                 ("Idée de cadeau", "un livre pour Hélène "), ("Appeler", "le plombier "),
                 ("Rendez-vous", "mardi 10 h ")]
        db.executemany(
            "INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) "
            "VALUES (?1, 1, ?2, ?3, '2024-03-01 08:00:00', '2024-03-02 09:15:00', ?1)",
            ((i + 1, title, text) for i, (title, text) in enumerate(memos)))
    elif case == "search":
        db.executemany("INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (?1, ?2, ?1)",
                       ((t, f"Thème n° {t}") for t in range(2, THEMES + 1)))
        rng = random.Random(11)

        def lines(count):
            return "".join(" ".join(rng.choice(WORDS) for _ in range(11)) + "\n"
                           for _ in range(count))

        def text(i):
            if i == 2:
                return one_mib_text()
            return lines(40 if i % 50 == 0 else rng.randint(2, 5))

        rows = ((i, (i - 1) % THEMES + 1,
                 f"Idée n° {i} : {rng.choice(WORDS)} {rng.choice(WORDS)}", text(i),
                 (i - 1) // THEMES + 1) for i in range(1, 32767 + 1))
        db.executemany(
            "INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) "
            "VALUES (?1, ?2, ?3, ?4, datetime('2024-01-01 08:00:00', '+' || ?1 || ' minutes'), "
            "datetime('2024-06-01 18:30:00', '+' || ?1 || ' seconds'), ?5)", rows)
    else:
        raise SystemExit(f"fill-store.py : cas inconnu « {case} »")


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage : fill-store.py empty|100|32767|themes|1mb|search BASE")
    case, path = sys.argv[1:]
    db = sqlite3.connect(path, isolation_level=None)
    try:
        db.execute("BEGIN")
        fill(case, db)
        db.execute("COMMIT")
    finally:
        # Closing folds the write-ahead journal back into the file.
        db.close()


if __name__ == "__main__":
    main()
