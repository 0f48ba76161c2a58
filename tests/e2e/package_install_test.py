"""The Debian and RPM packages as a user gets them.

Both packages are built by scripts/package-deb.sh and scripts/package-rpm.sh
from the binary with the shipped values that this build made (--binary, so
no second build). The .deb is installed with dpkg into a scratch root with a
private database; its files, its control data and the package kind letters
of the installed binary are checked, and the installed program is started in
the test session. It shows the splash page from its own app scheme and tries
the live site at its production origin, which is not reachable here: a
loopback proxy stands in for the network, takes the request and refuses it,
and the window must stay. The RPM is read with rpm and rpm2archive: the same
files, its own letters.
"""

import io
import os
import re
import shutil
import socket
import struct
import subprocess
import tarfile
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

from harness import (BIN, DESKTOP_ENTRY, RELEASE_BIN, SOURCE_DIR, E2ETestCase, Shell, ShellTestCase, close_window,
                     geometry, run, screen_pixel, wait_for)

NAME = "orvane-desktop"
VERSION = "0.1.0"
MARKER = re.compile(rb"ORVANE-DESKTOP-PKG-KIND:([A-Z]{3})")
ICONS = {32: "usr/share/icons/hicolor/32x32/apps/orvane-desktop.png",
         128: "usr/share/icons/hicolor/128x128/apps/orvane-desktop.png",
         256: "usr/share/icons/hicolor/256x256/apps/orvane-desktop.png"}
BINARY = "usr/bin/orvane-desktop"
LAUNCHER = "usr/share/applications/orvane-desktop.desktop"


