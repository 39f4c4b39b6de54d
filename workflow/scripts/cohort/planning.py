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
