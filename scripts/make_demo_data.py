#!/usr/bin/env python3
"""Writes the demo data set: a small synthetic genome, a gene annotation and
spliced RNA-seq alignments. Deterministic: the same files on every run.

usage: make_demo_data.py <output_dir>
Writes into output_dir: genome.fa, genes.gtf, rna.sam (spliced RNA-seq),
variants.vcf (variants near exon boundaries), and for allele-specific
expression tumor_dna.sam, tumor_rna.sam, somatic.vcf and polymorphisms.vcf.
The caller turns each SAM into a sorted, indexed BAM and indexes the FASTA.
"""
import os
import sys


class Lcg:
    """A tiny linear congruential generator, so the output never depends on
    the Python version's random module."""

    def __init__(self, seed):
        self.state = seed

    def next(self, bound):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return (self.state >> 33) % bound


CHROM_LENGTHS = {"chr1": 30000, "chr2": 20000}

# (gene, transcript, chrom, strand, exons as 1-based inclusive GTF ranges)
TRANSCRIPTS = [
    ("GENE1", "GENE1-T1", "chr1", "+", [(1001, 1200), (1501, 1700), (2101, 2300)]),
    ("GENE1", "GENE1-T2", "chr1", "+", [(1001, 1200), (2101, 2300)]),
    ("GENE2", "GENE2-T1", "chr1", "-", [(5001, 5150), (5601, 5800), (6201, 6400)]),
    ("GENE3", "GENE3-T1", "chr2", "+", [(2001, 2300), (3001, 3200), (4001, 4150)]),
    ("GENE4", "GENE4-T1", "chr2", "+", [(8001, 9000)]),
]

# Junctions the reads show that no transcript has: (chrom, strand, donor exon
# end, acceptor exon start), 1-based.
NOVEL_JUNCTIONS = [
    ("chr1", "+", 1200, 1601),   # known donor, cryptic acceptor inside exon 2
    ("chr2", "+", 2300, 4001),   # skips exon 2 of GENE3
]

READ_LENGTH = 76

# Variants at and near exon boundaries (1-based positions): (chrom, pos, id).
VARIANTS = [
    ("chr1", 1201, "rs_gene1_donor_plus1"),     # intron base next to a donor
    ("chr1", 1650, "rs_gene1_exon2_middle"),    # inside an exon, far from its ends
    ("chr1", 5151, "rs_gene2_intron_plus1"),    # minus-strand gene, intron edge
    ("chr2", 3001, "rs_gene3_exon2_first"),     # first base of an exon
    ("chr2", 12000, "rs_intergenic"),           # no transcript nearby
]


def make_genome(rng):
    genome = {}
    for chrom, length in CHROM_LENGTHS.items():
        genome[chrom] = bytearray(b"ACGT"[rng.next(4)] for _ in range(length))
    return genome


def set_bases(genome, chrom, pos1, text):
    for offset, base in enumerate(text.encode()):
        genome[chrom][pos1 - 1 + offset] = base


def plant_splice_motif(genome, chrom, strand, donor_end, acceptor_start):
    """GT..AG on the transcribed strand, so the motifs read as canonical."""
    if strand == "+":
        set_bases(genome, chrom, donor_end + 1, "GT")
        set_bases(genome, chrom, acceptor_start - 2, "AG")
    else:
        set_bases(genome, chrom, donor_end + 1, "CT")
        set_bases(genome, chrom, acceptor_start - 2, "AC")


def introns(exons):
    return [(exons[i][1], exons[i + 1][0]) for i in range(len(exons) - 1)]


def write_fasta(genome, path):
    with open(path, "w") as out:
        for chrom, bases in genome.items():
            out.write(">%s\n" % chrom)
            for i in range(0, len(bases), 60):
                out.write(bases[i:i + 60].decode() + "\n")


def write_gtf(path):
    with open(path, "w") as out:
        out.write("#!genome-build quillmar-demo\n")
        for gene, transcript, chrom, strand, exons in TRANSCRIPTS:
            span = (exons[0][0], exons[-1][1])
            attributes = 'gene_id "%s"; transcript_id "%s"; gene_name "%s";' % (gene, transcript, gene)
            out.write("%s\tdemo\ttranscript\t%d\t%d\t.\t%s\t.\t%s\n" % (chrom, span[0], span[1], strand, attributes))
            ordered = exons if strand == "+" else list(reversed(exons))
            for number, (start, end) in enumerate(ordered, 1):
                out.write("%s\tdemo\texon\t%d\t%d\t.\t%s\t.\t%s exon_number \"%d\";\n"
                          % (chrom, start, end, strand, attributes, number))