def build_setting(name):
    """A cache value of the build that made the shipped binary."""
    with open(os.path.join(os.path.dirname(BIN), "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise AssertionError(f"{name} is not in the build's cache")


def production_origin():
    """The production origin the build compiled into the shipped binary."""
    return build_setting("ORVANE_PRODUCTION_ORIGIN")


APP_ID = build_setting("ORVANE_APP_IDENTIFIER") if BIN else ""
METAINFO = f"usr/share/metainfo/{APP_ID}.metainfo.xml"
# Every file a package installs and its mode.
FILES = {BINARY: 0o755, LAUNCHER: 0o644, METAINFO: 0o644, **{path: 0o644 for path in ICONS.values()}}
SPLASH_BACKGROUND = (0xF8, 0xF4, 0xEC)

work = None
deb_path = rpm_path = None
scratch = None  # the root the .deb is installed into


def read(path):
    with open(path, "rb") as f:
        return f.read()


def throwaway_package_env():
    """The test build's shipped-values binary carries the placeholder update
    key; these packages are inspected and thrown away, never shipped."""
    return {**os.environ, "ORVANE_PACKAGE_PLACEHOLDER_KEY": "allow"}


def build_packages():
    """Both packages of the test build's shipped binary, built side by side,
    under a strict umask that must not leak into the packages."""
    jobs = {}
    for kind in ("deb", "rpm"):
        log = open(os.path.join(work, f"package-{kind}.log"), "w+")
        jobs[kind] = (subprocess.Popen([os.path.join(SOURCE_DIR, "scripts", f"package-{kind}.sh"),
                                        "--binary", RELEASE_BIN, "--output", work],
                                       stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       env=throwaway_package_env(), umask=0o077), log)
    outputs, codes = {}, {}
    for kind, (proc, log) in jobs.items():
        try:
            codes[kind] = proc.wait(240)
        except subprocess.TimeoutExpired:
            proc.kill()
            codes[kind] = proc.wait()
        log.seek(0)
        outputs[kind] = log.read()
        log.close()
    for kind, code in codes.items():
        if code != 0:
            raise AssertionError(f"scripts/package-{kind}.sh failed ({code}):\n{outputs[kind][-3000:]}")
    return outputs


def setUpModule():
    global work
    if not RELEASE_BIN or not os.path.exists(RELEASE_BIN):
        raise AssertionError("ORVANE_RELEASE_BIN does not name the shipped-values binary")
    if not shutil.which("rpmbuild"):
        raise AssertionError("rpmbuild is missing: scripts/deps.sh test installs it")
    work = tempfile.mkdtemp(prefix="orvane-packages-")
    try:
        build_and_install()
    except BaseException:
        tearDownModule()  # unittest skips it when set-up fails
        raise


def build_and_install():
    global deb_path, rpm_path, scratch
    outputs = build_packages()
    deb_path = os.path.join(work, f"{NAME}_{VERSION}_amd64.deb")
    rpm_path = os.path.join(work, f"{NAME}-{VERSION}-1.x86_64.rpm")
    # Each script names the package it made on its last line.
    for kind, path in (("deb", deb_path), ("rpm", rpm_path)):
        if outputs[kind].splitlines()[-1:] != [path]:
            raise AssertionError(f"scripts/package-{kind}.sh did not make {path}:\n{outputs[kind][-3000:]}")

    # A scratch root with a database of its own; the libraries are this
    # machine's, not the scratch root's, hence --force-depends.
    scratch = os.path.join(work, "root")
    admin = os.path.join(scratch, "var", "lib", "dpkg")
    for d in ("updates", "info"):
        os.makedirs(os.path.join(admin, d))
    open(os.path.join(admin, "status"), "w").close()
    r = run("dpkg", f"--root={scratch}", f"--log={work}/dpkg.log", "--force-depends", "--force-not-root",
            "--install", deb_path, timeout=120)
    if r.returncode != 0:
        raise AssertionError(f"dpkg --install into the scratch root failed:\n{r.stdout}{r.stderr}")


def tearDownModule():
    if work:
        shutil.rmtree(work, ignore_errors=True)


def png_size(data):
    """(width, height) of a well-formed PNG: signature, chunk checksums, an
    IHDR first and an IEND last, and image data that inflates to exactly the
    rows the header announces. Anything else fails."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("no PNG signature")
    at, chunks, idat = 8, [], b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) != crc:
            raise AssertionError(f"damaged {kind!r} chunk")
        chunks.append(kind)
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if chunks[0] != b"IHDR" or chunks[-1] != b"IEND":
        raise AssertionError(f"chunk order {chunks}")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    row = 1 + (width * channels * depth + 7) // 8
    if len(zlib.decompress(idat)) != height * row:
        raise AssertionError("image data does not match the header")
    return width, height


def launcher_entries(path):
    """The [Desktop Entry] group of a launcher, read by GLib as desktops do."""
    import gi
    gi.require_version("GLib", "2.0")
    from gi.repository import GLib
    keys = GLib.KeyFile()
    keys.load_from_file(path, GLib.KeyFileFlags.NONE)
    group = "Desktop Entry"
    return {key: keys.get_string(group, key) for key in keys.get_keys(group)[0]}


def depends_clauses(control_depends):
    """[[(name, relation or None), alternatives...], ...] of a Depends field."""
    clauses = []
    for clause in control_depends.split(","):
        alternatives = []
        for alternative in clause.split("|"):
            m = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]+)(?:\s*\(([<>=]+)\s*([^)\s]+)\))?\s*", alternative)
            if not m:
                raise AssertionError(f"malformed Depends entry {alternative!r}")
            alternatives.append((m.group(1), (m.group(2), m.group(3)) if m.group(2) else None))
        clauses.append(alternatives)
    return clauses


def installed_here(name, relation):
    """Whether this machine has the package installed at a version that satisfies relation."""
    r = run("dpkg-query", "-W", "-f=${db:Status-Abbrev} ${Version}", name)
    if r.returncode != 0 or not r.stdout.startswith("ii "):
        return False
    if relation is None:
        return True
    return run("dpkg", "--compare-versions", r.stdout.split()[1], relation[0], relation[1]).returncode == 0


def tar_members(data):
    """{path without './': (TarInfo, bytes or None)} of a tar archive."""
    members = {}
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for info in archive.getmembers():
            content = archive.extractfile(info).read() if info.isfile() else None
            members[info.name.removeprefix("./").rstrip("/")] = (info, content)
    return members


class DebianPackageTest(E2ETestCase):
    def test_control_data_names_the_libraries_and_this_machine_satisfies_it(self):
        field = lambda name: run("dpkg-deb", "--field", deb_path, name).stdout.strip()
        self.assertEqual(field("Package"), NAME)
        self.assertEqual(field("Version"), VERSION)
        self.assertEqual(field("Architecture"), "amd64")
        self.assertEqual(field("Description").splitlines()[0], "Orvane native desktop client")
        clauses = depends_clauses(field("Depends"))
        names = [{name for name, _ in clause} for clause in clauses]
        for wanted in ({"libgtk-3-0"}, {"libwebkit2gtk-4.1-0"}, {"libsecret-1-0"},
                       {"libayatana-appindicator3-1", "libappindicator3-1"}, {"libcurl4"}):
            self.assertIn(wanted, names, field("Depends"))
        # The program runs on this machine, so every clause must hold here:
        # a misspelt or invented package name cannot.
        for clause in clauses:
            self.assertTrue(any(installed_here(name, relation) for name, relation in clause),
                            f"no installed package satisfies {clause}")

    def test_archive_and_scratch_root_hold_exactly_the_files_owned_by_root(self):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb_path], capture_output=True, check=True,
                              timeout=60).stdout
        members = tar_members(data)
        files = {path: info for path, (info, _) in members.items() if not info.isdir()}
        self.assertEqual(set(files), set(FILES))
        for path, (info, _) in members.items():
            self.assertEqual((info.uname, info.gname), ("root", "root"), path)
            if path in FILES:
                self.assertTrue(info.isfile(), path)
            self.assertEqual(info.mode & 0o7777, FILES.get(path, 0o755), path)

        # dpkg installed them where the archive says, and records them.
        listed = run("dpkg", f"--root={scratch}", "--listfiles", NAME).stdout.split()
        status = run("dpkg", f"--root={scratch}", "--status", NAME).stdout
        self.assertIn("Status: install ok installed", status)
        for path, mode in FILES.items():
            self.assertIn("/" + path, listed)
            st = os.stat(os.path.join(scratch, path))
            self.assertEqual(st.st_mode & 0o7777, mode, path)
            self.assertEqual(read(os.path.join(scratch, path)), members[path][1], path)
        installed = {os.path.relpath(os.path.join(d, f), scratch)
                     for d, _, fs in os.walk(os.path.join(scratch, "usr")) for f in fs}
        self.assertEqual(installed, set(FILES))

    def test_icons_are_valid_pngs_at_their_theme_sizes_and_the_launcher_names_them(self):
        for size, path in ICONS.items():
            self.assertEqual(png_size(read(os.path.join(scratch, path))), (size, size), path)
        entry = launcher_entries(os.path.join(scratch, LAUNCHER))
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Orvane")
        self.assertEqual(entry["Terminal"], "false")
        # The launcher starts the installed program by name from PATH, and the
        # icon name is the installed icons' file name.
        self.assertEqual(entry["Exec"], NAME)
        self.assertTrue(os.access(os.path.join(scratch, "usr/bin", entry["Exec"]), os.X_OK))
        self.assertTrue(all(os.path.basename(p) == entry["Icon"] + ".png" for p in ICONS.values()))

    def test_software_centre_metadata_is_valid_and_names_the_launcher_and_the_release(self):
        path = os.path.join(scratch, METAINFO)
        r = run("appstreamcli", "validate", "--no-net", "--pedantic", path, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        component = ElementTree.parse(path).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("name"), "Orvane")
        self.assertTrue(component.findtext("summary"))
        self.assertTrue(component.find("description/p").text.strip())
        self.assertTrue(component.findtext("project_license"))
        launchable = component.find("launchable")
        self.assertEqual((launchable.get("type"), launchable.text), ("desktop-id", os.path.basename(LAUNCHER)))
        self.assertTrue(os.path.exists(os.path.join(scratch, "usr/share/applications", launchable.text)))
        self.assertEqual(component.find("url[@type='homepage']").text, production_origin())
        self.assertEqual([r.get("version") for r in component.findall("releases/release")], [VERSION])
        self.assertEqual(component.findtext("provides/binary"), NAME)

    def test_installed_binary_carries_the_letters_DEB_once(self):
        installed = read(os.path.join(scratch, BINARY))
        self.assertEqual(MARKER.findall(installed), [b"DEB"])
        # Stripped: the build's binary has debug sections, the package none.
        self.assertIn(b".debug_info", read(RELEASE_BIN))
        self.assertNotIn(b".debug_info", installed)


class PlaceholderKeyTest(E2ETestCase):
    def test_packaging_a_binary_with_the_placeholder_update_key_fails_clearly(self):
        out = os.path.join(work, "refused")
        env = {k: v for k, v in os.environ.items() if k != "ORVANE_PACKAGE_PLACEHOLDER_KEY"}
        # The test build's shipped-values binary when it has the placeholder
        # (the default), and a stand-in with the placeholder's bytes either way.
        standin = os.path.join(work, "placeholder-key-binary")
        with open(standin, "wb") as f:
            f.write(b"\x7fELF stand-in\0ORVANE_UPDATER_PUBLIC_KEY_PLACEHOLDER\0")
        os.chmod(standin, 0o755)
        binaries = [standin] + ([RELEASE_BIN] if b"ORVANE_UPDATER_PUBLIC_KEY_PLACEHOLDER" in read(RELEASE_BIN) else [])
        for kind, binary in ((k, b) for k in ("deb", "rpm") for b in binaries):
            r = run(os.path.join(SOURCE_DIR, "scripts", f"package-{kind}.sh"), "--binary", binary,
                    "--output", out, env=env, stdin=subprocess.DEVNULL, timeout=240)
            self.assertNotEqual(r.returncode, 0, r.stdout)
            self.assertIn("was built without a real update key (ORVANE_UPDATER_PUBKEY is the placeholder)", r.stderr)
            self.assertIn("-DORVANE_UPDATER_PUBKEY=", r.stderr)
            self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])


class InstalledProgramTest(ShellTestCase):
    def test_installed_program_shows_its_window_and_keeps_running_until_closed(self):
        origin = production_origin()
        host = re.match(r"https?://([^/:]+)", origin).group(1)
        port = 443 if origin.startswith("https:") else 80
        requests = []
        proxy = socket.socket()
        proxy.bind(("127.0.0.1", 0))
        proxy.listen(8)

        def serve():
            while True:
                try:
                    conn, _ = proxy.accept()
                except OSError:
                    return
                with conn:
                    conn.settimeout(5)
                    try:
                        requests.append(conn.recv(4096).split(b"\r\n")[0].decode("latin-1"))
                        conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    except OSError:
                        pass
        threading.Thread(target=serve, daemon=True).start()

        address = f"http://127.0.0.1:{proxy.getsockname()[1]}"
        env = {k: address for k in ("http_proxy", "https_proxy", "all_proxy",
                                    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY")}
        env.update({"no_proxy": None, "NO_PROXY": None})
        try:
            with Shell(binary=os.path.join(scratch, BINARY), env=env) as shell:
                wid = shell.window(30)
                x, y, w, h = geometry(wid)
                # The splash page of its own app scheme paints the window.
                wait_for(lambda: screen_pixel(x + 20, y + h - 20) == SPLASH_BACKGROUND, 15, 0.01,
                         "the splash page on screen")
                # Then it hands over to the live site at its production origin.
                expected = {f"CONNECT {host}:{port} HTTP/1.1", f"GET {origin}/home HTTP/1.1"}
                wait_for(lambda: expected & set(requests), 20, 0.05, f"a request for {origin}/home")
                # Refused, it stays: once the failed load has been handled,
                # the process runs and the window is shown.
                wait_for(lambda: f"could not load {origin}/home" in shell.stdout(), 60, 0.1,
                         "the refused load handled")
                self.assertIsNone(shell.proc.poll(), shell.stderr()[-2000:])
                self.assertEqual(shell.window(5), wid)
                # One name ties the program to its launcher on the desktop: the
                # launcher's file name, its StartupWMClass and the window's
                # class (both parts) say the same, and so do the dock badge's
                # application:// address and the notifications' desktop-entry
                # hint, which the program sends by the name its window carries
                # (badge_test, live_notifications_test).
                name = os.path.basename(LAUNCHER)[:-len(".desktop")]
                self.assertEqual(name, DESKTOP_ENTRY)
                self.assertEqual(launcher_entries(os.path.join(scratch, LAUNCHER))["StartupWMClass"], name)
                wm_class = run("xprop", "-id", wid, "WM_CLASS").stdout
                self.assertEqual(re.findall(r'"([^"]*)"', wm_class), [name, name], wm_class)
                close_window(wid)
                shell.expect_exit(0, 15)
        finally:
            proxy.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
            proxy.close()


class RpmPackageTest(E2ETestCase):
    def query(self, *args):
        r = run("rpm", "--query", "--package", *args, rpm_path)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_header_names_the_package_and_requires_the_libraries(self):
        self.assertEqual(self.query("--queryformat", "%{NAME} %{VERSION} %{RELEASE} %{ARCH}"),
                         f"{NAME} {VERSION} 1 x86_64")
        self.assertEqual(self.query("--queryformat", "%{SUMMARY}"), "Orvane native desktop client")
        requires = self.query("--requires").splitlines()
        for soname in ("libgtk-3.so.0()(64bit)", "libwebkit2gtk-4.1.so.0()(64bit)", "libsecret-1.so.0()(64bit)"):
            self.assertIn(soname, requires)
        self.assertIn("(libayatana-appindicator3.so.1()(64bit) or libappindicator3.so.1()(64bit))", requires)
        self.assertIn("libcurl.so.4()(64bit)", requires)

    def test_payload_is_the_debian_files_with_the_letters_RPM(self):
        listed = self.query("--list").split()
        self.assertEqual(sorted(listed), sorted("/" + path for path in FILES))
        with open(rpm_path, "rb") as package:
            payload = subprocess.run(["rpm2archive", "-"], stdin=package, capture_output=True, check=True,
                                     timeout=60).stdout
        members = tar_members(payload)
        self.assertEqual(set(members), set(FILES))
        for path, (info, content) in members.items():
            self.assertEqual((info.uname, info.gname, info.mode & 0o7777), ("root", "root", FILES[path]), path)
            installed = read(os.path.join(scratch, path))
            if path == BINARY:
                self.assertEqual(MARKER.findall(content), [b"RPM"])
                # Nothing else differs from the Debian package's binary.
                self.assertEqual(content.replace(b"PKG-KIND:RPM", b"PKG-KIND:DEB"), installed)
            else:
                self.assertEqual(content, installed, path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
