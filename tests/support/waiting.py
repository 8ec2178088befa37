"""Polling for a condition a test cannot be told of, with a deadline."""

import time


def wait_until(condition, timeout):
    """True once condition() holds, checked every 50 ms; its last answer at
    the deadline."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()
