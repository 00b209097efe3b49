#!/usr/bin/python3
"""Runs a command beside two HTTPS servers on 127.0.0.1, for the webhook tests.

    https_server.py -- COMMAND [ARGS...]

Makes a certificate authority of its own and, with it, a certificate for
127.0.0.1 and localhost; a second server shows a self-signed certificate for
the same names, which nothing trusts. The command finds them in its
environment:

    TARN_TEST_HTTPS_PORT        the server with the authority's certificate
    TARN_TEST_HTTPS_ROGUE_PORT  the server with the self-signed one
    TARN_TEST_HTTPS_CA          the authority's certificate (PEM)
    TARN_TEST_HTTPS_LOG         one JSON line per request either server read:
                                {"port", "method", "path", "contentType", "body"}

Paths: /ok answers 204 (as Discord does), /fail 500, /moved 302 to a plain
http address, /slow answers 204 after 3 seconds. The exit code is the
command's.
"""

import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

# The address as an IP entry and as a DNS entry too: Wine's check of the name
# reads only DNS entries.
SAN = "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_certificates(folder):
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
            "-subj", "/CN=Tarn webhook test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("req", *key, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1", cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write(SAN + "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "30", "-extfile", "server.ext", "-out", "server.pem",
            cwd=folder)
    openssl("req", "-x509", *key, "-keyout", "rogue.key", "-out", "rogue.pem", "-days", "30",
            "-subj", "/CN=127.0.0.1", "-addext", SAN, cwd=folder)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()
    log_path = ""

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        entry = {"port": self.server.server_address[1], "method": "POST", "path": self.path,
                 "contentType": self.headers.get("Content-Type"), "body": body}
        with Handler.log_lock, open(Handler.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
        if self.path == "/slow":
            time.sleep(3)
        status, headers = {
            "/ok": (204, {}),
            "/slow": (204, {}),
            "/fail": (500, {}),
            "/moved": (302, {"Location": "http://127.0.0.1:9/ok"}),
        }.get(self.path, (404, {}))
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()


def serve(folder, name):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, name + ".pem"),
                            os.path.join(folder, name + ".key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "--":
        sys.exit(__doc__)
    folder = tempfile.mkdtemp(prefix="tarn-https-")
    try:
        make_certificates(folder)
        Handler.log_path = os.path.join(folder, "requests.jsonl")
        open(Handler.log_path, "w").close()
        good = serve(folder, "server")
        rogue = serve(folder, "rogue")
        env = dict(os.environ,
                   TARN_TEST_HTTPS_PORT=str(good.server_address[1]),
                   TARN_TEST_HTTPS_ROGUE_PORT=str(rogue.server_address[1]),
                   TARN_TEST_HTTPS_CA=os.path.join(folder, "ca.pem"),
                   TARN_TEST_HTTPS_LOG=Handler.log_path)
        code = subprocess.call(sys.argv[2:], env=env)
        good.shutdown()
        rogue.shutdown()
        sys.exit(code)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
