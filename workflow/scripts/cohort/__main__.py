"""Command line of the cohort steps, as the workflow's rules run them:

  python3 -m cohort introns ANNOTATED_TSV REFERENCE_FAI OUT_TSV
  python3 -m cohort matrix REFERENCE_FAI OUT_TSV_GZ [SAMPLE INTRON_TABLE]...
  python3 -m cohort association [--normal BED12]... [--listed FILE] [--threads N] [--sheet SHEET --covariate COLUMN...] MATRIX REFERENCE_FAI OUT_TSV [SAMPLE CIS_TSV VARIANTS_VCF]...
  python3 -m cohort retention-sites [--listed FILE] ANNOTATION REFERENCE_FAI EXONIC_DISTANCE INTRONIC_DISTANCE SITES_OUT PAIRS_OUT [VARIANTS_VCF]...
  python3 -m cohort retention [--listed FILE] [--threads N] [--sheet SHEET --covariate COLUMN...] PAIRS REFERENCE_FAI OUT_TSV [SAMPLE RETENTION_TSV VARIANTS_VCF]...
  python3 -m cohort hits VARIANT_JUNCTIONS VARIANT_RETENTION REFERENCE_FAI OUT_TSV
  python3 -m cohort check-sheet SAMPLE_SHEET

The association's MATRIX is the dense junction_counts.tsv.gz or the sparse
junction_counts.mtx.gz, with junctions.tsv.gz and samples.tsv beside it.
--listed FILE appends the lines of FILE, one argument each, to the
per-sample arguments. --threads N tests the rows in N processes.
--covariate COLUMN (with --sheet, the sample sheet) names a sheet column
whose strata the depth test adjusts for.
"""
import signal
import sys

from .association import write_association
from .covariates import sample_strata
from .hits import write_hits
from .introns import write_intron_table
from .matrix import write_matrix
from .retention import write_sites, write_variant_retention
from .sheet import SheetError, read_sheet
from .tables import InputError


def _groups(arguments, size):
    if len(arguments) % size:
        raise InputError("expected the per-sample arguments in groups of %d" % size)
    return [arguments[i:i + size] for i in range(0, len(arguments), size)]


def stop_on_terminate(signal_number, frame):
    # SystemExit unwinds through the writers, which remove their partial
    # outputs on the way; the default action would leave them behind.
    sys.exit(128 + signal_number)


LEADING_OPTIONS = ("--normal", "--listed", "--threads", "--sheet", "--covariate")


def _leading_options(arguments):
    """({option: [values]} of the leading options, the other arguments, with
    those of the leading --listed files after them). A --listed file holds
    per-sample arguments one to a line: a cohort of thousands of samples
    does not fit one command line."""
    options = {name: [] for name in LEADING_OPTIONS}
    while len(arguments) >= 2 and arguments[0] in LEADING_OPTIONS:
        options[arguments[0]].append(arguments[1])
        arguments = arguments[2:]
    for path in options["--listed"]:
        with open(path) as listing:
            arguments = arguments + [line.rstrip("\n") for line in listing if line.strip()]
    if not all(value.isdigit() and int(value) > 0 for value in options["--threads"]):
        raise InputError("--threads takes a whole number above 0")
    if options["--covariate"] and len(options["--sheet"]) != 1:
        raise InputError("--covariate needs the sample sheet, once, as --sheet")
    return options, arguments


def _strata(options, samples):
    """The samples' covariate strata, or None."""
    if not options["--covariate"]:
        return None
    return sample_strata(options["--sheet"][0], options["--covariate"], [sample[0] for sample in samples])


def _threads(options):
    return int(options["--threads"][-1]) if options["--threads"] else 1


def main(argv):
    signal.signal(signal.SIGTERM, stop_on_terminate)
    if len(argv) < 2:
        sys.exit(__doc__)
    step, args = argv[1], argv[2:]
    try:
        options = {name: [] for name in LEADING_OPTIONS}
        if step in ("association", "retention-sites", "retention"):
            options, args = _leading_options(args)
        if step == "introns" and len(args) == 3:
            count = write_intron_table(args[0], args[1], args[2])
            print("%d introns written to %s" % (count, args[2]), file=sys.stderr)
        elif step == "matrix" and len(args) >= 2:
            pairs = _groups(args[2:], 2)
            count = write_matrix([p[0] for p in pairs], [p[1] for p in pairs], args[0], args[1])
            print("%d introns of %d samples written to %s" % (count, len(pairs), args[1]), file=sys.stderr)
        elif step == "association" and len(args) >= 3:
            samples = _groups(args[3:], 3)
            count = write_association(samples, args[0], args[1], args[2], options["--normal"],
                                      _strata(options, samples), _threads(options))
            print("%d variant-junction pairs written to %s" % (count, args[2]), file=sys.stderr)
        elif step == "retention-sites" and len(args) >= 6 and args[2].isdigit() and args[3].isdigit():
            pairs, sites = write_sites(args[6:], args[0], args[1], int(args[2]), int(args[3]), args[4], args[5])
            print("%d variant-site pairs written to %s, %d sites to %s" % (pairs, args[5], sites, args[4]),
                  file=sys.stderr)
        elif step == "retention" and len(args) >= 3:
            samples = _groups(args[3:], 3)
            count = write_variant_retention(args[0], args[1], samples, args[2], _strata(options, samples),
                                            _threads(options))
            print("%d variant-site pairs written to %s" % (count, args[2]), file=sys.stderr)
        elif step == "hits" and len(args) == 4:
            count = write_hits(args[0], args[1], args[2], args[3])
            print("%d variants written to %s" % (count, args[3]), file=sys.stderr)
        elif step == "check-sheet" and len(args) == 1:
            print("%d samples" % len(read_sheet(args[0])))
        else:
            sys.exit(__doc__)
    except (InputError, SheetError, OSError) as error:
        print("cohort %s: %s" % (step, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
