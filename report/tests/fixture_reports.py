#!/usr/bin/python3
"""Reports the browser test needs beyond the demo's own, made from the demo's
outputs: one whose names carry markup (a gene name of the GTF, a sample name,
a variant ID, read names), each with a payload that would set a flag if it
ever ran as script, and with a list of 300 genes in one row; a sparse one,
whose alignments hold no read at the hits and whose rows but the first have
no view; and one of a 40 kb intron with reads inside it, whose view carries
the reference bases only around the variant and the intron's ends.

usage: fixture_reports.py DEMO_DIR OUT_DIR
Prints the path of each report it wrote, one a line.
"""
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_REPORT = os.path.join(os.path.dirname(HERE), "make_report.py")


def payload(tag):
    """Markup that sets window.quillmarInjected to the tag when it runs. No
    blank, no ';' and no '"', so it passes unchanged through every field that
    holds it (a read name, a GTF attribute, a VCF ID)."""
    return "<img/src/onerror=window.quillmarInjected='%s'>" % tag


def rewrite(source, target, change):
    with open(source, encoding="utf-8") as handle:
        text = handle.read()
    with open(target, "w", encoding="utf-8") as handle:
        handle.write(change(text))


def renamed_reads(source, target, tag):
    """The BAM with every read name prefixed by the payload."""
    sam = subprocess.run(["samtools", "view", "-h", source], capture_output=True, text=True, check=True).stdout
    lines = [line if line.startswith("@") else payload(tag) + line for line in sam.splitlines()]
    subprocess.run(["samtools", "view", "-b", "-o", target, "-"], input="\n".join(lines) + "\n",
                   text=True, check=True)
    subprocess.run(["samtools", "index", target], check=True)


def markup_report(demo, out):
    """The demo sample's outputs with markup in the names the page shows."""
    folder = os.path.join(out, "markup")
    os.makedirs(folder, exist_ok=True)
    many = ",".join("LONGGENE%d" % n for n in range(300))
    genes = lambda text: re.sub(r"\b(GENE\d+)\b(?!-)", lambda m: m.group(1) + payload("gene"), text)
    listed = lambda text: re.sub(r"(GENE3%s)\t" % re.escape(payload("gene")), r"\1,%s\t" % many, genes(text))
    rewrite(os.path.join(demo, "genes.gtf"), os.path.join(folder, "genes.gtf"),
            lambda text: re.sub(r'gene_name "([^"]*)"', lambda m: 'gene_name "%s%s"' % (m.group(1), payload("gene")),
                                text))
    rewrite(os.path.join(demo, "cis_splice_effects.tsv"), os.path.join(folder, "cis_splice_effects.tsv"), listed)
    shutil.copy(os.path.join(demo, "cis_splice_effects.bed"), folder)
    rewrite(os.path.join(demo, "cis_splice_effects.vcf"), os.path.join(folder, "cis_splice_effects.vcf"),
            lambda text: re.sub(r"^([^#\t]+\t\d+\t)[^\t]*", lambda m: m.group(1) + payload("vcf"), text, flags=re.M))
    for name in ("cis_ase.vcf", "cis_splice_effects.log", "cis_ase.log"):
        shutil.copy(os.path.join(demo, name), folder)
    for bam in ("rna.bam", "tumor_rna.bam", "tumor_dna.bam"):
        renamed_reads(os.path.join(demo, bam), os.path.join(folder, bam), "read")
    report = os.path.join(folder, "report.html")
    subprocess.run([sys.executable, MAKE_REPORT, "sample", "--dir", folder, "--name", payload("sample"),
                    "--rna-bam", os.path.join(folder, "rna.bam"),
                    "--ase-rna-bam", os.path.join(folder, "tumor_rna.bam"),
                    "--dna-bam", os.path.join(folder, "tumor_dna.bam"),
                    "--reference", os.path.join(demo, "genome.fa"),
                    "--annotation", os.path.join(folder, "genes.gtf"), "-o", report],
                   check=True, stderr=subprocess.DEVNULL)
    return report


