"""Readers shared by the benchmark generators."""


def exon_lines(gtf_path):
    """The fields (split at tabs into at most nine) of every exon line of a GTF."""
    with open(gtf_path) as gtf:
        for line in gtf:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t", 8)
            if len(fields) == 9 and fields[2] == "exon":
                yield fields


def read_fai(fai_path):
    """(name, length) of every sequence of a FASTA index, in file order."""
    chroms = []
    with open(fai_path) as fai:
        for line in fai:
            name, length = line.split("\t")[:2]
            chroms.append((name, int(length)))
    return chroms
