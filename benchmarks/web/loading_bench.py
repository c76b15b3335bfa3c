#!/usr/bin/env python3
"""How the page loads, two builds side by side in one run, in headless
Chromium on localhost, idle and with the CPU throttled 4x:

- the longest task of the page's main thread from the page's opening to
  Play offered (Chromium's trace: top-level tasks of the renderer's main
  thread), as time passed and as the thread's own CPU time (which a busy
  machine, taking the core away mid-task, does not inflate), and the
  blocking time over that stretch as Lighthouse counts it (each task's
  time past 50 ms, summed);
- page open to Play offered, and the largest paint before Play
  (largest-contentful-paint, from the page's start);
- Play to the first picture: Play pressed the moment it is offered.

Each build is opened ROUNDS times in turn with the other, its cache off;
the median of each figure is given, and the worst longest task.

Usage: tests/python benchmarks/web/loading_bench.py BEFORE_FOLDER AFTER_FOLDER [ROUNDS]
(each folder an unpacked web zip; run.sh passes them)
"""

import statistics
import sys

from browser import Showing
from page_bench import read_trace  # beside this file

FLAGS = ["--autoplay-policy=no-user-gesture-required"]
THROTTLING = [1, 4]
WATCH = """
window.bench = { lcp: 0 };
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) bench.lcp = Math.max(bench.lcp, e.startTime);
}).observe({ type: 'largest-contentful-paint', buffered: true });
new MutationObserver(() => {
  if (document.body && document.body.dataset.state === 'ready' && !bench.offeredAt) {
    bench.offeredAt = performance.now();
    bench.lcpAtPlay = bench.lcp;
    performance.mark('varo-offered');
    // In a task of its own, as a viewer's click is, not counted with the loading.
    setTimeout(() => {
      bench.playAt = performance.now();
      document.getElementById('play').click();
    }, 0);
  }
}).observe(document, { attributes: true, subtree: true });
"""


def loading_tasks(events):
    """Milliseconds of each top-level task of the page's main thread from
    its navigation to the mark set when Play is offered."""
    offered = [e for e in events if e.get("name") == "varo-offered"]
    if not offered:
        return []
    pid, tid = offered[0]["pid"], offered[0]["tid"]
    starts = [e["ts"] for e in events if e.get("name") == "navigationStart" and e["pid"] == pid]
    begin = min(starts) if starts else 0
    end = offered[0]["ts"]
    return [(e.get("dur", 0) / 1000.0, e.get("tdur", 0) / 1000.0) for e in events
            if e.get("ph") == "X" and e.get("cat") == "toplevel" and e["pid"] == pid and e["tid"] == tid
            and begin <= e["ts"] <= end]


def one_opening(show, throttle):
    browser = show.browser_session()
    browser.send("Tracing.start", transferMode="ReturnAsStream",
                 traceConfig={"includedCategories": ["toplevel", "blink.user_timing", "devtools.timeline"]})
    page = show.open_blank()
    page.send("Emulation.setCPUThrottlingRate", rate=throttle)
    page.send("Network.enable")
    page.send("Network.setCacheDisabled", cacheDisabled=True)
    page.send("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
    page.navigate(show.address)
    page.wait_for("window.varoState && varoState().firstPictureAt !== null", 120)
    offered, play, first, lcp = page.evaluate("[bench.offeredAt, bench.playAt, varoState().firstPictureAt, "
                                              "bench.lcpAtPlay]")
    page.close()
    tasks = loading_tasks(read_trace(browser))
    browser.close()
    show.pages.remove(page)
    show.pages.remove(browser)
    return {"longest": max(t[0] for t in tasks) if tasks else float("nan"),
            "longest_cpu": max(t[1] for t in tasks) if tasks else float("nan"),
            "blocking": sum(max(0.0, t[0] - 50) for t in tasks),
            "offered": offered, "lcp": lcp, "first": first - play}


def main():
    before, after, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 5
    builds = [("before", before), ("after", after)]
    rows = {}
    shows = {name: Showing(folder, flags=FLAGS) for name, folder in builds}
    for show in shows.values():
        show.__enter__()
    try:
        for throttle in THROTTLING:
            for _ in range(rounds):
                for name, _ in builds:
                    rows.setdefault((throttle, name), []).append(one_opening(shows[name], throttle))
    finally:
        for show in shows.values():
            show.__exit__()

    print("Loading in headless Chromium (localhost), median of %d openings each (longest task: worst too)" % rounds)
    print("  %-4s %-7s %22s %10s %14s %18s %15s %20s" % ("CPU", "build", "longest task, ms", "its CPU",
                                                         "blocking, ms", "open to Play, ms", "largest paint",
                                                         "Play to picture, ms"))
    for (throttle, name), runs in rows.items():
        def median(key):
            return statistics.median(r[key] for r in runs)
        print("  %-4s %-7s %12.1f (worst %5.1f) %10.1f %14.1f %18.1f %12.1f ms %20.1f" % (
            "%dx" % throttle, name, median("longest"), max(r["longest"] for r in runs), median("longest_cpu"),
            median("blocking"), median("offered"), median("lcp"), median("first")))


if __name__ == "__main__":
    main()
