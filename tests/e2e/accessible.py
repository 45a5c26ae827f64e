#!/usr/bin/python3
"""What a screen reader finds in the program: its accessibility tree, read
through AT-SPI under the X display and the session bus of its own that
`with-display.sh` provides, with the accessibility bus started here. Debian's own Python, which has pyatspi.

Arguments: MEMO MAKESTORE REGSERVER ZORBIN_LIBRARY

The main window is named although it shows no caption; each list and text box
is named by the frame or the label that stands for it; each button of the main
window tells what it does (its tag). The three dialogs are read the same way.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xwindows import bus_name_owned, fail, run, start_memo, stop, wait_for  # noqa: E402

memo_binary, makestore, regserver, zorbin = sys.argv[1:5]


# The main window, and what is inside it: role, name, description by place.
MAIN = ("filler", "Tarvelle")
MAIN_CONTROLS = [
    ("push button", "Masquer", "Cacher le Tarvelle dans la barre de tâches"),
    ("panel", "Theme", ""),
    ("Theme", "push button", "Ajouter", "Créer un nouveau thème"),
    ("Theme", "push button", "Renommer", "Renommer ce thème"),
    ("Theme", "push button", "Supprimer", "Supprimer ce thème et tous les mémos qu'il contient"),
    ("Theme", "list", "Theme", ""),
    ("Titre du mémo", "push button", "Ajouter", "Ajouter un mémo"),
    ("Titre du mémo", "push button", "Vers thème", "Déplacer ce mémo vers un autre thème"),
    ("Titre du mémo", "push button", "Renommer", "Renommer ce mémo"),
    ("Titre du mémo", "push button", "Supprimer", "Supprimer ce mémo"),
    ("Titre du mémo", "list", "Titre du mémo", ""),
    ("Contenu du mémo", "text", "Contenu du mémo", ""),
]
# Each dialog: its name, then the named controls a reader finds in it.
DIALOGS = {
    "Ajouter un thème": [("text", "Entrez le nom du nouveau thème :"),
                         ("text", "Entrez le titre du nouveau mémo :"),
                         ("text", "Entrez le contenu du mémo :"),
                         ("push button", "OK"), ("push button", "Annuler")],
    "Ajouter un mémo": [("text", "Entrez le titre du mémo :"),
                        ("text", "Entrez le contenu du mémo :"),
                        ("push button", "OK"), ("push button", "Annuler")],
    "Déplacer un mémo": [("list", "Sélectionnez le thème de destination dans la liste suivante :"),
                         ("push button", "Ok"), ("push button", "Annuler")],
}


def descendants(node):
    found = []
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            found.append(child)
            found.extend(descendants(child))
    return found


def role(node):
    return node.getRoleName()


def describe(node):
    return "%s « %s » (%s)" % (role(node), node.name, node.description)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "memo":
            return app
    return None


def top_level(name):
    app = application()
    if app is None:
        return None
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and window.name == name and \
                window.getState().contains(pyatspi.STATE_SHOWING):
            return window
    return None


def main_window():
    """The shown window that holds the button Masquer."""
    app = application()
    if app is None:
        return None
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and window.getState().contains(pyatspi.STATE_SHOWING) and \
                find(window, "push button", "Masquer") is not None:
            return window
    return None


def find(root, wanted_role, name, within=None):
    for node in descendants(root):
        if role(node) != wanted_role or node.name != name:
            continue
        if within is not None:
            parent = node.parent
            if parent is None or parent.name != within:
                continue
        return node
    return None


def click(node):
    """Clicks the middle of a control, as a user would: pressing it through
    AT-SPI would wait for the modal dialog it opens to close."""
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    run("xdotool", "mousemove", extents.x + extents.width // 2,
        extents.y + extents.height // 2, "click", 1)


def press(root, name, within=None):
    button = find(root, "push button", name, within)
    if button is None:
        fail("aucun bouton « %s »" % name)
    if not wait_for(lambda: button.getState().contains(pyatspi.STATE_ENABLED), 10):
        fail("le bouton « %s » reste désactivé" % name)
    click(button)


def check_main(window):
    problems = []
    for entry in MAIN_CONTROLS:
        within = entry[0] if len(entry) == 4 else None
        wanted_role, name, description = entry[-3:]
        node = find(window, wanted_role, name, within)
        if node is None:
            problems.append("pas de %s « %s »%s" % (wanted_role, name,
                                                    " dans « %s »" % within if within else ""))
        elif node.description != description:
            problems.append("%s « %s »%s décrit « %s », attendu « %s »" % (
                wanted_role, name, " de « %s »" % within if within else "", node.description,
                description))
    # No button, list or text box is left without a name or a description.
    for node in descendants(window):
        if role(node) in ("list", "text") and not node.name:
            problems.append("un %s sans nom" % role(node))
        if role(node) == "push button" and not node.description:
            problems.append("le bouton « %s » sans description" % node.name)
    return problems


def check_dialog(name):
    dialog = wait_for(lambda: top_level(name), 10)
    if dialog is None:
        fail("pas de fenêtre « %s » dans l'arbre" % name)
    problems = []
    for wanted_role, control in DIALOGS[name]:
        if find(dialog, wanted_role, control) is None:
            problems.append("%s : pas de %s « %s »" % (name, wanted_role, control))
    for node in descendants(dialog):
        if role(node) in ("list", "text") and not node.name:
            problems.append("%s : un %s sans nom" % (name, role(node)))
    return dialog, problems


def type_into(dialog, index, text):
    """Types into the dialog's text box of that place in the tree (the names
    are what is checked)."""
    boxes = [node for node in descendants(dialog) if role(node) == "text"]
    if len(boxes) <= index:
        fail("pas de case n° %d dans le dialogue" % (index + 1))
    box = boxes[index]
    # The keys go wherever the keyboard is: only once the box has it.
    box.queryComponent().grabFocus()
    if not wait_for(lambda: box.getState().contains(pyatspi.STATE_FOCUSED), 10):
        fail("la case n° %d du dialogue ne prend pas le clavier" % (index + 1))
    run("xdotool", "type", "--delay", 30, text)
    typed = wait_for(lambda: box.queryText().getText(0, -1) == text, 10)
    if not typed:
        fail("la case n° %d du dialogue contient « %s », attendu « %s »"
             % (index + 1, box.queryText().getText(0, -1), text))


def main():
    work = tempfile.mkdtemp()
    launcher = None
    process = None
    try:
        # The accessibility bus, for this session only; the program finds it
        # through the session bus.
        # Its settings (whether a screen reader runs) are kept in memory, never
        # in the user's own settings.
        launcher_env = dict(os.environ, GSETTINGS_BACKEND="memory",
                            HOME=os.path.join(work, "home"),
                            XDG_CONFIG_HOME=os.path.join(work, "home", "config"))
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    env=launcher_env)
        if not wait_for(lambda: bus_name_owned("org.a11y.Bus"), 10):
            fail("le bus d'accessibilité ne démarre pas")
        # As a screen reader does when it starts: programs then open up their
        # tree to the accessibility bus.
        run("gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
            "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status",
            "ScreenReaderEnabled", "<true>")
        # Once the bus is there: the module reaches for it when loaded.
        global pyatspi
        import pyatspi

        process, log = start_memo(work, memo_binary, makestore, regserver, zorbin,
                                  QT_ACCESSIBILITY="1")

        # A checked build starts slowly under a loaded machine: waiting longer
        # costs nothing when the window comes at once.
        window = wait_for(lambda: main_window() if process.poll() is None else None, 45)
        if window is None:
            app = application()
            log.flush()
            with open(os.path.join(work, "memo.log")) as written:
                said = written.read()
            fail("pas de fenêtre principale ; fenêtres : %s ; memo %s ; sa sortie : %s" % (
                [describe(app.getChildAtIndex(i)) for i in range(app.childCount)]
                if app else "aucune application memo",
                "tourne" if process.poll() is None else "a fini (%d)" % process.returncode,
                said.strip() or "rien"))
        # The window is whole once its last control is in the tree.
        wait_for(lambda: find(window, "label", "Créé le :") is not None, 10)
        problems = []
        if (role(window), window.name) != MAIN:
            problems.append("la fenêtre principale est un %s « %s », attendu %s « %s »" % (
                role(window), window.name, *MAIN))
        problems += check_main(window)

        # A theme with its memo, so that every dialog opens.
        press(window, "Ajouter", "Theme")
        dialog, found = check_dialog("Ajouter un thème")
        problems += found
        type_into(dialog, 0, "Courses")
        type_into(dialog, 1, "Marche")
        press(dialog, "OK")
        if not wait_for(lambda: top_level("Ajouter un thème") is None, 10):
            fail("le dialogue « Ajouter un thème » reste ouvert")

        for button, within, name in (("Ajouter", "Titre du mémo", "Ajouter un mémo"),
                                     ("Vers thème", "Titre du mémo", "Déplacer un mémo")):
            press(window, button, within)
            dialog, found = check_dialog(name)
            problems += found
            press(dialog, "Annuler")
            if not wait_for(lambda: top_level(name) is None, 10):
                fail("le dialogue « %s » reste ouvert" % name)

        if process.poll() is not None:
            fail("le programme s'est arrêté : %s" % open(log.name).read())
        if problems:
            fail("ce qu'un lecteur d'écran trouve :\n  " + "\n  ".join(problems))
        print("fenêtre, listes, boutons et dialogues nommés et décrits", flush=True)
    finally:
        stop(process)
        if launcher and launcher.poll() is None:
            launcher.send_signal(signal.SIGTERM)
            try:
                launcher.wait(5)
            except subprocess.TimeoutExpired:
                launcher.kill()
        shutil.rmtree(work, ignore_errors=True)


main()
