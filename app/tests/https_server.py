#!/usr/bin/env python3
"""A local HTTPS server for the updater's tests.

  https_server.py ROOT WORK

Makes a certificate authority (WORK/ca.pem) and a certificate for 127.0.0.1 signed by it,
serves the files of ROOT on 127.0.0.1 at a free port and prints the port on a line of its
own. a path holding /redirect/ answers 302 to the path without
that segment; /status/N answers status N. Each request's path
and User-Agent go to WORK/requests.log. /stall/ answers 200 with a body of 1000
bytes, sends ten of them and then nothing for a minute. It ends when its standard input closes, or after
ten minutes.
"""
import functools
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(work):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Tessera Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.SimpleHTTPRequestHandler):
    log_path = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(self.log_path, "a") as log:
            log.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))
        if "/redirect/" in self.path:
            self.send_response(302)
            self.send_header("Location", self.path.replace("/redirect/", "/", 1))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/stall/"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(60)
            return
        if self.path.startswith("/status/"):
            body = b"no\n"
            self.send_response(int(self.path[len("/status/"):]))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()


def main():
    root, work = sys.argv[1], sys.argv[2]
    make_certificates(work)
    Handler.log_path = os.path.join(work, "requests.log")
    open(Handler.log_path, "w").close()
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=root))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(work, "server.pem"), os.path.join(work, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    threading.Timer(600, lambda: os._exit(0)).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
