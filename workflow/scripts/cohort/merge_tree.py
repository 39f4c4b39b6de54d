"""The shape of the cohort matrix merge: with more samples than one merge may
open at once (the fan-in), the samples are merged in groups into partial
merges, those again in groups, and so on, until one final merge takes at
most fan-in inputs. Each group is a job of its own, so a cluster can run the
groups of a level side by side."""


def merge_levels(count, fan_in):
    """The partial merges of `count` samples, level by level: levels[0] holds
    the groups of samples, levels[k] the groups of partial merges of level
    k - 1, each group a list of indices into the level below (level 0's
    into the samples). The final merge takes every group of the last level,
    or the samples themselves when there are no levels (count <= fan_in)."""
    if fan_in < 2:
        raise ValueError("a merge needs a fan-in of at least 2")
    levels = []
    inputs = count
    while inputs > fan_in:
        levels.append([list(range(start, min(start + fan_in, inputs))) for start in range(0, inputs, fan_in)])
        inputs = len(levels[-1])
    return levels


def write_input_list(path, entries):
    """The `-l` list of `junctions merge`: a (sample, intron table) pair per
    line, tab-separated, or a partial merge's path alone. A list file keeps
    the command line short however many inputs a merge has."""
    with open(path, "w") as out:
        for entry in entries:
            fields = [entry] if isinstance(entry, str) else list(entry)
            if any("\t" in field or "\n" in field for field in fields):
                raise ValueError("a tab or a line end in a merge input: %r" % (fields,))
            out.write("\t".join(fields) + "\n")
