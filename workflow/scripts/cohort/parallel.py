"""Rows tested in worker processes. Each row's test stands alone; the
cohort's arrays reach the workers by forking, copied only where written,
and only the rows' keys and results travel between processes."""
import multiprocessing

# The function the workers apply, inherited through the fork.
_TASK = None


def _run(item):
    return _TASK(item)


def map_rows(function, items, processes):
    """[function(item) for item in items], in that order, over `processes`
    worker processes (in this one when 1 or fewer, or with one item)."""
    global _TASK
    items = list(items)
    if processes <= 1 or len(items) < 2:
        return [function(item) for item in items]
    _TASK = function
    try:
        with multiprocessing.get_context("fork").Pool(processes) as pool:
            return pool.map(_run, items, chunksize=max(1, len(items) // (processes * 16)))
    finally:
        _TASK = None
