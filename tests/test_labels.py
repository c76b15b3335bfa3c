#!/usr/bin/env python3
"""Every test says in its labels what it needs beyond the build: "xvfb" (an
X server of its own), "audio" (a sound server or sound card) or "web" (a
browser). A test that needs none of them is "headless", and only such a test
is: `ctest -L headless` must run every test that can run without them, and
nothing else. The test command runs the headless ones where none of them can
be reached (without_devices.sh), so a need left unsaid fails there; this
checks the other half, over CTest's own list of this build's tests, and that
without_devices.sh keeps them out of reach.

    test_labels.py --ctest CTEST --build BUILD_DIR
"""

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NEEDS = ("xvfb", "audio", "web")
HEADLESS = "headless"


def labels_of_every_test(ctest, build):
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True, text=True, check=True)
    tests = {}
    for test in json.loads(listing.stdout)["tests"]:
        labels = []
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels = prop["value"]
        tests[test["name"]] = set(labels)
    return tests


def mislabelled(tests):
    """(test, what is wrong) for every test whose headless label and needs
    disagree."""
    wrong = []
    for name, labels in sorted(tests.items()):
        needs = sorted(labels.intersection(NEEDS))
        if needs and HEADLESS in labels:
            wrong.append((name, "is labelled headless but needs " + " and ".join(needs)))
        elif not needs and HEADLESS not in labels:
            wrong.append((name, "needs no display, sound or browser (no label %s) but is not labelled headless"
                          % ", ".join(NEEDS)))
    return wrong


def reachable_without_devices():
    """What without_devices.sh still lets a command reach, in words."""
    probe = r"""
        [ -z "${DISPLAY:-}" ] || echo "DISPLAY is $DISPLAY"
        [ -z "${WAYLAND_DISPLAY:-}" ] || echo "WAYLAND_DISPLAY is $WAYLAND_DISPLAY"
        for program in Xvfb xvfb-run pulseaudio pipewire chromium firefox-esr wine; do
            "$program" --version >/dev/null 2>&1 && echo "$program runs"
        done
        [ -z "$(ls -A "$XDG_RUNTIME_DIR")" ] || echo "XDG_RUNTIME_DIR holds $(ls -A "$XDG_RUNTIME_DIR")"
        true
    """
    env = dict(os.environ, DISPLAY=":0", WAYLAND_DISPLAY="wayland-0")
    result = subprocess.run([os.path.join(HERE, "without_devices.sh"), "sh", "-c", probe], env=env,
                            capture_output=True, text=True, timeout=60)
    found = result.stdout.splitlines()
    if result.returncode != 0:
        found.append("without_devices.sh ended with %d: %s" % (result.returncode, result.stderr.strip()))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build", required=True)
    opts = parser.parse_args()

    problems = []
    tests = labels_of_every_test(opts.ctest, opts.build)
    for name, what in mislabelled(tests):
        problems.append("%s %s" % (name, what))
    for what in reachable_without_devices():
        problems.append("without_devices.sh: " + what)

    headless = sorted(name for name, labels in tests.items() if HEADLESS in labels)
    print("%d of %d tests are headless" % (len(headless), len(tests)))
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
