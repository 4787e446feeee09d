"""A scripted OpenAI-compatible server on loopback.

The stand-in relays the app's chats to it (TANDRO_STANDIN_CHAT_URL), and a
Custom Model of the user-key route can point at it too (`url`, `model`). A
road queues the answers the model gives, in order:

    upstream.answer(Text("Here is the change:\\n```@tandro:edit(Sources/A.swift)\\n...```@tandro:end"))
    upstream.answer(ToolCall("read_files", {"file_paths": ["Sources/A.swift"]}), Text("Done."))

Each chat request that is not a merge takes the next queued answer; one
that finds the queue empty is answered with a short text and noted in
`unexpected`, which a road can assert empty. The app's fast-apply merge (a
lone user message holding "<update>…</update>") is answered with the
update as it stands: a road's edit that gives the whole new file is merged
into exactly that. Embeddings are small vectors made from each text's hash,
answered after `embeddings_delay` seconds.
Every request is kept in `requests` (path, headers, JSON body).
"""

import hashlib
import json
import re
import socket
import struct
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The tests' fake provider key (tests/support/FakeSecrets.h): the secrets
# sweep looks for it in everything a road leaves behind.
FAKE_PROVIDER_KEY = "sk-proj-TandroFakeSecret-userkey-91c2"
MODEL = "e2e-coder"


@dataclass
class Text:
    """A streamed text answer; `chunk`: the characters per chunk, when not
    the server's (a road that streams megabytes sends them in big chunks)."""
    text: str
    chunk: int = 0


@dataclass
class ToolCall:
    """A streamed answer calling one tool, after a short text."""
    name: str
    arguments: dict
    text: str = "Let me check."
    call_id: str = ""


@dataclass
class Held:
    """An answer that streams `first`, then waits until `release` is set
    (or the client leaves) before it streams `rest`: a road cancels or quits
    while it is held."""
    first: str
    rest: str = ""
    release: threading.Event = field(default_factory=threading.Event)


@dataclass
class Raw:
    """A streamed answer written as the server's own chunks, for the forms a
    road tries: each item is a delta (a dict), or a pair (delta,
    finish_reason) whose finish reason is written as given ("" included).
    `done` ends the stream with [DONE]; `drop` resets the connection after
    the last chunk instead of ending the body."""
    chunks: list
    done: bool = False
    drop: bool = False


@dataclass
class Failure:
    """An error answer with its status."""
    status: int
    message: str


@dataclass
class Request:
    path: str
    headers: dict
    body: dict


def _message_text(message):
    content = message.get("content")
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "\n".join(item.get("text", "") for item in content if isinstance(item, dict))
    return ""


_UPDATE = re.compile(r"<update>([\s\S]*?)</update>")


