#!/usr/bin/env python3
"""Writes a synthetic annotation benchmark set into a directory:

  genome.fa       chromosomes of human-like lengths (random bases, some soft-masked)
  genes.gtf       gene, transcript and exon lines in GENCODE layout and ordering
  junctions.bed   BED12 junctions: known ones, exon skips and novel sites, sorted

usage: make_annotation.py OUT_DIR [genes] [transcripts] [exon_lines] [junctions] [genome_scale]
"""
import os
import random
import sys

CHROM_LENGTHS = [
    ("chr1", 248956422), ("chr2", 242193529), ("chr3", 198295559), ("chr4", 190214555),
    ("chr5", 181538259), ("chr6", 170805979), ("chr7", 159345973), ("chr8", 145138636),
    ("chr9", 138394717), ("chr10", 133797422), ("chr11", 135086622), ("chr12", 133275309),
    ("chr13", 114364328), ("chr14", 107043718), ("chr15", 101991189), ("chr16", 90338345),
    ("chr17", 83257441), ("chr18", 80373285), ("chr19", 58617616), ("chr20", 64444167),
    ("chr21", 46709983), ("chr22", 50818468), ("chrX", 156040895), ("chrY", 57227415),
]


def write_genome(path, chroms, rng):
    # A pool of random 60-base lines, a few of them lower case, cycled through.
    alphabet = "ACGT"
    pool = []
    for i in range(20011):
        line = "".join(rng.choice(alphabet) for _ in range(60))
        pool.append(line.lower() if i % 17 == 0 else line)
    with open(path, "w") as out:
        for name, length in chroms:
            out.write(">%s\n" % name)
            full, rest = divmod(length, 60)
            start = rng.randrange(len(pool))
            chunk = []
            for i in range(full):
                chunk.append(pool[(start + i) % len(pool)])
                if len(chunk) == 100000:
                    out.write("\n".join(chunk) + "\n")
                    chunk = []
            if chunk:
                out.write("\n".join(chunk) + "\n")
            if rest:
                out.write(pool[start][:rest] + "\n")


def make_genes(chroms, n_genes, n_transcripts, n_exons, rng):
    total = sum(length for _, length in chroms)
    genes = []
    tx_left = n_transcripts
    exons_left = n_exons
    for g in range(n_genes):
        # Weighted choice of chromosome by length.
        pick = rng.randrange(total)
        for name, length in chroms:
            if pick < length:
                break
            pick -= length
        genes_left = n_genes - g
        n_tx = max(1, round(tx_left / genes_left + rng.uniform(-2, 2)))
        n_tx = min(n_tx, tx_left - (genes_left - 1)) if genes_left > 1 else tx_left
        n_tx = max(1, n_tx)
        tx_left -= n_tx
        span = int(min(2000000, max(2000, rng.lognormvariate(9.9, 1.1))))
        start = rng.randrange(1000, max(1001, length - span - 1000))
        # Candidate exons spread over the span; transcripts choose among them.
        n_candidates = max(2, int(rng.uniform(6, 16)))
        cuts = sorted(rng.sample(range(start + 1, start + span - 400), n_candidates))
        candidates = []
        last_end = start - 1
        for c in cuts:
            s = max(c, last_end + 60)
            e = s + rng.randint(50, 300)
            if e >= start + span:
                break
            candidates.append((s, e))
            last_end = e
        if len(candidates) < 2:
            candidates = [(start, start + 150), (start + span - 150, start + span)]
        transcripts = []
        for t_index in range(n_tx):
            per_tx = exons_left / max(1, tx_left + n_tx - t_index)
            k = int(round(rng.gauss(per_tx, 2.5)))
            k = max(1, min(len(candidates), k))
            chosen = sorted(rng.sample(range(len(candidates)), k))
            exons = [candidates[i] for i in chosen]
            exons_left -= len(exons)
            transcripts.append(exons)
        strand = rng.choice("+-")
        genes.append((name, strand, transcripts))
    return genes


