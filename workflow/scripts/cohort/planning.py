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


def packed_minutes(estimate, longest, jobs_per_submission):
    """The time a job asks for inside a packed submission, whose request is
    the sum of its jobs' times: its own estimate, but no more than its share
    of `longest` minutes, so that a submission of many large samples stays
    within what a partition accepts (and a job's estimate, padded for a
    submission of its own, is far above what it takes beside others). At
    least a minute, SLURM's unit."""
    return max(1, min(int(estimate), longest // max(1, jobs_per_submission)))


def jobs_per_submission(rules, components, chains_per_sample, samples):
    """The most jobs one packed submission of a group holds: `rules` jobs a
    sample, for the samples of `components` chains (`chains_per_sample` a
    sample), and no more samples than the group has."""
    per_submission = -(-components // chains_per_sample)
    return rules * max(1, min(per_submission, samples))
