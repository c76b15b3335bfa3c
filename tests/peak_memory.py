"""A process's peak memory, read while it runs: for the tests that bound it
and the benchmarks that measure it."""


def high_water_kb(pid):
    """The process's peak resident memory so far (KB), from /proc; None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None
