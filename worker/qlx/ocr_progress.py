"""OCRmyPDF plugin: its progress bars become the job's stage and progress lines."""

from ocrmypdf import hookimpl

_target = {"proto": None, "prefix": ""}


def bind(proto, prefix=""):
    """Routes the following runs' progress to `proto`, each stage name after `prefix` (a pass of
    a run made of several OCR passes says which pass it is)."""
    _target["proto"] = proto
    _target["prefix"] = prefix


class ProgressBar:
    """The part of tqdm's protocol that OCRmyPDF uses. OCR counts two steps per page
    (unit_scale 0.5): totals and counts are reported in pages."""

    def __init__(self, *args, total=None, desc=None, unit=None, unit_scale=1, **kwargs):
        del args, kwargs
        self.scale = unit_scale if isinstance(unit_scale, (int, float)) and not isinstance(unit_scale, bool) else 1
        self.current = 0
        self.proto = _target["proto"]
        if self.proto is not None:
            total = total * self.scale if total else None
            self.proto.stage(_target["prefix"] + (desc or "Working"), total, unit)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def update(self, n=1):
        self.current += (n if n is not None else 1) * self.scale
        if self.proto is not None:
            self.proto.progress(self.current)


@hookimpl(tryfirst=True)
def get_progressbar_class():
    return ProgressBar
