#!/usr/bin/env python3
"""Writes the page's Content-Security-Policy from what the page holds: its
own inline scripts and style sheet by their SHA-256 hashes, the scripts
they add (varo.js), the WebAssembly they compile, the favicon (a data:
address), and the files it fetches: its own server's (connect-src 'self'),
or, for the one-file page, the data: addresses its files are kept in.
Nothing else: no other script, style, frame, form, image or connection.

    page_policy.py IN OUT            the served page
    with_policy(page, "data:")       the one-file page (packaging/web/single_page.py)

The page names the policy once, in an empty
<meta http-equiv="Content-Security-Policy" content="">, which is filled in.
"""

import base64
import hashlib
import re
import sys

META = re.compile(r'(<meta http-equiv="Content-Security-Policy" content=")[^"]*(">)')


def digest(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode("ascii")


def with_policy(page, connect="'self'"):
    """`page` with its policy filled in for the inline scripts and style
    sheets it holds now; `connect` is where it may fetch from."""
    scripts = [digest(s) for s in re.findall(r"<script>(.*?)</script>", page, re.S)]
    styles = [digest(s) for s in re.findall(r"<style>(.*?)</style>", page, re.S)]
    if len(META.findall(page)) != 1 or not scripts or re.search(r"<script[^>]*\ssrc=", page):
        raise ValueError("the page should name its policy once, and hold its scripts inline")
    policy = "; ".join([
        "default-src 'none'",
        # What a hashed script adds (varo.js) may run; 'strict-dynamic'
        # leaves out every other source.
        "script-src %s 'strict-dynamic' 'wasm-unsafe-eval'" % " ".join(scripts),
        "style-src %s" % " ".join(styles),
        "connect-src %s" % connect,
        "img-src data:",
        "base-uri 'none'",
        "form-action 'none'",
    ])
    return META.sub(lambda m: m.group(1) + policy + m.group(2), page)


def main():
    source, output = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        page = f.read()
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(with_policy(page))


if __name__ == "__main__":
    main()
