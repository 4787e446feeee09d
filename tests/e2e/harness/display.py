"""The road's own X display: Xvfb behind a cookie, screenshots, and a
sampler of how fast the app's window answers.
"""

import os
import secrets
import select
import struct
import subprocess
import threading
import time
import zlib

from . import processes


def start_xvfb(folder, screen):
    """Starts Xvfb on a free display, reachable with the cookie in
    `folder`/Xauthority only. Returns (process, DISPLAY, XAUTHORITY)."""
    authority = os.path.join(folder, "Xauthority")
    cookie = secrets.token_hex(16)
    open(authority, "ab").close()
    # The server takes every cookie of its file; the clients look one up by
    # the display's number, added once the server has chosen it.
    subprocess.run(["xauth", "-q", "-f", authority, "add", ":0", ".", cookie], check=True)
    read, write = os.pipe()
    server = processes.start(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-auth", authority,
                              "-nolisten", "tcp", "-noreset", "+extension", "RANDR"],
                             stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "xvfb.log"), "wb"),
                             pass_fds=(write,))
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        number = pipe.readline().strip()
    if not number:
        server.wait()
        raise RuntimeError("Xvfb did not start (see xvfb.log)")
    display = ":" + number.decode()
    subprocess.run(["xauth", "-q", "-f", authority, "add", display, ".", cookie], check=True)
    return server, display, authority


def _png(width, height, rgb_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rgb_rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")


def screenshot(path):
    """Writes the whole screen of $DISPLAY to `path` as PNG."""
    from Xlib import X, display as xdisplay
    connection = xdisplay.Display()
    try:
        root = connection.screen().root
        geometry = root.get_geometry()
        width, height = geometry.width, geometry.height
        rows = []
        # In bands: one request for the whole screen may pass the server's limit.
        band = 64
        for top in range(0, height, band):
            rows_here = min(band, height - top)
            image = root.get_image(0, top, width, rows_here, X.ZPixmap, 0xFFFFFFFF)
            data = image.data if isinstance(image.data, bytes) else bytes(image.data)
            stride = len(data) // rows_here
            for row in range(rows_here):
                line = data[row * stride:row * stride + width * 4]
                rgb = bytearray(width * 3)
                rgb[0::3] = line[2::4]
                rgb[1::3] = line[1::4]
                rgb[2::3] = line[0::4]
                rows.append(bytes(rgb))
        with open(path, "wb") as out:
            out.write(_png(width, height, rows))
    finally:
        connection.close()


def find_windows(pid):
    """The mapped top-level windows of the process `pid` (by _NET_WM_PID)."""
    from Xlib import X, display as xdisplay
    connection = xdisplay.Display()
    try:
        pid_atom = connection.intern_atom("_NET_WM_PID")
        found = []

        def walk(window, depth):
            try:
                attributes = window.get_attributes()
                owner = window.get_full_property(pid_atom, X.AnyPropertyType)
            except Exception:  # The window went while we looked.
                return
            if owner and owner.value and owner.value[0] == pid and attributes.map_state == X.IsViewable:
                found.append(window.id)
                return
            if depth < 3:
                for child in window.query_tree().children:
                    walk(child, depth + 1)
        for child in connection.screen().root.query_tree().children:
            walk(child, 1)
        return found
    finally:
        connection.close()


def focused_window():
    """The window that holds the keyboard focus, or None."""
    from Xlib import display as xdisplay
    connection = xdisplay.Display()
    try:
        focus = connection.get_input_focus().focus
        return focus.id if hasattr(focus, "id") else None
    finally:
        connection.close()


class Responsiveness:
    """Times the window's answer to _NET_WM_PING, which the app answers on
    its main thread, one ping every `interval` seconds after the last answer:

        with Responsiveness(window) as sampler:
            ...                     # the work to watch
        assert sampler.worst() < 0.1, sampler.report()
    """

    def __init__(self, window, interval=0.005):
        self.window = window
        self.interval = interval
        self.samples = []  # (seconds since start, answer time in seconds)
        self._stop = threading.Event()
        self._thread = None
        self._error = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self._thread = threading.Thread(target=self._run, name="ping-sampler", daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join()
        if self._error:
            raise self._error

    def worst(self):
        return max((latency for _, latency in self.samples), default=0.0)

    def report(self):
        slow = sorted(self.samples, key=lambda s: -s[1])[:5]
        return "%d pings, worst %.0f ms (at %s s)" % (
            len(self.samples), self.worst() * 1000, ", ".join("%.2f" % t for t, _ in slow))

    def _run(self):
        from Xlib import X, display as xdisplay, protocol
        try:
            connection = xdisplay.Display()
            root = connection.screen().root
            # Qt answers on the root window with the structure masks.
            root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
            protocols = connection.intern_atom("WM_PROTOCOLS")
            ping = connection.intern_atom("_NET_WM_PING")
            target = connection.create_resource_object("window", self.window)
            began = time.monotonic()
            serial = 0
            while not self._stop.is_set():
                serial = (serial + 1) & 0xFFFFFFFF
                event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                                     data=(32, [ping, serial, self.window, 0, 0]))
                sent = time.monotonic()
                target.send_event(event, event_mask=0)
                connection.flush()
                answered = False
                while not answered and not self._stop.is_set():
                    if not connection.pending_events():
                        # Wait for the socket, a little at a time, so a stop is seen.
                        select.select([connection.fileno()], [], [], 0.05)
                        if not connection.pending_events():
                            continue
                    reply = connection.next_event()
                    if (reply.type == X.ClientMessage and reply.client_type == protocols
                            and reply.data[1][0] == ping and reply.data[1][1] == serial):
                        answered = True
                if answered:
                    self.samples.append((sent - began, time.monotonic() - sent))
                    self._stop.wait(self.interval)
                else:
                    # Stopped while a ping waited: it counts as long as it waited.
                    self.samples.append((sent - began, time.monotonic() - sent))
            connection.close()
        except Exception as error:  # Reported by stop().
            self._error = error


def clipboard_text(timeout=5.0):
    """What the CLIPBOARD selection holds as UTF-8 text (asked of its owner,
    as a paste does), or None when nobody holds it."""
    from Xlib import X, Xatom, display as xdisplay
    connection = xdisplay.Display()
    try:
        clipboard = connection.intern_atom("CLIPBOARD")
        utf8 = connection.intern_atom("UTF8_STRING")
        target = connection.intern_atom("TANDRO_E2E_PASTE")
        if connection.get_selection_owner(clipboard) == X.NONE:
            return None
        incr = connection.intern_atom("INCR")
        # Told of each piece of a long text sent in pieces (INCR).
        window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                                        event_mask=X.PropertyChangeMask)
        window.convert_selection(clipboard, utf8, target, X.CurrentTime)
        connection.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not connection.pending_events():
                select.select([connection.fileno()], [], [], 0.05)
                continue
            event = connection.next_event()
            if event.type == X.SelectionNotify and event.requestor == window:
                if event.property == X.NONE:
                    return None
                value = window.get_full_property(target, X.AnyPropertyType, sizehint=1 << 20)
                if value is not None and value.property_type == incr:
                    return _incremental(connection, window, target, deadline).decode("utf-8")
                data = value.value if value else b""
                return (data if isinstance(data, bytes) else bytes(data)).decode("utf-8")
        raise RuntimeError("the clipboard's owner did not answer")
    finally:
        connection.close()


