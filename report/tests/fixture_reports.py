#!/usr/bin/python3
"""Reports the browser test needs beyond the demo's own, made from the demo's
outputs: one whose names carry markup (a gene name of the GTF, a sample name,
a variant ID, read names), each with a payload that would set a flag if it
ever ran as script, and with a list of 300 genes in one row; and a sparse
one, whose alignments hold no read at the hits and whose rows but the first
have no view.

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


def main(demo, out):
    for report in (markup_report(demo, out), sparse_report(demo, out)):
        print(report)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
