"""What a screen reader finds in Pagora's main window, read through AT-SPI.

Run by run_atspi.sh inside a private session bus: starts its own X server, starts the program on
it (each case with settings of its own) and reads the window as assistive tools do.

Usage: atspi_window.py PROGRAM FIXTURES_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# How long to wait for the program to show something; waiting ends as soon as it does.
PATIENCE = 60.0
SCREEN = (1280, 1024)

failures = []


def check(condition, what):
    print(("ok: " if condition else "FAIL: ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(find, what):
    """Polls find() until it gives something, pumping events meanwhile."""
    deadline = time.monotonic() + PATIENCE
    while True:
        pump()
        try:
            found = find()
        except GLib.Error:
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            print("gave up waiting for " + what, flush=True)
            return None
        time.sleep(0.1)


def children(node):
    result = []
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            result.append(child)
    return result


def descendants(node, role=None):
    found = []
    stack = [node]
    while stack:
        current = stack.pop()
        for child in children(current):
            if role is None or child.get_role() == role:
                found.append(child)
            stack.append(child)
    return found


def name(node):
    return node.get_name() or ""


class X:
    """A private X server."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
            pass_fds=(write_end,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Pagora:
    """The program, started with its own settings and data folders."""

    def __init__(self, program, display, arguments=(), settings=None):
        self.home = tempfile.mkdtemp(prefix="pagora-atspi-")
        self.config = os.path.join(self.home, "config")
        os.makedirs(self.config)
        if settings:
            settings(self.config)
        environment = dict(os.environ)
        environment.update(
            {
                "DISPLAY": display,
                "QT_QPA_PLATFORM": "xcb",
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "QT_ACCESSIBILITY": "1",
                "XDG_CONFIG_HOME": self.config,
                "XDG_DATA_HOME": os.path.join(self.home, "data"),
                "HOME": self.home,
            }
        )
        self.process = subprocess.Popen([program] + list(arguments), env=environment)

    def application(self):
        def find():
            desktop = Atspi.get_desktop(0)
            for app in children(desktop):
                if app.get_process_id() == self.process.pid:
                    return app
            return None

        return wait_for(find, "the program on the accessibility bus")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def frame_of(app, title=None):
    def find():
        for frame in children(app):
            if frame.get_role() == Atspi.Role.FRAME and (title is None or name(frame) == title):
                return frame
        return None

    return wait_for(find, "the main window" + (" titled " + repr(title) if title else ""))


def status_panes(frame):
    bars = descendants(frame, Atspi.Role.STATUS_BAR)
    return [name(pane) for pane in children(bars[0])] if bars else []


class NameChanges:
    """Remembers the names announced through accessible-name change events."""

    def __init__(self):
        self.names = []
        self.listener = Atspi.EventListener.new(self.heard)
        self.listener.register("object:property-change:accessible-name")

    def heard(self, event):
        try:
            self.names.append(name(event.source))
        except GLib.Error:
            pass


def book_with_an_odd_title(program, fixtures, display, books):
    """A book named with Qt's modified mark: title, status bar, toolbar and menu names, prompt."""
    book = os.path.join(books, "notes [*] draft.mobi")
    shutil.copy(os.path.join(fixtures, "mobi", "lantern-ledger-mobi6.mobi"), book)
    changes = NameChanges()
    pagora = Pagora(program, display, [book])
    try:
        app = pagora.application()
        if not check(app is not None, "the program is on the accessibility bus"):
            return
        frame = frame_of(app)
        if not check(frame is not None, "the main window is there"):
            return
        # The book is read after the window shows, so the title changes once it has been read.
        titled = wait_for(lambda: name(frame) == "notes [*] draft.mobi - Pagora", "the book's title")
        check(bool(titled), "the title keeps [*]: " + repr(name(frame)))

        panes = wait_for(
            lambda: [p for p in status_panes(frame) if re.fullmatch(r"Pages 1/[1-9][0-9]*", p)],
            "the page counter in the status bar",
        )
        check(bool(panes), "the status bar reads the page counter: %r" % status_panes(frame))

        toolbar = descendants(frame, Atspi.Role.TOOL_BAR)
        buttons = [name(b) for b in descendants(toolbar[0], Atspi.Role.PUSH_BUTTON)] if toolbar else []
        check(
            buttons
            == ["Open", "Information", "First Page", "Previous Page", "Next Page", "Last Page", "Zoom in", "Zoom out"],
            "toolbar buttons have their plain names: %r" % buttons,
        )

        menus = {}
        for menu_bar in descendants(frame, Atspi.Role.MENU_BAR):
            for opener in children(menu_bar):
                items = [c for c in descendants(opener) if c.get_role() == Atspi.Role.MENU_ITEM]
                menus[name(opener)] = items
        names = {key: [name(i) for i in items] for key, items in menus.items()}
        check(
            names.get("File", [])[:2] == ["Open...", "Information"] and names.get("File", [])[-1] == "Exit",
            "File menu items have plain names: %r" % names.get("File"),
        )
        check(
            names.get("View")
            == [
                "Find...",
                "Copy",
                "First Page",
                "Previous Page",
                "Next Page",
                "Last Page",
                "Zoom in",
                "Zoom out",
                "Select All",
                "Back",
                "Contents",
                "Full Screen",
            ],
            "View menu items have plain names: %r" % names.get("View"),
        )
        check(
            not any("\t" in n for items in names.values() for n in items), "no menu item name carries a key hint"
        )

        # The File menu opened through its menu bar item, and "Open..." highlighted by the pointer.
        opener = [o for m in descendants(frame, Atspi.Role.MENU_BAR) for o in children(m) if name(o) == "File"]
        if not check(bool(opener), "the File menu is in the menu bar"):
            return
        if opener[0].get_n_actions() > 0:
            opener[0].do_action(0)
        open_item = menus["File"][0]

        def shown():
            return open_item.get_state_set().contains(Atspi.StateType.SHOWING) and open_item

        wait_for(shown, "the File menu to open")
        # The pointer is moved onto the item again on every try: on a slow run (sanitizers, a busy
        # machine) the first move can come before the menu has settled where it shows.
        def highlighted():
            extents = open_item.get_extents(Atspi.CoordType.SCREEN)
            Atspi.generate_mouse_event(extents.x + extents.width // 2, extents.y + extents.height // 2 + 1, "abs")
            time.sleep(0.2)
            Atspi.generate_mouse_event(extents.x + extents.width // 2, extents.y + extents.height // 2, "abs")
            return "Open an existing document" in status_panes(frame)

        prompt = wait_for(
            highlighted, "the prompt of the highlighted item"
        )
        check(bool(prompt), "the status bar reads the highlighted item's prompt: %r" % status_panes(frame))
        wait_for(lambda: "Open an existing document" in changes.names, "the announcement of the prompt")
        check(
            "Open an existing document" in changes.names,
            "the prompt is announced as the pane's new name",
        )
    finally:
        pagora.stop()


def damaged_book_named_with_markup(program, display, books):
    """A message about a file named with markup names it literally."""
    folder = os.path.join(books, "damaged")
    os.makedirs(folder, exist_ok=True)
    book = os.path.join(folder, "<b>bold <i>x & y.mobi")
    with open(book, "wb") as out:
        out.write(bytes(range(256)) * 40)
    expected = "Could not open <b>bold <i>x & y.mobi: the file is damaged or is not a supported book."
    pagora = Pagora(program, display, [book])
    try:
        app = pagora.application()
        if not check(app is not None, "the program is on the accessibility bus"):
            return

        def message():
            for node in descendants(app):
                if node.get_role() in (Atspi.Role.LABEL, Atspi.Role.STATIC) and name(node).startswith("Could not"):
                    return node
            return None

        label = wait_for(message, "the message box")
        check(label is not None and name(label) == expected, "the message shows the name literally: %r"
              % (name(label) if label else None))
    finally:
        pagora.stop()


def comic_archive(program, fixtures, display):
    """A comic archive: the comic view by its name, the page counter, and what a comic has not."""
    pagora = Pagora(program, display, [os.path.join(fixtures, "cbz", "portrait-24.cbz")])
    try:
        app = pagora.application()
        if not check(app is not None, "the program is on the accessibility bus"):
            return
        frame = frame_of(app, "portrait-24.cbz - Pagora")
        if not check(frame is not None, "the comic's window is there"):
            return
        first = "Image Size (1200*1800)      1/24 Pages"
        check(bool(wait_for(lambda: first in status_panes(frame), "the comic's status text")),
              "the status bar reads the image size and page: %r" % status_panes(frame))
        views = [node for node in descendants(frame) if name(node) == "Comic page"]
        check(bool(views), "the comic view is named")

        toolbar = descendants(frame, Atspi.Role.TOOL_BAR)
        buttons = descendants(toolbar[0], Atspi.Role.PUSH_BUTTON) if toolbar else []
        states = {name(b): b.get_state_set().contains(Atspi.StateType.SENSITIVE) for b in buttons}
        check(states.get("Information") is False and states.get("Next Page") is True,
              "Information is off and Next Page on for a comic: %r" % states)

        if views:
            views[0].get_component_iface().grab_focus()
        Atspi.generate_keyboard_event(0xFF56, None, Atspi.KeySynthType.PRESSRELEASE | Atspi.KeySynthType.SYM)
        second = "Image Size (1200*1800)      2/24 Pages"
        check(bool(wait_for(lambda: second in status_panes(frame), "the next page's status text")),
              "Page Down shows the next page: %r" % status_panes(frame))
    finally:
        pagora.stop()


def contents_panel(program, fixtures, display):
    """The contents panel, left shown by an earlier run: a tree whose items are the entries' titles."""

    def settings(config):
        os.makedirs(os.path.join(config, "Orvane"), exist_ok=True)
        with open(os.path.join(config, "Orvane", "Pagora.conf"), "w", encoding="ascii") as out:
            out.write("[Contents]\nVisible=true\nWidth=280\n")

    pagora = Pagora(program, display, [os.path.join(fixtures, "chm", "kestrel-handbook-utf8.chm")], settings)
    try:
        app = pagora.application()
        if not check(app is not None, "the program is on the accessibility bus"):
            return
        frame = frame_of(app, "kestrel-handbook-utf8.chm - Pagora")
        if not check(frame is not None, "the help file's window is there"):
            return

        def tree():
            trees = descendants(frame, Atspi.Role.TREE) + descendants(frame, Atspi.Role.TREE_TABLE)
            return trees[0] if trees else None

        found = wait_for(tree, "the contents tree")
        if not check(found is not None, "the contents show as a tree"):
            return
        expected = ["Welcome", "First steps", "The keeper\u2019s log", "Accents and alphabets", "Lists and a table",
                    "Pictures and links", "Second section", "Parts", "Part 1. The Second Library",
                    "Part 2. The Quiet Garden", "Part 3. The Northern Bell", "Part 4. The Grey Storm",
                    "Part 5. The Silver Ledger", "Notes"]
        roles = (Atspi.Role.TREE_ITEM, Atspi.Role.TABLE_CELL, Atspi.Role.LIST_ITEM)
        items = [name(node) for node in children(found) if node.get_role() in roles]
        check(items == expected, "the tree's items are the entries' titles: %r" % items)
    finally:
        pagora.stop()


def placement_record(show, left, top, right, bottom):
    fields = [44, 0, show, -1, -1, -1, -1, left, top, right, bottom]
    return b"".join(value.to_bytes(4, "little", signed=True) for value in fields)


def oversized_placement(program, display):
    """A saved placement larger than the screen comes back wholly on it."""
    record = placement_record(1, -300, -200, 2700, 2300)

    def settings(config):
        # Qt's own form of a byte array in its settings files, every byte escaped.
        value = "".join("\\x%02x" % byte for byte in record)
        with open(os.path.join(config, "Orvane.conf"), "w", encoding="ascii") as out:
            out.write('[General]\nMAIN_WP="@ByteArray(%s)"\n' % value)

    pagora = Pagora(program, display, [], settings)
    try:
        app = pagora.application()
        if not check(app is not None, "the program is on the accessibility bus"):
            return
        frame = frame_of(app, "Pagora")
        if not check(frame is not None, "the main window is there"):
            return

        def placed():
            box = frame.get_extents(Atspi.CoordType.SCREEN)
            return box if box.width > 0 and box.height > 0 else None

        box = wait_for(placed, "the window's place")
        inside = (
            box is not None
            and box.x >= 0
            and box.y >= 0
            and box.x + box.width <= SCREEN[0]
            and box.y + box.height <= SCREEN[1]
        )
        check(inside, "the window lies wholly on the screen: %r" % ((box.x, box.y, box.width, box.height),))
        # It was larger than the screen: shrunk to fill it, not to the default size.
        check(box.width >= SCREEN[0] * 9 // 10 and box.height >= SCREEN[1] * 9 // 10,
              "the window fills the screen it was too large for")
    finally:
        pagora.stop()


def main():
    program, fixtures = sys.argv[1], sys.argv[2]
    x = X()
    books = tempfile.mkdtemp(prefix="pagora-atspi-books-")
    try:
        os.environ["DISPLAY"] = x.display
        # The accessibility registry, started by the bus on demand, synthesizes the pointer's
        # moves on this display.
        subprocess.run(["dbus-update-activation-environment", "DISPLAY=" + x.display], check=False)
        Atspi.init()
        book_with_an_odd_title(program, fixtures, x.display, books)
        damaged_book_named_with_markup(program, x.display, books)
        comic_archive(program, fixtures, x.display)
        contents_panel(program, fixtures, x.display)
        oversized_placement(program, x.display)
    finally:
        shutil.rmtree(books, ignore_errors=True)
        x.stop()
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
