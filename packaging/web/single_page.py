#!/usr/bin/env python3
"""The one-file web download: the served page (index.html) with varo.js,
varo.wasm and data.varo inside it, base64, so that it plays when opened
straight from the disk, where a page may not fetch the files beside it.
The page reads them from window.varoEmbedded (src/web/page_loading.js).
The same files give the same bytes.

The zip's LICENSE goes at the top, in a comment: the page carries the
same notices as the zip. Its Content-Security-Policy is the served page's,
with the embedded files' script among the hashed ones and data: addresses
as the only place it fetches from.

Usage: single_page.py FOLDER OUTPUT   (FOLDER holds the zip's five files)
"""

import base64
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "web"))
from page_policy import with_policy  # noqa: E402

MARK = "<!-- embedded files -->"


def main():
    folder, output = sys.argv[1], sys.argv[2]
    with open(os.path.join(folder, "index.html"), encoding="utf-8") as f:
        page = f.read()
    if page.count(MARK) != 1:
        sys.exit("single_page: %s/index.html has no single %r to put the files at" % (folder, MARK))
    files = []
    for name in ("varo.js", "varo.wasm", "data.varo"):
        with open(os.path.join(folder, name), "rb") as f:
            files.append("  '%s': '%s'" % (name, base64.b64encode(f.read()).decode("ascii")))
    with open(os.path.join(folder, "LICENSE"), encoding="utf-8") as f:
        # A comment may not hold two hyphens in a row.
        notices = f.read().replace("--", "- -").replace("--", "- -")
    doctype = "<!DOCTYPE html>\n"
    if not page.startswith(doctype):
        sys.exit("single_page: %s/index.html does not start with %r" % (folder, doctype))
    page = doctype + "<!--\n" + notices.rstrip("\n") + "\n-->\n" + page[len(doctype):]
    embedded = "<script>\nvar varoEmbedded = {\n%s\n};\n</script>" % ",\n".join(files)
    partial = output + ".partial"
    try:
        with open(partial, "w", encoding="utf-8", newline="\n") as f:
            f.write(with_policy(page.replace(MARK, embedded), "data:"))
        os.replace(partial, output)
    except BaseException:
        if os.path.exists(partial):
            os.remove(partial)
        raise


if __name__ == "__main__":
    main()
