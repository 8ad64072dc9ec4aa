# SPDX-License-Identifier: MIT
"""How the end-to-end layer waits and fails: it polls a state it can read until that state holds,
and a check that does not hold raises Failure, which pytest reports as a failed assertion."""

import contextlib
import shutil
import time

_deadline = None


class Failure(AssertionError):
    """What the program, a desktop or the session did not do."""


def check(condition, what):
    """Raises Failure saying what did not hold; returns condition otherwise."""
    if not condition:
        raise Failure(what)
    return condition


def require(*tools):
    """Fails unless every program named is on PATH (or, with a slash, there)."""
    missing = [tool for tool in tools if not shutil.which(tool)]
    check(not missing, f"missing tools: {' '.join(missing)}")


@contextlib.contextmanager
def bounded(seconds):
    """Every wait inside gives up by seconds from now, so a case ends by itself."""
    global _deadline
    saved = _deadline
    _deadline = time.monotonic() + seconds
    try:
        yield
    finally:
        _deadline = saved


def wait_for(what, condition, timeout, interval=0.05, state=None, proc=None):
    """Polls condition until it returns something true, and returns that; fails after timeout
    seconds (or at the bound around it) with what it was waiting for, and what state() then
    says of how things stood; fails at once if proc (a compositor, a panel) has exited."""
    end = time.monotonic() + timeout
    if _deadline is not None:
        end = min(end, _deadline)
    while True:
        if proc is not None and proc.poll() is not None:
            raise Failure(f"waiting for {what}: the process exited with {proc.returncode}")
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            raise Failure("timed out waiting for " + what + (f" ({state()})" if state else ""))
        time.sleep(interval)