def sparse_report(demo, out):
    """The demo sample's outputs over alignments without a read, one view."""
    folder = os.path.join(out, "sparse")
    os.makedirs(folder, exist_ok=True)
    for name in ("cis_splice_effects.tsv", "cis_splice_effects.bed", "cis_splice_effects.vcf", "cis_ase.vcf",
                 "cis_splice_effects.log", "cis_ase.log"):
        shutil.copy(os.path.join(demo, name), folder)
    empty = os.path.join(folder, "empty.bam")
    header = subprocess.run(["samtools", "view", "-H", os.path.join(demo, "rna.bam")], capture_output=True,
                            text=True, check=True).stdout
    subprocess.run(["samtools", "view", "-b", "-o", empty, "-"], input=header, text=True, check=True)
    subprocess.run(["samtools", "index", empty], check=True)
    report = os.path.join(folder, "report.html")
    subprocess.run([sys.executable, MAKE_REPORT, "sample", "--dir", folder, "--name", "sparse", "--top", "1",
                    "--rna-bam", empty, "--reference", os.path.join(demo, "genome.fa"),
                    "--annotation", os.path.join(demo, "genes.gtf"), "-o", report],
                   check=True, stderr=subprocess.DEVNULL)
    return report


TABLE_HEADER = ("chrom\tstart\tend\tname\tscore\tstrand\tsplice_site\tacceptors_skipped\texons_skipped\t"
                "donors_skipped\tanchor\tknown_donor\tknown_acceptor\tknown_junction\tgenes\ttranscripts\t"
                "variant_info\n")
VCF_HEADER = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"


def long_report(out):
    """One sample, one hit: a donor variant and a junction over a 40 kb
    intron, with spliced reads at its ends and unspliced ones in its middle."""
    folder = os.path.join(out, "long")
    os.makedirs(folder, exist_ok=True)
    donor, acceptor, length = 10_000, 50_000, 60_000   # 0-based first and one past last intron base
    bases = "".join("ACGT"[(i * 7 + i // 3) % 4] for i in range(length))
    write = lambda name, text: open(os.path.join(folder, name), "w", encoding="utf-8").write(text)
    write("genome.fa", ">chr1\n" + "\n".join(bases[i:i + 60] for i in range(0, length, 60)) + "\n")
    subprocess.run(["samtools", "faidx", os.path.join(folder, "genome.fa")], check=True)
    write("genes.gtf", "".join('chr1\tt\texon\t%d\t%d\t.\t+\t.\tgene_id "LONG"; transcript_id "LONG-T1"; '
                               'gene_name "LONG";\n' % span for span in ((donor - 499, donor), (acceptor + 1, acceptor + 500))))
    write("cis_splice_effects.tsv", TABLE_HEADER + "chr1\t%d\t%d\tJUNC00000001\t6\t+\tGT-AG\t0\t0\t0\tD\t1\t0\t0\t"
          "LONG\tLONG-T1\tchr1:%d-%d\n" % (donor, acceptor + 1, donor + 2, donor + 3))
    write("cis_splice_effects.bed", "chr1\t%d\t%d\tJUNC00000001\t6\t+\t%d\t%d\t255,0,0\t2\t40,40\t0,%d\n"
          % (donor - 40, acceptor + 40, donor - 40, acceptor + 40, acceptor - donor + 40))
    write("cis_splice_effects.vcf", VCF_HEADER + "chr1\t%d\t.\t%s\tA\t50\tPASS\t.\n" % (donor + 3, bases[donor + 2]))
    reads = ["@HD\tVN:1.6\tSO:coordinate", "@SQ\tSN:chr1\tLN:%d" % length]
    for n in range(6):
        start = donor - 40 + n
        reads.append("spliced%d\t0\tchr1\t%d\t60\t%dM%dN%dM\t*\t0\t0\t%s\t%s\tXS:A:+" % (
            n, start + 1, donor - start, acceptor - donor, 40, bases[start:donor] + bases[acceptor:acceptor + 40],
            "I" * (donor - start + 40)))
    for n in range(20):   # unspliced reads in the middle of the intron
        start = 30_000 + 10 * n
        reads.append("inside%d\t0\tchr1\t%d\t60\t50M\t*\t0\t0\t%s\t%s" % (n, start + 1, bases[start:start + 50], "I" * 50))
    sam = os.path.join(folder, "rna.sam")
    write("rna.sam", "\n".join(reads) + "\n")
    bam = os.path.join(folder, "rna.bam")
    subprocess.run(["samtools", "sort", "-o", bam, sam], check=True, stderr=subprocess.DEVNULL)
    subprocess.run(["samtools", "index", bam], check=True)
    report = os.path.join(folder, "report.html")
    subprocess.run([sys.executable, MAKE_REPORT, "sample", "--dir", folder, "--name", "long", "--rna-bam", bam,
                    "--reference", os.path.join(folder, "genome.fa"), "--annotation",
                    os.path.join(folder, "genes.gtf"), "-o", report], check=True, stderr=subprocess.DEVNULL)
    return report


def main(demo, out):
    for report in (markup_report(demo, out), sparse_report(demo, out), long_report(out)):
        print(report)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