def write_gtf(path, chroms, genes):
    order = {name: i for i, (name, _) in enumerate(chroms)}
    genes.sort(key=lambda g: (order[g[0]], min(t[0][0] for t in g[2])))
    gene_no = 0
    tx_no = 0
    exon_no = 0
    exon_lines = 0
    with open(path, "w") as out:
        out.write("##description: synthetic annotation for benchmarking\n##provider: quillmar bench\n")
        for chrom, strand, transcripts in genes:
            gene_no += 1
            gene_id = "ENSG%011d.%d" % (gene_no, gene_no % 9 + 1)
            gene_name = "GENE%d" % gene_no
            g_start = min(t[0][0] for t in transcripts)
            g_end = max(t[-1][1] for t in transcripts)
            gene_attrs = 'gene_id "%s"; gene_type "protein_coding"; gene_name "%s"; level 2; hgnc_id "HGNC:%d";' % (
                gene_id, gene_name, gene_no)
            out.write("%s\tHAVANA\tgene\t%d\t%d\t.\t%s\t.\t%s\n" % (chrom, g_start, g_end, strand, gene_attrs))
            for t_index, exons in enumerate(transcripts):
                tx_no += 1
                tx_id = "ENST%011d.%d" % (tx_no, tx_no % 7 + 1)
                tx_attrs = ('gene_id "%s"; transcript_id "%s"; gene_type "protein_coding"; gene_name "%s"; '
                            'transcript_type "protein_coding"; transcript_name "%s-%d"; level 2; '
                            'protein_id "ENSP%011d.1"; transcript_support_level "1"; hgnc_id "HGNC:%d"; '
                            'tag "basic"; tag "Ensembl_canonical";') % (
                    gene_id, tx_id, gene_name, gene_name, 201 + t_index, tx_no, gene_no)
                out.write("%s\tHAVANA\ttranscript\t%d\t%d\t.\t%s\t.\t%s\n" % (
                    chrom, exons[0][0], exons[-1][1], strand, tx_attrs))
                ordered = exons if strand == "+" else list(reversed(exons))
                for number, (s, e) in enumerate(ordered, 1):
                    exon_no += 1
                    exon_lines += 1
                    out.write("%s\tHAVANA\texon\t%d\t%d\t.\t%s\t.\t%s exon_number %d; exon_id \"ENSE%011d.1\";\n" % (
                        chrom, s, e, strand, tx_attrs, number, exon_no))
    return gene_no, tx_no, exon_lines


def write_junctions(path, genes, n_junctions, rng):
    # Every intron of every transcript, on the transcript's strand.
    introns = []
    for chrom, strand, transcripts in genes:
        for exons in transcripts:
            for i in range(len(exons) - 1):
                introns.append((chrom, strand, exons, i))
    records = []
    for n in range(n_junctions):
        chrom, strand, exons, i = introns[rng.randrange(len(introns))]
        kind = rng.random()
        last = exons[i][1]           # last base of the upstream exon (1-based)
        first = exons[i + 1][0]      # first base of the downstream exon
        if kind < 0.10 and i + 2 < len(exons):
            first = exons[i + 2][0]  # exon skip
        elif kind < 0.20:
            last += rng.randint(-40, 40)   # novel donor
        elif kind < 0.25:
            first += rng.randint(-40, 40)  # novel acceptor
        elif kind < 0.27:
            strand = "+" if strand == "-" else "-"
        if first - last < 2:
            first = last + 2
        left = rng.randint(8, 100)
        right = rng.randint(8, 100)
        # BED12: 0-based start of the left anchor, end past the right anchor.
        chrom_start = last - left
        chrom_end = first - 1 + right
        records.append((chrom, chrom_start, chrom_end, strand, left, right, first - 1 - chrom_start))
    records.sort()
    with open(path, "w") as out:
        for n, (chrom, cs, ce, strand, left, right, second) in enumerate(records, 1):
            out.write("%s\t%d\t%d\tJUNC%08d\t%d\t%s\t%d\t%d\t255,0,0\t2\t%d,%d\t0,%d\n" % (
                chrom, cs, ce, n, 1 + n % 50, strand, cs, ce, left, right, second))


def main():
    out_dir = sys.argv[1]
    n_genes = int(sys.argv[2]) if len(sys.argv) > 2 else 60000
    n_transcripts = int(sys.argv[3]) if len(sys.argv) > 3 else 200000
    n_exons = int(sys.argv[4]) if len(sys.argv) > 4 else 1200000
    n_junctions = int(sys.argv[5]) if len(sys.argv) > 5 else 1000000
    scale = float(sys.argv[6]) if len(sys.argv) > 6 else 1.0
    rng = random.Random(20240601)
    chroms = [(name, max(3000000, int(length * scale))) for name, length in CHROM_LENGTHS]
    os.makedirs(out_dir, exist_ok=True)
    genes = make_genes(chroms, n_genes, n_transcripts, n_exons, rng)
    counts = write_gtf(os.path.join(out_dir, "genes.gtf"), chroms, genes)
    write_junctions(os.path.join(out_dir, "junctions.bed"), genes, n_junctions, rng)
    write_genome(os.path.join(out_dir, "genome.fa"), chroms, rng)
    sys.stderr.write("genes %d, transcripts %d, exon lines %d, junctions %d\n" % (counts + (n_junctions,)))


if __name__ == "__main__":
    main()
