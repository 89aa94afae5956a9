#!/usr/bin/env python3
"""A shell on a terminal device of its own, shown by a web page in the browser.

    WebTerminalServer.py FOLDER SCRIPT

Runs `bash --norc --noprofile -c SCRIPT` in FOLDER on a pty it holds and serves on 127.0.0.1:
  /          an xterm.js terminal on that pty
  /canvas    a canvas that draws the pty's output and relays its keydown events
  /form      a plain form: a text field and an editable paragraph
  POST /input        bytes written to the pty
  GET /output?from=N the pty's output from byte N, once there is any (long poll)
It writes into FOLDER: `port` once it listens, `requests` (one line per path asked for) and
`output` (everything the shell wrote). SIGTERM ends it and its shell.
"""
import os
import pty
import signal
import struct
import sys
import termios
import fcntl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlparse, parse_qs

HERE = os.path.dirname(os.path.abspath(__file__))
XTERM = os.path.join(HERE, "node_modules", "@xterm", "xterm")

folder, script = sys.argv[1], sys.argv[2]
output = bytearray()
changed = threading.Condition()

pid, master = pty.fork()
if pid == 0:
    os.chdir(folder)
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-c", script])
fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))


def append(path, data):
    with open(os.path.join(folder, path), "ab") as f:
        f.write(data)


def read_pty():
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            data = b""
        with changed:
            if data:
                output.extend(data)
                append("output", data)
            changed.notify_all()
        if not data:
            return


PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>%(title)s</title>
<style>body { margin: 0; background: #000; } #screen { margin: 8px; }</style>
%(head)s</head>
<body>%(body)s
<script>
let sent = Promise.resolve();
function send(text) {
  sent = sent.then(() => fetch("/input", {method: "POST", body: text}));
}
async function follow(show) {
  for (let at = 0;;) {
    const reply = await fetch("/output?from=" + at);
    const bytes = new Uint8Array(await reply.arrayBuffer());
    at += bytes.length;
    show(bytes);
  }
}
%(script)s
</script></body></html>
"""

TERMINAL = PAGE % {
    "title": "Web Terminal",
    "head": '<link rel="stylesheet" href="/xterm.css"><script src="/xterm.js"></script>',
    "body": '<div id="screen"></div>',
    "script": """
const term = new Terminal({cols: 80, rows: 24, fontFamily: "DejaVu Sans Mono", fontSize: 16});
term.open(document.getElementById("screen"));
term.onData(send);
follow((bytes) => term.write(bytes));
""",
}

# A remote screen: the page draws what the far side sends and relays the keys it gets.
CANVAS = PAGE % {
    "title": "Web Canvas",
    "head": "",
    "body": '<canvas id="screen" tabindex="0" width="800" height="480"></canvas>',
    "script": """
const canvas = document.getElementById("screen");
const pen = canvas.getContext("2d");
const decoder = new TextDecoder();
let lines = [""];
function draw() {
  pen.fillStyle = "#000";
  pen.fillRect(0, 0, canvas.width, canvas.height);
  pen.fillStyle = "#eee";
  pen.font = "16px 'DejaVu Sans Mono'";
  lines.slice(-24).forEach((line, i) => pen.fillText(line, 4, 18 + 19 * i));
}
function take(bytes) {
  for (const c of decoder.decode(bytes, {stream: true}).replace(/\\x1b\\[[0-9;?]*[A-Za-z]/g, "")) {
    if (c === "\\n") lines.push("");
    else if (c >= " ") lines[lines.length - 1] += c;
  }
  draw();
}
const keys = {Enter: "\\r", Backspace: "\\x7f", Tab: "\\t", Escape: "\\x1b"};
canvas.addEventListener("keydown", (e) => {
  const text = e.key.length === 1 ? e.key : keys[e.key];
  if (text === undefined || e.ctrlKey || e.altKey) return;
  e.preventDefault();
  send(text);
});
draw();
follow(take);
""",
}


# Fields a page edits itself, which keep their text.
FORM = PAGE % {
    "title": "Web Form",
    "head": "",
    "body": '<input id="name" aria-label="Name" autofocus>'
    '<div id="notes" aria-label="Notes" contenteditable="true" tabindex="0"></div>',
    "script": """
follow(() => {});
""",
}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urlparse(self.path)
        append("requests", (url.path + "\n").encode())
        if url.path == "/":
            self.reply(TERMINAL.encode(), "text/html; charset=utf-8")
        elif url.path == "/canvas":
            self.reply(CANVAS.encode(), "text/html; charset=utf-8")
        elif url.path == "/form":
            self.reply(FORM.encode(), "text/html; charset=utf-8")
        elif url.path in ("/xterm.js", "/xterm.css"):
            name = url.path[1:]
            with open(os.path.join(XTERM, "lib" if name.endswith(".js") else "css", name), "rb") as f:
                kind = "text/javascript" if name.endswith(".js") else "text/css"
                self.reply(f.read(), kind)
        elif url.path == "/output":
            at = int(parse_qs(url.query).get("from", ["0"])[0])
            with changed:
                changed.wait_for(lambda: len(output) > at, timeout=10)
                body = bytes(output[at:])
            self.reply(body, "application/octet-stream")
        else:
            self.send_error(404)

    def do_POST(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if urlparse(self.path).path == "/input":
            os.write(master, data)
            self.reply(b"", "text/plain")
        else:
            self.send_error(404)


def main():
    def end(*_):
        os.kill(pid, signal.SIGKILL)
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=read_pty, daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(os.path.join(folder, "port.new"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(folder, "port.new"), os.path.join(folder, "port"))
    while True:
        signal.pause()


main()
