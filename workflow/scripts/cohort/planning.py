"""Snakemake's planning at the size of large cohorts. Snakemake 7 orders the
jobs of a plan with the toposort package, whose first step is the union of
every job's dependencies as functools.reduce(set.union, ...): each step
copies the union made so far, so that step alone costs the square of the
number of jobs (a second at 27,000 jobs, minutes at 300,000, hours at
900,000, the jobs of 100,000 samples). The same union taken in one call is
linear; nothing else of the ordering changes."""
import functools


def union_reduce(function, items, *initial):
    """functools.reduce, with the union of sets taken in one call."""
    if function is set.union and not initial:
        return set().union(*items)
    return functools.reduce(function, items, *initial)


def linear_toposort():
    """Makes the toposort package take its union in linear time; a no-op
    where the package does not reduce that way (another version)."""
    import toposort
    if getattr(toposort, "_reduce", None) is functools.reduce:
        toposort._reduce = union_reduce


def packed_minutes(estimate, longest, steps_per_submission):
    """The time a command asks for inside a batch's submission, whose
    request is the sum of its commands' times: its own estimate, but no more
    than its share of `longest` minutes, so that a submission of many large
    samples stays within what a partition accepts (and a command's estimate,
    padded for a submission of its own, is far above what it takes beside
    others). At least a minute, SLURM's unit."""
    return max(1, min(int(estimate), longest // max(1, steps_per_submission)))


def steps_per_submission(steps_per_sample, samples_per_submission, samples):
    """The most commands one submission of a batch holds: `steps_per_sample`
    commands for each of its samples, `samples_per_submission` of them at
    most, and no more samples than the batches' chain has."""
    return steps_per_sample * max(1, min(samples_per_submission, samples))


class _Reserved:
    """Snakemake's guard on a named list's `index` and `sort` (names some
    workflows give their inputs, so calling them raises), held once by the
    class rather than as two objects of every list: a plan holds several
    lists a job, and the guards were an eighth of its memory. A name given
    to an item still wins, the instance's attribute hiding this one."""

    def __init__(self, name):
        self.name = name

    def __get__(self, instance, owner=None):
        if instance is None:
            return self
        return functools.partial(owner._used_attribute, _name=self.name)


def lean_named_lists():
    """Makes Snakemake's named lists share their guards; a no-op where the
    lists guard otherwise (another version) or already share them."""
    from snakemake.io import Namedlist
    if isinstance(Namedlist.__dict__.get("index"), _Reserved) or not hasattr(Namedlist, "_used_attribute"):
        return
    reserved = ("index", "sort")
    shared_overrides = list(reserved)
    original = Namedlist.__init__

    @functools.wraps(original)
    def __init__(self, *args, **kwargs):
        original(self, *args, **kwargs)
        for name in reserved:
            if name not in self._names:
                self.__dict__.pop(name, None)
        self._allowed_overrides = shared_overrides

    for name in reserved:
        setattr(Namedlist, name, _Reserved(name))
    Namedlist.__init__ = __init__
