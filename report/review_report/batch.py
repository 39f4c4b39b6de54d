"""The IGV desktop batch file of a report: a snapshot of every hit with only
its own tracks loaded."""
import os

QUOTE = '"'


def batch_path(path):
    """An absolute path in quotes: IGV splits a command at blanks outside
    quotes, and a command is one line."""
    return QUOTE + os.path.abspath(path).replace("\r", " ").replace("\n", " ") + QUOTE


def snapshot_name(number, locus):
    return "hit_%04d_%s.png" % (number, "".join(c if c.isalnum() or c in "._-" else "_" for c in str(locus)))


def first_of_each_role(shown):
    """The samples a hit's view opens on: the first carrier and the first
    non-carrier of a cohort row, every part of a sample's hit."""
    found, roles = [], set()
    for sample in shown:
        if sample.role not in roles:
            roles.add(sample.role)
            found.append(sample)
    return found


def hit_files(hit):
    """The files of a hit's tracks that exist: its samples' alignments, its
    junctions and its variants."""
    files = [sample.bam for sample in first_of_each_role(hit.shown)] + list(hit.track_files)
    unique = []
    for path in files:
        if path and os.path.exists(path) and os.path.abspath(path) not in unique:
            unique.append(os.path.abspath(path))
    return unique


def igv_batch(title, reference, annotation, hits, loci, snapshot_directory):
    """Per hit in table order: a new session (which unloads the last hit's
    tracks but keeps the genome), the transcripts and the hit's own files,
    a view of its locus and a snapshot; the snapshots go to one absolute
    folder."""
    lines = ["# IGV batch file of %s: in IGV desktop, Tools > Run Batch Script" % title.replace("\n", " "),
             "genome " + batch_path(reference),
             "snapshotDirectory " + batch_path(snapshot_directory)]
    for number, (hit, locus) in enumerate(zip(hits, loci), 1):
        lines += ["new", "load " + batch_path(annotation)]
        lines += ["load " + batch_path(path) for path in hit_files(hit)]
        lines += ["goto %s" % locus, "snapshot %s" % snapshot_name(number, locus)]
    return "".join(line + "\n" for line in lines)
