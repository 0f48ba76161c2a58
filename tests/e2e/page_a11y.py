"""What a page in the shell's window says, read as assistive technology
reads it: the window's accessibility tree over AT-SPI (the session's
accessibility bus), down to the web document's text and buttons."""

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def _application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def _walk(node, depth=0):
    if node is None or depth > 60:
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
        yield from _walk(child, depth + 1)


def _text(node):
    try:
        text = node.get_text_iface() if hasattr(node, "get_text_iface") else None
        if text is None:
            return ""
        return text.get_text(0, text.get_character_count())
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
            return dict(self.document.get_document_attributes() or {})
        except gi.repository.GLib.Error:
            return {}

    def button_centre(self, name):
        """Screen coordinates of the middle of a button."""
        box = self.buttons[name].get_extents(Atspi.CoordType.SCREEN)
        return box.x + box.width // 2, box.y + box.height // 2


def page(pid):
    """The web document of the process's window as it is now, or None."""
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
