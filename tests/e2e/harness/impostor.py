"""Another user of the machine who takes a port the app's servers left: a
server on that port, bound in one of the forms that take connections to
127.0.0.1, running as another user, that completes a TLS handshake with a
certificate of its own where the client lets it and reads whatever comes.

Run as a program (by `Impostor`), as that user:
    impostor.py <form> <port> <certificate> <key>
it prints "listening" once it listens, "connection" as it takes each, and
on SIGTERM one line of JSON:
connections taken, handshakes completed, the bytes that came inside TLS
(the request, had a client sent one) and the first bytes of those that
did not come inside TLS."""

import json
import os
import pwd
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

# The forms of an address that take connections to 127.0.0.1:port.
FORMS = ("127.0.0.1", "0.0.0.0", "::", "::ffff:0.0.0.0", "::ffff:127.0.0.1")


def _ordinary_user():
    """An ordinary user of the machine other than this process's (the
    range of /etc/login.defs), or a free user id of that range."""
    first, last = 1000, 60000
    try:
        with open("/etc/login.defs", encoding="utf-8", errors="replace") as definitions:
            for line in definitions:
                fields = line.split()
                if len(fields) >= 2 and fields[0] == "UID_MIN":
                    first = int(fields[1])
                elif len(fields) >= 2 and fields[0] == "UID_MAX":
                    last = int(fields[1])
    except OSError:
        pass
    for entry in pwd.getpwall():
        if first <= entry.pw_uid <= last and entry.pw_uid != os.geteuid():
            return entry.pw_uid, entry.pw_gid
    taken = {entry.pw_uid for entry in pwd.getpwall()}
    uid = next(candidate for candidate in range(first + 4242, last) if candidate not in taken)
    return uid, uid


class Impostor:
    """The impostor program, started as another ordinary user on `port` in
    `form`; `report()` ends it and gives what it took."""

    def __init__(self, form, port, log):
        if os.geteuid() != 0:
            raise RuntimeError("becoming another user needs root")
        self.uid, self.gid = _ordinary_user()
        # A certificate of its own, which no authority signs either.
        self.folder = tempfile.mkdtemp(prefix="tandro-impostor-")
        os.chmod(self.folder, 0o755)
        certificate = os.path.join(self.folder, "certificate.pem")
        key = os.path.join(self.folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", certificate, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        # The program too, where that user may read it (a checkout may be private).
        program = os.path.join(self.folder, "impostor.py")
        shutil.copyfile(os.path.abspath(__file__), program)
        for path in (certificate, key, program):
            os.chmod(path, 0o644)
        self.process = subprocess.Popen([sys.executable, "-B", program, form, str(port), certificate, key],
                                        user=self.uid, group=self.gid, extra_groups=[], stdout=subprocess.PIPE,
                                        stderr=log, cwd="/", env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        line = self.process.stdout.readline().decode().strip()
        if line != "listening":
            self.process.wait()
            raise RuntimeError("the impostor did not listen on %s port %d (see the log)" % (form, port))
        self.form = form
        self._lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self._lines.append(line.decode().strip())

    def connections(self):
        """The connections it has taken so far."""
        return sum(1 for line in list(self._lines) if line == "connection")

    def report(self):
        """Ends it: what it took (connections, handshakes, secret_bytes, plain)."""
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        self._reader.join(timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)
        return json.loads(self._lines[-1])


def _serve(form, port, certificate, key):
    family = socket.AF_INET if "." in form and ":" not in form else socket.AF_INET6
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    listener.bind((form, port))
    listener.listen(16)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    taken = {"connections": 0, "handshakes": 0, "secret_bytes": 0, "plain": ""}
    stop_read, stop_write = os.pipe()
    signal.signal(signal.SIGTERM, lambda *_: os.write(stop_write, b"x"))
    print("listening", flush=True)
    while True:
        ready, _, _ = select.select([listener, stop_read], [], [])
        if stop_read in ready:
            break
        connection, _ = listener.accept()
        taken["connections"] += 1
        print("connection", flush=True)
        connection.settimeout(10)
        try:
            # What comes before any handshake is kept as it came.
            first = connection.recv(4096, socket.MSG_PEEK)
            if first[:1] != b"\x16":
                taken["plain"] += first.decode("latin-1")
                continue
            wrapped = context.wrap_socket(connection, server_side=True)
            taken["handshakes"] += 1
            while True:
                data = wrapped.recv(65536)
                if not data:
                    break
                taken["secret_bytes"] += len(data)
        except (ssl.SSLError, OSError):
            pass  # the client refused the certificate, or left
        finally:
            connection.close()
    print(json.dumps(taken), flush=True)


if __name__ == "__main__":
    _serve(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4])