def _incremental(connection, window, target, deadline):
    """A selection sent in pieces (INCR): each piece is read and deleted,
    which asks for the next, until an empty one ends it."""
    from Xlib import X
    window.delete_property(target)
    connection.flush()
    data = bytearray()
    while time.monotonic() < deadline:
        if not connection.pending_events():
            select.select([connection.fileno()], [], [], 0.05)
            continue
        event = connection.next_event()
        if event.type != X.PropertyNotify or event.window != window or event.atom != target \
                or event.state != X.PropertyNewValue:
            continue
        value = window.get_full_property(target, X.AnyPropertyType, sizehint=1 << 20)
        piece = value.value if value else b""
        piece = piece if isinstance(piece, bytes) else bytes(piece)
        window.delete_property(target)
        connection.flush()
        if not piece:
            return bytes(data)
        data += piece
    raise RuntimeError("the clipboard's owner did not send all of a long text")


class ClipboardOwner:
    """Holds `text` on the CLIPBOARD selection, as a program the user copied
    from does, until stopped or until another program takes the selection:

        with ClipboardOwner("銀行"):
            road.keys("ctrl+v")     # and wait for the field to show it
    """

    def __init__(self, text):
        self.data = text.encode("utf-8")
        self._stop = threading.Event()
        self._owned = threading.Event()
        self._thread = None
        self._error = None

    def __enter__(self):
        self._thread = threading.Thread(target=self._run, name="clipboard-owner", daemon=True)
        self._thread.start()
        if not self._owned.wait(10) and not self._error:
            self._error = RuntimeError("the clipboard could not be taken")
        if self._error:
            self.__exit__()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        if self._thread:
            self._thread.join()
        if self._error:
            raise self._error

    def _run(self):
        from Xlib import X, Xatom, display as xdisplay, protocol
        try:
            connection = xdisplay.Display()
            clipboard = connection.intern_atom("CLIPBOARD")
            utf8 = connection.intern_atom("UTF8_STRING")
            targets = connection.intern_atom("TARGETS")
            window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
            window.set_selection_owner(clipboard, X.CurrentTime)
            connection.flush()
            if connection.get_selection_owner(clipboard) != window:
                raise RuntimeError("another program kept the clipboard")
            self._owned.set()
            while not self._stop.is_set():
                if not connection.pending_events():
                    select.select([connection.fileno()], [], [], 0.05)
                    continue
                event = connection.next_event()
                if event.type == X.SelectionClear:
                    break
                if event.type != X.SelectionRequest:
                    continue
                prop = event.property if event.property != X.NONE else event.target
                if event.target == targets:
                    event.requestor.change_property(prop, Xatom.ATOM, 32, [targets, utf8, Xatom.STRING])
                elif event.target in (utf8, Xatom.STRING):
                    event.requestor.change_property(prop, event.target, 8, self.data)
                else:
                    prop = X.NONE
                reply = protocol.event.SelectionNotify(time=event.time, requestor=event.requestor,
                                                       selection=event.selection, target=event.target,
                                                       property=prop)
                event.requestor.send_event(reply)
                connection.flush()
            connection.close()
        except Exception as error:  # Reported by __exit__.
            self._error = error
            self._owned.set()
