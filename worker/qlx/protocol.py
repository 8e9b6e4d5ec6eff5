"""The line protocol on standard output: one compact JSON object per line, flushed at once.

Only these lines may reach standard output. The real descriptor 1 is kept private and descriptor
1 itself is pointed at standard error, so a library or child program that prints cannot corrupt
the protocol; what it prints is then logged by the program as stderr text.
"""

import json
import math
import os
import sys
import threading


class Protocol:
    def __init__(self, stream):
        self._stream = stream
        self._lock = threading.Lock()

    @classmethod
    def take_stdout(cls):
        sys.stdout.flush()
        private = os.dup(1)
        os.dup2(2, 1)
        sys.stdout = sys.stderr
        return cls(os.fdopen(private, "w", encoding="ascii", newline="\n"))

    def emit(self, message):
        # ASCII-only JSON can never be mis-decoded, and NaN is refused rather than written as a
        # token that is not JSON.
        line = json.dumps(message, ensure_ascii=True, allow_nan=False, separators=(",", ":"))
        with self._lock:
            self._stream.write(line + "\n")
            self._stream.flush()

    def log(self, msg, level="INFO"):
        if msg:
            self.emit({"t": "log", "level": level, "msg": str(msg)})

    def warning(self, msg):
        self.log(msg, "WARNING")

    def stage(self, desc, total=None, unit=None):
        message = {"t": "stage", "desc": desc}
        if total is not None and total > 0:
            message["total"] = _number(total)
        if unit:
            message["unit"] = unit
        self.emit(message)

    def progress(self, current, total=None):
        message = {"t": "progress", "current": _number(current)}
        if total is not None and total > 0:
            message["total"] = _number(total)
        self.emit(message)

    def done(self, code, msg="", extra=None):
        message = {"t": "done", "code": int(code), "msg": msg or ""}
        if extra is not None:
            message["extra"] = extra
        self.emit(message)


def _number(value):
    """Whole numbers go out as JSON integers (3, not 3.0); fractions as they are."""
    if isinstance(value, float):
        if not math.isfinite(value):
            return 0
        if value.is_integer():
            return int(value)
    return value
