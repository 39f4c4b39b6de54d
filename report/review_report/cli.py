"""Command line of the report generator."""
import argparse
import os
import sys

from . import hits as hitlib
from . import batch, outputs, page, plots, views
from .outputs import ReportError

REPORT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_IGV = os.path.join(REPORT_DIR, "node_modules", "igv", "dist", "igv.min.js")
DEFAULT_TOP = 100
DEFAULT_MAX_READS = 300


def positive(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a whole number: %s" % text) from None
    if value < 0:
        raise argparse.ArgumentTypeError("must be 0 or more: %s" % text)
    return value


def at_least_one(text):
    value = positive(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 or more: %s" % text)
    return value


def parser():
    top = argparse.ArgumentParser(
        prog="make_report.py",
        description="Writes one self-contained HTML page to review the hits of quillmar's "
                    "cis-splice-effects and cis-ase outputs in a genome-browser view.")
    commands = top.add_subparsers(dest="command", required=True)

    def common(sub):
        sub.add_argument("--reference", required=True, help="indexed reference FASTA the commands used")
        sub.add_argument("--annotation", required=True, help="GTF the commands used")
        sub.add_argument("--top", type=positive, default=DEFAULT_TOP,
                         help="hits that get a genome view, in table order (default %d)" % DEFAULT_TOP)
        sub.add_argument("--max-reads", type=positive, default=DEFAULT_MAX_READS,
                         help="reads embedded per sample and view (default %d)" % DEFAULT_MAX_READS)
        sub.add_argument("--igv", default=DEFAULT_IGV, help="igv.js build to inline (default: the one "
                         "the set-up step installs under report/node_modules)")

    sample = commands.add_parser("sample", help="the report of one sample's outputs")
    sample.add_argument("--dir", required=True,
                        help="folder of the sample's outputs: cis_splice_effects.tsv/.bed/.vcf, "
                             "cis_ase.vcf and the commands' logs")
    sample.add_argument("--rna-bam", required=True, help="RNA alignments given to cis-splice-effects")
    sample.add_argument("--ase-rna-bam", help="tumour RNA alignments given to cis-ase (default --rna-bam)")
    sample.add_argument("--dna-bam", help="tumour DNA alignments given to cis-ase")
    sample.add_argument("--name", help="sample name (default: the folder's name)")
    sample.add_argument("-o", "--output", help="report path (default DIR/report.html)")
    common(sample)

    cohort = commands.add_parser("cohort", help="the report of a cohort run of the workflow")
    cohort.add_argument("--samples", required=True, help="the workflow's sample sheet")
    cohort.add_argument("--outdir", required=True,
                        help="the workflow's output folder (cohort/ and samples/SAMPLE/ below it)")
    cohort.add_argument("--per-group", type=at_least_one, default=hitlib.PER_GROUP,
                        help="carriers and non-carriers embedded per view, those with the most reads of the "
                             "junction; the view shows one of each at a time (default %d)" % hitlib.PER_GROUP)
    cohort.add_argument("-o", "--output", help="report path (default OUTDIR/cohort/report.html)")
    common(cohort)
    return top


def log_settings(logs):
    """The settings every command echoed, named with their command."""
    settings = []
    for command, stem in outputs.COMMAND_LOGS:
        log = logs[stem]
        settings += [("%s: %s" % (command, name), value) for name, value in log.settings]
        # cis-splice-effects echoes its window only when one was set.
        if stem == "cis_splice_effects" and log.settings and "Window size" not in dict(log.settings):
            settings.append(("cis-splice-effects: Window size", "0 (the exons around the splice site)"))
    return settings


def logged_version(logs):
    return next((log.version for log in logs.values() if log.version), "")


def is_path(value):
    return os.sep in value or os.path.exists(value)


def sample_report(args):
    name = args.name or os.path.basename(os.path.normpath(args.dir))
    sample = outputs.Sample(name, args.rna_bam)
    table = os.path.join(args.dir, "cis_splice_effects.tsv")
    bed = os.path.join(args.dir, "cis_splice_effects.bed")
    relevant = os.path.join(args.dir, "cis_splice_effects.vcf")
    ase_vcf = os.path.join(args.dir, "cis_ase.vcf")
    logs = outputs.command_logs(args.dir)
    cse_log, ase_log = logs["cis_splice_effects"], logs["cis_ase"]
    if not os.path.exists(table) and not os.path.exists(ase_vcf):
        raise ReportError("%s holds neither cis_splice_effects.tsv nor cis_ase.vcf" % args.dir)

    junctions = outputs.read_cis_splice_effects(table, bed) if os.path.exists(table) else []
    found = hitlib.splice_hits(sample, junctions, relevant)
    ase_sample = outputs.Sample(name, args.ase_rna_bam or args.rna_bam)
    somatic = dict(ase_log.settings).get("Somatic variants", "")
    found += hitlib.ase_hits(ase_sample, ase_vcf, args.dna_bam, somatic, junctions)
    for hit in found:
        hit.track_files = [bed, relevant] if hit.kind == "splice" else [ase_vcf, somatic]
    examined = dict(cse_log.settings).get("Variant file", "")
    counts = [
        ("samples", 1),
        ("variants examined", outputs.count_vcf_records(examined) if examined and os.path.exists(examined)
         else "unknown"),
        ("splice-relevant variants", outputs.count_vcf_records(relevant) if os.path.exists(relevant)
         else "unknown"),
        ("novel junctions", len(junctions)),
        ("variant-junction pairs", sum(1 for h in found if h.kind == "splice")),
        ("ASE candidates", sum(1 for h in found if h.kind == "ase")),
    ]
    inputs = [("cis-splice-effects table", table), ("junctions BED12", bed),
              ("splice-relevant variants", relevant), ("cis-ase VCF", ase_vcf),
              ("RNA alignments", args.rna_bam)]
    if args.ase_rna_bam:
        inputs.append(("tumour RNA alignments", args.ase_rna_bam))
    if args.dna_bam:
        inputs.append(("tumour DNA alignments", args.dna_bam))
    output = args.output or os.path.join(args.dir, "report.html")
    write_report(args, "quillmar review report: sample %s" % name, found, counts, inputs, log_settings(logs),
                 logged_version(logs), output, cohort=False,
                 naming_warnings=outputs.naming_warnings(logs.values()))
    return output


def cohort_report(args):
    samples = outputs.read_sample_sheet(args.samples)
    if not samples:
        raise ReportError("%s lists no sample" % args.samples)
    sample_dir = lambda name: os.path.join(args.outdir, "samples", name)
    association = os.path.join(args.outdir, "cohort", "variant_junctions.tsv")
    rows = outputs.read_variant_junctions(association)
    splice = hitlib.cohort_splice_hits(rows, samples, sample_dir, os.path.join(args.outdir, "cohort"),
                                       args.per_group)
    found = []
    retention = os.path.join(args.outdir, "cohort", "variant_retention.tsv")
    retained = outputs.read_variant_retention(retention) if os.path.exists(retention) else []
    # Settings are the same for every sample: the first log of each command
    # tells them, less the per-sample paths.
    logs = {stem: outputs.CommandLog() for _, stem in outputs.COMMAND_LOGS}
    examined, relevant, introns, ase_count = set(), set(), set(), 0
    warnings = []
    for sample in samples:
        directory = sample_dir(sample.name)
        found_logs = outputs.command_logs(directory)
        warnings += outputs.naming_warnings(found_logs.values())
        for stem, log in found_logs.items():
            if not logs[stem].version and not logs[stem].settings:
                logs[stem] = log
        ase_log = found_logs["cis_ase"]
        annotated = os.path.join(directory, "variants.annotated.vcf")
        if sample.variants:
            examined.update(r.key for r in outputs.read_vcf(
                annotated if os.path.exists(annotated) else sample.variants))
        path = os.path.join(directory, "cis_splice_effects.vcf")
        if os.path.exists(path):
            relevant.update(r.key for r in outputs.read_vcf(path))
        path = os.path.join(directory, "cis_splice_effects.tsv")
        junctions = outputs.read_cis_splice_effects(path, os.path.join(directory, "cis_splice_effects.bed")) \
            if os.path.exists(path) else []
        introns.update((j.chrom, j.intron_start, j.intron_end) for j in junctions)
        ase = hitlib.ase_hits(sample, os.path.join(directory, "cis_ase.vcf"), sample.dna_bam,
                              dict(ase_log.settings).get("Somatic variants", sample.variants), junctions)
        ase_count += len(ase)
        found += ase
    retention_hits = hitlib.cohort_retention_hits(retained, samples, sample_dir, args.per_group)
    variant_table = os.path.join(args.outdir, "cohort", "variant_hits.tsv")
    if os.path.exists(variant_table):
        # Each variant once, in the per-variant table's order, its rows of
        # both tables beneath it; the ASE candidates after them.
        found = hitlib.by_variant(splice + retention_hits, outputs.read_variant_hits(variant_table)) + found
    else:
        # Retention rows follow the others: they get views of their own (the
        # first --top of them).
        found = splice + found + retention_hits
    variant_files = {s.name: s.variants for s in samples}
    for hit in found:
        hit.track_files = snapshot_files(hit, sample_dir(hit.sample), variant_files.get(hit.sample, "")) \
            if hit.sample else []
    counts = [("samples", len(samples)),
              ("variants examined (distinct)", len(examined)),
              ("splice-relevant variants (distinct)", len(relevant)),
              ("novel junctions (distinct)", len(introns)),
              ("variant-junction pairs", len(rows)),
              ("variant-site retention rows", len(retained)),
              ("ASE candidates", ase_count)]
    inputs = [("sample sheet", args.samples), ("association table", association),
              ("per-sample outputs", os.path.join(args.outdir, "samples"))]
    if os.path.exists(retention):
        inputs.insert(2, ("retention table", retention))
    if os.path.exists(variant_table):
        inputs.insert(1, ("per-variant table", variant_table))
    output = args.output or os.path.join(args.outdir, "cohort", "report.html")
    settings = [(name, value) for name, value in log_settings(logs) if not is_path(value)]
    write_report(args, "quillmar review report: cohort of %d samples" % len(samples), found, counts,
                 inputs, settings, logged_version(logs), output, cohort=True, qq=qq_plots(rows, retained),
                 naming_warnings=warnings)
    return output


def snapshot_files(hit, directory, variants):
    """The junctions and variants IGV desktop shows beside a cohort hit's
    alignments: those of the carrier its view opens on."""
    if hit.kind == "ase":
        return [os.path.join(directory, "cis_ase.vcf")]
    annotated = os.path.join(directory, "variants.annotated.vcf")
    return [os.path.join(directory, "cis_splice_effects.bed"), annotated if os.path.exists(annotated) else variants]


QQ_TABLES = (("variant-junction pairs", "junction"), ("variant-site retention", "retention"))
QQ_TESTS = (("depth-aware", "depth_p_value", "#1f5fa8", False), ("Mann-Whitney", "p_value", "#e08214", True))


def qq_plots(junction_rows, retention_rows):
    """A QQ plot of each cohort table's p-values, the depth-aware test's and
    Mann-Whitney's, and a summary line of their lambdas."""
    drawn, summary = [], []
    for (title, short), rows in zip(QQ_TABLES, (junction_rows, retention_rows)):
        series = [(name, colour, hollow, plots.p_values(rows, column)) for name, column, colour, hollow in QQ_TESTS]
        if not any(values for *_, values in series):
            continue
        drawn.append(plots.qq_plot("QQ plot of the %s" % title, series))
        summary.append("%s %s" % (short, ", ".join("λ %s %s" % (name, plots.number(plots.inflation(values)))
                                                    for name, _, _, values in series if values)))
    return {"plots": drawn, "summary": "; ".join(summary)} if drawn else None


def split_settings(inputs, settings):
    """The commands echo their input paths among their settings: those join
    the inputs (once per file), the rest stay settings."""
    seen = {os.path.abspath(path) for _, path in inputs}
    inputs, kept = list(inputs), []
    for name, value in settings:
        if name.split(": ", 1)[-1].startswith("Output"):
            continue   # what the commands wrote, not what the report read
        if is_path(value):
            if not os.path.exists(value):
                continue   # a temporary name the workflow has since renamed
            if os.path.abspath(value) not in seen:
                seen.add(os.path.abspath(value))
                inputs.append((name, value))
        else:
            kept.append((name, value))
    return inputs, kept


def write_report(args, title, found, counts, inputs, settings, version, output, cohort, qq=None,
                 naming_warnings=()):
    if not os.path.exists(args.igv):
        raise ReportError("igv.js not found at %s: run scripts/bootstrap.sh (npm ci in report/)" % args.igv)
    chrom_lengths = outputs.read_fai(args.reference)
    hitlib.check_files([found[i] for i in views.viewed_hits(found, args.top)])
    built, shared = views.build_views(found, args.top, args.reference, args.annotation,
                                      chrom_lengths, args.max_reads)
    loci = [h.locus(chrom_lengths.get(h.chrom, 0)) for h in found]
    inputs, settings = split_settings(inputs + [("reference", args.reference), ("annotation", args.annotation)],
                                      settings)
    settings = settings + [("report: views (--top)", args.top),
                           ("report: reads per sample and view (--max-reads)", args.max_reads)]
    if cohort:
        settings.append(("report: carriers and non-carriers per view (--per-group)", args.per_group))
    with open(args.igv, encoding="utf-8") as handle:
        igv_js = handle.read()
    batch_text = batch.igv_batch(title, args.reference, args.annotation, found, loci,
                                 os.path.join(os.path.dirname(os.path.abspath(output)), "igv_snapshots"))
    text = page.render({"title": title, "inputs": inputs, "settings": settings, "counts": counts,
                        "version": version, "hits": found, "loci": loci, "views": built,
                        "shared": shared, "cohort": cohort, "top": args.top,
                        "max_reads": args.max_reads, "batch": batch_text, "qq": qq,
                        "naming_warnings": list(naming_warnings),
                        "chrom_order": {name: i for i, name in enumerate(chrom_lengths)}}, igv_js)
    directory = os.path.dirname(os.path.abspath(output))
    os.makedirs(directory, exist_ok=True)
    # Written beside its place and renamed, so a failed run never leaves a
    # half page where a reader expects a report.
    temporary = output + ".partial"
    with open(temporary, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.replace(temporary, output)


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        output = sample_report(args) if args.command == "sample" else cohort_report(args)
    except ReportError as error:
        print("make_report.py: %s" % error, file=sys.stderr)
        return 1
    print("Report: %s (%.1f MB)" % (output, os.path.getsize(output) / 1e6), file=sys.stderr)
    return 0