class Upstream:
    def __init__(self, pace=0.005, chunk=16):
        self.pace = pace
        self.chunk = chunk
        # Seconds each embeddings answer waits, so a road can act while
        # indexing runs.
        self.embeddings_delay = 0
        self.requests = []
        self.unexpected = []
        self._queue = []
        self._lock = threading.Lock()
        self._calls = 0
        upstream = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                upstream._record(self, {})
                if self.path.rstrip("/").endswith("/models"):
                    self._json(200, {"object": "list", "data": [{"id": MODEL, "object": "model"}]})
                else:
                    self._json(404, {"error": {"message": "no such route"}})

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                try:
                    body = json.loads(self.rfile.read(length) or b"{}")
                except ValueError:
                    self._json(400, {"error": {"message": "not JSON"}})
                    return
                upstream._record(self, body)
                if self.path.endswith("/embeddings"):
                    upstream._embeddings(self, body)
                elif self.path.endswith("/chat/completions"):
                    upstream._chat(self, body)
                else:
                    self._json(404, {"error": {"message": "no such route"}})

            def _json(self, status, value):
                data = json.dumps(value).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self._handler = Handler
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, name="upstream", daemon=True)
        self._thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d/v1" % self._server.server_address[1]

    def answer(self, *answers):
        """Queues answers for the next chat requests, in order."""
        with self._lock:
            self._queue.extend(answers)

    def pending(self):
        with self._lock:
            return len(self._queue)

    def chat_requests(self):
        """The chat requests (merges left out), oldest first."""
        return [r for r in list(self.requests) if r.path.endswith("/chat/completions") and not self._is_merge(r.body)]

    def close(self):
        for answer in self._queue:
            if isinstance(answer, Held):
                answer.release.set()
        self._server.shutdown()
        self._server.server_close()

    # --- serving

    def _record(self, handler, body):
        with self._lock:
            self.requests.append(Request(handler.path, {k.lower(): v for k, v in handler.headers.items()}, body))

    @staticmethod
    def _is_merge(body):
        messages = body.get("messages") or []
        return len(messages) == 1 and _UPDATE.search(_message_text(messages[0]) or "") is not None

    def _chat(self, handler, body):
        if self._is_merge(body):
            merged = _UPDATE.search(_message_text(body["messages"][0])).group(1)
            self._stream(handler, body, Text("<update>" + merged + "</update>"))
            return
        with self._lock:
            answer = self._queue.pop(0) if self._queue else None
            self._calls += 1
            call = self._calls
        if answer is None:
            self.unexpected.append(body)
            answer = Text("No answer was scripted for this request.")
        if isinstance(answer, Failure):
            handler._json(answer.status, {"error": {"message": answer.message, "type": "e2e"}})
            return
        if isinstance(answer, ToolCall) and not answer.call_id:
            answer.call_id = "call_e2e_%d" % call
        self._stream(handler, body, answer)

    def _chunk(self, delta, finish=None):
        event = {"object": "chat.completion.chunk", "model": MODEL,
                 "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
        return ("data: " + json.dumps(event) + "\n\n").encode()

    def _texts(self, text, chunk=0):
        chunk = chunk or self.chunk
        return [self._chunk({"content": text[at:at + chunk]}) for at in range(0, len(text), chunk)]

    def _raw(self, handler, answer):
        pieces = []
        for item in answer.chunks:
            delta, finish = item if isinstance(item, tuple) else (item, None)
            pieces.append(self._chunk(delta, finish))
        if answer.done:
            pieces.append(b"data: [DONE]\n\n")
        try:
            self._write(handler, pieces)
        except (BrokenPipeError, ConnectionResetError):
            return
        if answer.drop:
            # A reset, not an end: the client sees the connection fail.
            handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            handler.connection.close()

    def _stream(self, handler, body, answer):
        if not body.get("stream"):
            message = {"role": "assistant", "content": getattr(answer, "text", "")}
            handler._json(200, {"object": "chat.completion", "model": MODEL,
                                "choices": [{"index": 0, "message": message, "finish_reason": "stop"}]})
            return
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.send_header("Cache-Control", "no-cache")
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.close_connection = True
        if isinstance(answer, Raw):
            self._raw(handler, answer)
            return
        pieces = [self._chunk({"role": "assistant"})]
        finish = "stop"
        if isinstance(answer, ToolCall):
            arguments = json.dumps(answer.arguments)
            half = len(arguments) // 2
            pieces += self._texts(answer.text)
            pieces.append(self._chunk({"tool_calls": [{"index": 0, "id": answer.call_id, "type": "function",
                                                       "function": {"name": answer.name,
                                                                    "arguments": arguments[:half]}}]}))
            pieces.append(self._chunk({"tool_calls": [{"index": 0, "function": {"arguments": arguments[half:]}}]}))
            finish = "tool_calls"
        elif isinstance(answer, Held):
            pieces += self._texts(answer.first)
        else:
            pieces += self._texts(answer.text, answer.chunk)
        try:
            self._write(handler, pieces)
            if isinstance(answer, Held):
                # Keep-alive comments while held, so the connection is seen to live.
                while not answer.release.wait(0.5):
                    self._write(handler, [b": held\n\n"])
                self._write(handler, self._texts(answer.rest))
            self._write(handler, [self._chunk({}, finish), b"data: [DONE]\n\n"])
        except (BrokenPipeError, ConnectionResetError):
            pass  # The client left: nothing more to send.

    def _write(self, handler, pieces):
        for piece in pieces:
            handler.wfile.write(piece)
            handler.wfile.flush()
            if self.pace:
                time.sleep(self.pace)

    def embeddings_requests(self):
        return [r for r in list(self.requests) if r.path.endswith("/embeddings")]

    def _embeddings(self, handler, body):
        if self.embeddings_delay:
            time.sleep(self.embeddings_delay)
        texts = body.get("input")
        texts = [texts] if isinstance(texts, str) else list(texts or [])
        rows = []
        for index, text in enumerate(texts):
            digest = hashlib.sha256(str(text).encode()).digest()
            rows.append({"object": "embedding", "index": index,
                         "embedding": [(b - 128) / 128.0 for b in digest[:16]]})
        try:
            handler._json(200, {"object": "list", "model": body.get("model", MODEL), "data": rows})
        except (BrokenPipeError, ConnectionResetError):
            pass  # The client left (a cancelled indexing): nothing more to send.
