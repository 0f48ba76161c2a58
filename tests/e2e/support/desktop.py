"""The X desktop as a user sees it: window geometry and state, the
screen's pixels, closing a window as a window manager does."""


from basics import run



def geometry(wid):
    """(x, y, width, height) of the client area in root coordinates."""
    out = run("xwininfo", "-id", str(wid)).stdout
    vals = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                vals[key] = int(line.split(":")[1])
    return (vals["Absolute upper-left X"], vals["Absolute upper-left Y"], vals["Width"], vals["Height"])


def frame_extents(wid):
    """(left, right, top, bottom) of the window manager's frame."""
    out = run("xprop", "-id", str(wid), "_NET_FRAME_EXTENTS").stdout
    if "=" not in out:
        return (0, 0, 0, 0)
    return tuple(int(v) for v in out.split("=")[1].split(","))


def screen_size():
    out = run("xdpyinfo").stdout
    for line in out.splitlines():
        if "dimensions:" in line:
            w, h = line.split()[1].split("x")
            return int(w), int(h)
    raise AssertionError("no screen size")


def active_window():
    r = run("xdotool", "getactivewindow")
    return r.stdout.strip() if r.returncode == 0 else None


def window_state(wid):
    return run("xprop", "-id", str(wid), "_NET_WM_STATE", "WM_STATE").stdout


def is_minimized(wid):
    return "_NET_WM_STATE_HIDDEN" in window_state(wid)


def screenshot(path):
    run("import", "-window", "root", path, timeout=30)
    return path


def pixel(path, x, y):
    """The colour at (x, y) of an image file as an (r, g, b) tuple."""
    out = run("convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-").stdout
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        hexpart = line.split("#")[1][:6]
        return tuple(int(hexpart[i:i + 2], 16) for i in (0, 2, 4))
    raise AssertionError("no pixel")


_root = None


def screen_pixel(x, y):
    """The colour on screen at root coordinates (x, y), read directly from the
    X server (fast enough to catch a page that shows for under a second)."""
    global _root
    if _root is None:
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        _root = (Gdk, Gdk.get_default_root_window())
    gdk, root = _root
    pb = gdk.pixbuf_get_from_window(root, x, y, 1, 1)
    return tuple(pb.get_pixels()[:3])


def capture(x, y, w, h):
    """The screen area as (width, height, rowstride, rgb bytes)."""
    screen_pixel(0, 0)
    gdk, root = _root
    pb = gdk.pixbuf_get_from_window(root, x, y, w, h)
    return pb.get_width(), pb.get_height(), pb.get_rowstride(), pb.get_n_channels(), pb.get_pixels()


def colour_share(area, rgb, tolerance=24, step=3):
    """The share of sampled pixels of a captured area within tolerance of rgb."""
    w, h, stride, channels, data = area
    hits = total = 0
    for yy in range(0, h, step):
        row = yy * stride
        for xx in range(0, w, step):
            i = row + xx * channels
            total += 1
            if (abs(data[i] - rgb[0]) <= tolerance and abs(data[i + 1] - rgb[1]) <= tolerance
                    and abs(data[i + 2] - rgb[2]) <= tolerance):
                hits += 1
    return hits / max(total, 1)


def close_window(wid):
    """A close request as a taskbar or the title-bar button makes it: the
    window manager is asked to close the window and tells the client."""
    run("wmctrl", "-i", "-c", str(wid))


def window_property(wid, name):
    out = run("xprop", "-id", str(wid), name).stdout
    return out.split("=", 1)[1].strip() if "=" in out else None