class SamWriter:
    def __init__(self, genome, rng):
        self.genome = genome
        self.rng = rng
        self.lines = []
        self.count = 0

    def quality(self, length):
        return "".join(chr(33 + 30 + self.rng.next(10)) for _ in range(length))

    def add(self, chrom, pos1, cigar, seq, tags=""):
        self.count += 1
        name = "read%05d" % self.count
        self.lines.append("%s\t0\t%s\t%d\t60\t%s\t*\t0\t0\t%s\t%s\tNM:i:0%s\n"
                          % (name, chrom, pos1, cigar, seq, self.quality(len(seq)), tags))

    def bases(self, chrom, pos1, length):
        return self.genome[chrom][pos1 - 1:pos1 - 1 + length].decode()

    def spliced(self, chrom, strand, donor_end, acceptor_start, left_length):
        """A read with left_length bases ending at donor_end and the rest
        starting at acceptor_start."""
        right_length = READ_LENGTH - left_length
        start = donor_end - left_length + 1
        seq = self.bases(chrom, start, left_length) + self.bases(chrom, acceptor_start, right_length)
        cigar = "%dM%dN%dM" % (left_length, acceptor_start - donor_end - 1, right_length)
        self.add(chrom, start, cigar, seq, "\tXS:A:" + strand)

    def unspliced(self, chrom, pos1, cigar_kind=""):
        seq = self.bases(chrom, pos1, READ_LENGTH)
        if cigar_kind == "softclip":
            # The 70 aligned bases start at pos1; the six clipped ones come first.
            self.add(chrom, pos1, "6S70M", "NNNNNN" + seq[:70])
        elif cigar_kind == "insertion":
            self.add(chrom, pos1, "38M2I36M", seq[:38] + "TT" + seq[38:74])
        elif cigar_kind == "deletion":
            seq = self.bases(chrom, pos1, 38) + self.bases(chrom, pos1 + 40, 38)
            self.add(chrom, pos1, "38M2D38M", seq)
        else:
            self.add(chrom, pos1, "%dM" % READ_LENGTH, seq)


def write_sam(genome, rng, path):
    sam = SamWriter(genome, rng)
    for _, _, chrom, strand, exons in TRANSCRIPTS:
        for donor_end, acceptor_start in introns(exons):
            for _ in range(6 + rng.next(6)):
                sam.spliced(chrom, strand, donor_end, acceptor_start, 10 + rng.next(READ_LENGTH - 20))
        for start, end in exons:
            for kind in ("", "", "softclip", "insertion", "deletion"):
                sam.unspliced(chrom, start + rng.next(end - start - READ_LENGTH - 40), kind)
    for chrom, strand, donor_end, acceptor_start in NOVEL_JUNCTIONS:
        for _ in range(4):
            sam.spliced(chrom, strand, donor_end, acceptor_start, 20 + rng.next(30))
    # One read whose left anchor is too short to be reported.
    sam.spliced("chr1", "-", 5150, 5601, 4)
    write_sam_file(path, "demo", "demo-rna", sam.lines)


def write_sam_file(path, read_group, sample, lines):
    with open(path, "w") as out:
        out.write("@HD\tVN:1.6\tSO:unsorted\n")
        for chrom, length in CHROM_LENGTHS.items():
            out.write("@SQ\tSN:%s\tLN:%d\n" % (chrom, length))
        out.write("@RG\tID:%s\tSM:%s\n" % (read_group, sample))
        out.writelines(lines)


