#!/usr/bin/env python3
"""python3 -m http.server as a server that does not know WebAssembly runs
it: .wasm files go out as application/octet-stream. Takes the same
arguments (PORT --bind ADDRESS --directory FOLDER)."""

import argparse
import functools
import http.server


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{".wasm": "application/octet-stream"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--directory", required=True)
    opts = parser.parse_args()
    server = http.server.ThreadingHTTPServer((opts.bind, opts.port), functools.partial(Handler, directory=opts.directory))
    print("Serving HTTP on %s port %d" % server.server_address[:2], flush=True)
    with server:
        server.serve_forever()


if __name__ == "__main__":
    main()
