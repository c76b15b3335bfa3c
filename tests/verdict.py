"""What every Python test harness of varo shares: the run's failures as they
are found, and its verdict at the end. Imported by name, as every module
shared by the harnesses is (ctest and tests/python put their folders on
PYTHONPATH):

    from verdict import expect, fail, failures, report
"""

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def expect(condition, message):
    """`condition`, noting `message` as a failure when it is false."""
    if not condition:
        fail(message)
    return condition


def report():
    """The run's exit status, 1 if anything failed, with a closing line."""
    if failures:
        print("%d failure(s)" % len(failures), flush=True)
        return 1
    print("all passed", flush=True)
    return 0


def print_table(title, rows, columns):
    """`rows` (dicts) as a table under `title`, one column for each name in `columns`."""
    print("\n" + title)
    widths = [max(len(c), *(len(str(r.get(c, ""))) for r in rows)) for c in columns]
    print("  ".join(c.ljust(w) for c, w in zip(columns, widths)))
    for r in rows:
        print("  ".join(str(r.get(c, "")).ljust(w) for c, w in zip(columns, widths)), flush=True)