# Allele-specific expression: (chrom, pos, alt base, DNA alt fraction,
# RNA alt fraction). Fractions are of 30 reads; None means no reads there.
SOMATIC_VARIANTS = [
    ("chr1", 1600, 0.5, None),     # heterozygous in the tumour DNA, inside GENE1
    ("chr2", 3100, 0.0, None),     # no alternative reads: homozygous
    ("chr2", 12000, None, None),   # no DNA reads at all
]
POLYMORPHISMS = [
    ("chr1", 1100, 0.5, 0.5),      # balanced in DNA and RNA: no ASE
    ("chr1", 1300, 0.5, 0.0),      # intronic: not examined
    ("chr1", 2200, 0.5, 0.0),      # heterozygous DNA, mono-allelic RNA: the ASE candidate
    ("chr2", 3150, 0.5, 0.0),      # near the homozygous somatic variant only
]
ASE_DEPTH = 30


def alternative_base(genome, chrom, pos):
    return "A" if chr(genome[chrom][pos - 1]) != "A" else "G"


def write_site_vcf(genome, sites, path):
    with open(path, "w") as out:
        out.write("##fileformat=VCFv4.2\n")
        for chrom, length in CHROM_LENGTHS.items():
            out.write("##contig=<ID=%s,length=%d>\n" % (chrom, length))
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for chrom, pos, _, _ in sites:
            out.write("%s\t%d\t.\t%s\t%s\t60\tPASS\t.\n"
                      % (chrom, pos, chr(genome[chrom][pos - 1]), alternative_base(genome, chrom, pos)))


def write_tumour_sam(genome, rng, path, sample, fraction_of, extra_lines=()):
    """Unspliced reads piled over each site, a fraction of them carrying the
    alternative base."""
    sam = SamWriter(genome, rng)
    for chrom, pos, alt_fraction in fraction_of:
        alt = alternative_base(genome, chrom, pos)
        n_alt = int(round(ASE_DEPTH * alt_fraction))
        for i in range(ASE_DEPTH):
            start = pos - 5 - rng.next(READ_LENGTH - 10)
            seq = list(sam.bases(chrom, start, READ_LENGTH))
            if i < n_alt:
                seq[pos - start] = alt
            sam.add(chrom, start, "%dM" % READ_LENGTH, "".join(seq))
    write_sam_file(path, sample, sample, sam.lines + list(extra_lines))


def write_vcf(genome, path):
    with open(path, "w") as out:
        out.write("##fileformat=VCFv4.2\n")
        for chrom, length in CHROM_LENGTHS.items():
            out.write("##contig=<ID=%s,length=%d>\n" % (chrom, length))
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for chrom, pos, name in VARIANTS:
            ref = chr(genome[chrom][pos - 1])
            alt = "A" if ref != "A" else "G"
            out.write("%s\t%d\t%s\t%s\t%s\t50\tPASS\t.\n" % (chrom, pos, name, ref, alt))


def demo_genome():
    """The demo genome with canonical motifs at every annotated and novel
    junction, and the generator in the state that follows it."""
    rng = Lcg(20261222)
    genome = make_genome(rng)
    for _, _, chrom, strand, exons in TRANSCRIPTS:
        for donor_end, acceptor_start in introns(exons):
            plant_splice_motif(genome, chrom, strand, donor_end, acceptor_start)
    for chrom, strand, donor_end, acceptor_start in NOVEL_JUNCTIONS:
        plant_splice_motif(genome, chrom, strand, donor_end, acceptor_start)
    return rng, genome


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng, genome = demo_genome()
    write_fasta(genome, os.path.join(out_dir, "genome.fa"))
    write_gtf(os.path.join(out_dir, "genes.gtf"))
    write_sam(genome, rng, os.path.join(out_dir, "rna.sam"))
    write_vcf(genome, os.path.join(out_dir, "variants.vcf"))
    write_site_vcf(genome, SOMATIC_VARIANTS, os.path.join(out_dir, "somatic.vcf"))
    write_site_vcf(genome, POLYMORPHISMS, os.path.join(out_dir, "polymorphisms.vcf"))
    dna_sites = [(c, p, f) for c, p, f, _ in SOMATIC_VARIANTS + POLYMORPHISMS if f is not None]
    rna_sites = [(c, p, f) for c, p, _, f in POLYMORPHISMS if f is not None]
    write_tumour_sam(genome, rng, os.path.join(out_dir, "tumor_dna.sam"), "demo-tumour-dna", dna_sites)
    write_tumour_sam(genome, rng, os.path.join(out_dir, "tumor_rna.sam"), "demo-tumour-rna", rna_sites)


if __name__ == "__main__":
    main()
