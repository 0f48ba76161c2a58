"""What a page in the shell's window says, read as assistive technology
reads it: the window's accessibility tree over AT-SPI (the session's
accessibility bus), down to the web document's text and buttons, the
shell's own bars over the page (find, capture, the zoom level) and what its
dialogs say."""

import os
import subprocess
import time

# An application that leaves the accessibility bus while the desktop's list
# of applications is being read trips a check in the D-Bus library that
# ends the whole test process by default; the vanished application is
# simply skipped below instead.
os.environ.setdefault("DBUS_FATAL_WARNINGS", "0")

import gi  # noqa: E402

from harness import Journal, ceiling, close_window, wait_for  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

_bus_checked = False


def _require_bus():
    """The session's accessibility bus, started on demand; without it the
    AT-SPI library would abort the test process instead of failing it."""
    global _bus_checked
    if _bus_checked:
        return
    deadline = time.monotonic() + ceiling(15)
    while True:
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                            "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                           capture_output=True, text=True, timeout=20)
        if r.returncode == 0 and "unix:" in r.stdout:
            _bus_checked = True
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"no accessibility bus in the session (at-spi2-core): {r.stderr.strip()}\n"
                                 f"{Journal.report()}")
        time.sleep(0.2)


def _application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def _walk(node, depth=0, into_documents=True):
    if node is None or depth > 60:
        return
    if not into_documents:
        try:
            if node.get_role() == Atspi.Role.DOCUMENT_WEB:
                return
        except gi.repository.GLib.Error:
            return
    yield node
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        yield from _walk(child, depth + 1, into_documents)


def _text(node):
    try:
        if "Text" not in node.get_interfaces():
            return ""
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except gi.repository.GLib.Error:
        return ""


class Page:
    """A snapshot of the web document shown in the process's window."""

    def __init__(self, document):
        self.document = document
        self.lines = []
        self.buttons = {}
        for node in _walk(document):
            try:
                role = node.get_role()
                name = node.get_name() or ""
            except gi.repository.GLib.Error:
                continue
            if role == Atspi.Role.PUSH_BUTTON:
                self.buttons[name] = node
            elif node is not document:
                text = _text(node).replace("\ufffc", "").strip()
                if text:
                    self.lines.append(text)

    @property
    def text(self):
        return "\n".join(self.lines)

    def attributes(self):
        try:
            return dict(Atspi.Document.get_document_attributes(self.document) or {})
        except gi.repository.GLib.Error:
            return {}

    def button_center(self, name):
        """Screen coordinates of the middle of a button."""
        box = self.buttons[name].get_extents(Atspi.CoordType.SCREEN)
        return box.x + box.width // 2, box.y + box.height // 2


def page(pid):
    """The web document of the process's window as it is now, or None."""
    _require_bus()
    app = _application(pid)
    if app is None:
        return None
    app.clear_cache()
    for node in _walk(app):
        try:
            if node.get_role() == Atspi.Role.DOCUMENT_WEB:
                return Page(node)
        except gi.repository.GLib.Error:
            continue
    return None


def menu_items(pid):
    """The names of the items of the process's popup menus now showing, in
    order (a context menu)."""
    _require_bus()
    app = _application(pid)
    if app is None:
        return []
    app.clear_cache()
    items = []
    for node in _walk(app):
        try:
            if node.get_role() not in (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM):
                continue
            if node.get_state_set().contains(Atspi.StateType.SHOWING):
                items.append(node.get_name() or "")
        except gi.repository.GLib.Error:
            continue
    return items


class Widget:
    """One of the shell's own widgets as assistive technology sees it."""

    def __init__(self, node, role, name, text):
        self.node, self.role, self.name, self.text = node, role, name, text

    def __repr__(self):
        return f"{self.role}({self.name!r}, {self.text!r})"

    def center(self):
        """Screen coordinates of the widget's middle."""
        box = self.node.get_extents(Atspi.CoordType.SCREEN)
        return box.x + box.width // 2, box.y + box.height // 2


_WIDGET_ROLES = {Atspi.Role.LABEL: "label", Atspi.Role.PUSH_BUTTON: "button", Atspi.Role.ENTRY: "entry",
                 Atspi.Role.TEXT: "entry"}


def shell_widgets(pid):
    """The labels, buttons and text fields of the process's windows that are
    showing now, outside any web document, in tree order."""
    _require_bus()
    app = _application(pid)
    if app is None:
        return []
    app.clear_cache()
    found = []
    for node in _walk(app, into_documents=False):
        try:
            role = _WIDGET_ROLES.get(node.get_role())
            if role is None or not node.get_state_set().contains(Atspi.StateType.SHOWING):
                continue
            found.append(Widget(node, role, node.get_name() or "", _text(node)))
        except gi.repository.GLib.Error:
            continue
    return found


def window_texts(pid):
    """The texts of the labels now showing in the process's windows (a
    dialog's message), in order."""
    return [text for w in shell_widgets(pid) if w.role == "label" and (text := w.name or w.text)]


# The title of the dialog of a start that failed.
START_FAILURE_TITLE = "^Orvane desktop$"


def read_start_failure(shell, timeout=30.0):
    """The message of the dialog a start that failed shows, read over the
    accessibility bus, once the dialog is on screen."""
    shell.window(timeout, name=START_FAILURE_TITLE)
    return wait_for(lambda: "\n".join(window_texts(shell.proc.pid)), timeout, 0.2, "the start failure's message")


def close_start_failure(shell):
    """Closes that dialog as a user does, with its window's close button."""
    close_window(shell.window(name=START_FAILURE_TITLE))
