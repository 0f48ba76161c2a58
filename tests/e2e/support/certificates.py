"""A test certificate authority for the https test sites and the shell
runs that trust it."""

import os
import subprocess
import tempfile


class TestCA:
    """A certificate authority made with openssl for this test process, and
    server certificates it issues. The shell trusts it only where a test
    asks for that (Shell(trust_test_ca=True))."""

    _instance = None

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-ca-")
        self.ca = os.path.join(self.dir, "ca.pem")
        self._key = os.path.join(self.dir, "ca.key")
        self._issued = {}
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", self._key, "-out", self.ca, "-days", "2", "-subj", "/CN=Orvane test CA")

    @classmethod
    def get(cls):
        if cls._instance is None:
            cls._instance = TestCA()
        return cls._instance

    @staticmethod
    def _openssl(*args):
        r = subprocess.run(["openssl", *args], capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError(f"openssl {args[0]} failed: {r.stderr}")

    def issue(self, san="DNS:localhost,IP:127.0.0.1", self_signed=False):
        """(certificate, key) files for the names of san; self_signed makes one
        that no authority vouches for."""
        name = ("self-" if self_signed else "") + san.replace(":", "_").replace(",", "+")
        if name in self._issued:
            return self._issued[name]
        cert = os.path.join(self.dir, name + ".pem")
        key = os.path.join(self.dir, name + ".key")
        ext = os.path.join(self.dir, name + ".ext")
        with open(ext, "w") as f:
            f.write(f"subjectAltName={san}\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        if self_signed:
            self._openssl("req", "-x509", *ec, "-keyout", key, "-out", cert, "-days", "2",
                          "-subj", "/CN=localhost", "-addext", f"subjectAltName={san}")
        else:
            csr = os.path.join(self.dir, name + ".csr")
            self._openssl("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
            self._openssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self._key, "-CAcreateserial",
                          "-days", "2", "-out", cert, "-extfile", ext)
        self._issued[name] = (cert, key)
        return cert, key



# Where the TLS library of the web engine reads the system's trusted
# certificates on Debian.
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
