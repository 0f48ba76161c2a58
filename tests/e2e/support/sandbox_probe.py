"""What a compromised web process sees: run as

    python3 sandbox_probe.py PID PROBES_JSON

it joins the mount, network, IPC and UTS namespaces of process PID (the
engine's web process), drops every capability, as the web process of a
desktop user has none, and then tries each probe, printing one JSON list of
outcomes. A probe is [kind, path]:

    ["list", dir]       -> the sorted entries, or the error's name
    ["read", file]      -> "read <n> bytes", or the error's name
    ["write", file]     -> "written", or the error's name
    ["connect", path]   -> "connected", or the error's name (a path starting
                           with "@" names an abstract socket)
    ["caps", ""]        -> the effective capabilities, as a number

Everything it needs is imported before it leaves the test's file system."""

import ctypes
import errno
import json
import os
import socket
import sys

libc = ctypes.CDLL(None, use_errno=True)
PR_CAPBSET_DROP = 24
PR_SET_NO_NEW_PRIVS = 38
CAP_VERSION_3 = 0x20080522


class CapHeader(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]


class CapData(ctypes.Structure):
    _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32), ("inheritable", ctypes.c_uint32)]


def fail(what):
    code = ctypes.get_errno()
    sys.stderr.write(f"{what}: {os.strerror(code)}\n")
    sys.exit(2)


def enter(pid):
    fds = [os.open(f"/proc/{pid}/ns/{kind}", os.O_RDONLY) for kind in ("ipc", "uts", "net", "mnt")]
    for fd in fds:
        if libc.setns(fd, 0) != 0:
            fail("setns")
        os.close(fd)
    # The mount namespace's root is the sandbox's (bubblewrap pivoted into it).
    os.chdir("/")


def drop_capabilities():
    for cap in range(64):
        libc.prctl(PR_CAPBSET_DROP, cap, 0, 0, 0)
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        fail("no_new_privs")
    header = CapHeader(CAP_VERSION_3, 0)
    data = (CapData * 2)()
    if libc.capset(ctypes.byref(header), data) != 0:
        fail("capset")


def effective_capabilities():
    header = CapHeader(CAP_VERSION_3, 0)
    data = (CapData * 2)()
    if libc.capget(ctypes.byref(header), data) != 0:
        fail("capget")
    return data[0].effective | (data[1].effective << 32)


def error_name(e):
    return errno.errorcode.get(e.errno, str(e.errno))


def probe(kind, path):
    try:
        if kind == "list":
            return sorted(os.listdir(path))
        if kind == "read":
            with open(path, "rb") as f:
                return f"read {len(f.read())} bytes"
        if kind == "write":
            with open(path, "wb") as f:
                f.write(b"planted by the web process")
            return "written"
        if kind == "connect":
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect("\0" + path[1:] if path.startswith("@") else path)
            finally:
                s.close()
            return "connected"
        if kind == "caps":
            return effective_capabilities()
    except OSError as e:
        return error_name(e)
    return "unknown probe"


def main():
    pid, probes = int(sys.argv[1]), json.loads(sys.argv[2])
    enter(pid)
    drop_capabilities()
    print(json.dumps([probe(kind, path) for kind, path in probes]))


if __name__ == "__main__":
    main()
