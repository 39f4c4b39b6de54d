"""Whether the annotation, the variant files and the alignments name their
sequences as the reference does. A GTF of `21` beside a reference and BAMs
of `chr21` makes every command run and find nothing: the commands warn in
their logs, the run ends well and the cohort tables are empty. So the
workflow refuses such an input before any job, with an example of each
naming. Each file is read only until it names one of the reference's
sequences, which for a usable file is its first line or header entry."""
import gzip
import struct

from .tables import open_text

# A file that names other sequences is named with this many of them.
EXAMPLES = 3


def gtf_sequences(path):
    """The sequence of each record of a GTF, in file order."""
    with open_text(path, errors="replace") as lines:
        for line in lines:
            if line.startswith("#") or not line.strip():
                continue
            yield line.split("\t", 1)[0]


def vcf_header_contigs(lines):
    for line in lines:
        if line.startswith("##contig=<"):
            for item in line[len("##contig=<"):].rstrip(">\n").split(","):
                if item.startswith("ID="):
                    yield item[3:]


def vcf_sequences(path):
    """The ##contig names of a VCF's header, then the CHROM of its records;
    for a BCF (always BGZF) the contigs of its header, which its records
    refer to by number."""
    with open(path, "rb") as probe:
        compressed = probe.read(2) == b"\x1f\x8b"
    if compressed:
        with gzip.open(path, "rb") as data:
            if data.read(3) == b"BCF":
                data.read(2)
                length = struct.unpack("<I", data.read(4))[0]
                text = data.read(length).decode("utf-8", "replace")
                yield from vcf_header_contigs(text.splitlines())
                return
    with open_text(path, errors="replace") as lines:
        for line in lines:
            if line.startswith("##"):
                yield from vcf_header_contigs([line])
            elif not line.startswith("#") and line.strip():
                yield line.split("\t", 1)[0]


def bam_sequences(path):
    """The reference names of a BAM's header (nothing for a file that is not
    a BGZF BAM: the commands say what is wrong with it)."""
    try:
        with gzip.open(path, "rb") as data:
            if data.read(4) != b"BAM\x01":
                return
            text_length = struct.unpack("<i", data.read(4))[0]
            data.read(text_length)
            count = struct.unpack("<i", data.read(4))[0]
            for _ in range(count):
                name_length = struct.unpack("<i", data.read(4))[0]
                yield data.read(name_length).rstrip(b"\x00").decode("utf-8", "replace")
                data.read(4)
    except (OSError, EOFError, struct.error):
        return


def foreign_names(names, known):
    """None when `names` holds one of the `known` sequences or none at all;
    otherwise the first few names it holds, none of them known."""
    seen = []
    for name in names:
        if name in known:
            return None
        if name not in seen and len(seen) < EXAMPLES:
            seen.append(name)
    return seen or None


def naming_problem(label, path, names, known, reference):
    """The message for an input that names none of the reference's sequences,
    or None."""
    try:
        foreign = foreign_names(names, known)
    except (OSError, EOFError, struct.error, UnicodeDecodeError):
        return None
    if not foreign:
        return None
    return ("%s %s names none of the sequences of the reference %s: it names %s, the reference %s; name the "
            "sequences the same way in both (chr21 or 21)"
            % (label, path, reference, ", ".join(foreign), ", ".join(list(known)[:EXAMPLES])))


def naming_problems(annotation, polymorphisms, samples, reference, known):
    """Every input, the annotation, the polymorphisms (None for none) and
    each sample's variants and BAMs, that names none of the `known`
    sequences of the reference's index (CRAM files are checked against the
    reference with their headers elsewhere)."""
    found = [naming_problem("config: annotation", annotation, gtf_sequences(annotation), known, reference)]
    if polymorphisms:
        found.append(naming_problem("config: polymorphisms", polymorphisms, vcf_sequences(polymorphisms), known,
                                    reference))
    for sample in samples:
        label = "sample %s:" % sample["sample"]
        if sample["variants"]:
            found.append(naming_problem(label + " variants", sample["variants"], vcf_sequences(sample["variants"]),
                                        known, reference))
        for column in ("rna_bam", "dna_bam"):
            if sample[column]:
                found.append(naming_problem("%s %s" % (label, column), sample[column], bam_sequences(sample[column]),
                                            known, reference))
    return [problem for problem in found if problem]
