"""The command options the workflow's configuration may set, with the
commands' own defaults, and their translation into command-line flags."""
import shlex

from .sheet import SheetError

# command section -> [(key, flag, default)]; a bool default marks a switch.
OPTIONS = {
    "junctions_extract": [
        ("min_anchor_length", "-a", 8),
        ("min_intron_length", "-i", 70),
        ("max_intron_length", "-I", 500000),
        ("region", "-r", "."),
    ],
    "junctions_retention": [
        ("min_anchor_length", "-a", 8),
        ("min_intron_length", "-i", 70),
        ("max_intron_length", "-I", 500000),
    ],
    "junctions_annotate": [
        ("single_exon_genes", "-E", False),
    ],
    "variants_annotate": [
        ("exonic_distance", "-e", 3),
        ("intronic_distance", "-i", 2),
        ("all_exonic", "-E", False),
        ("all_intronic", "-I", False),
        ("single_exon_transcripts", "-S", False),
    ],
    "cis_splice_effects": [
        ("window", "-w", 0),
    ],
    "cis_ase": [
        ("min_depth", "-d", 10),
        ("window", "-w", 1000),
        ("binomial", "-B", False),
        ("all_polymorphisms", "-E", False),
    ],
}


def settings(config, section):
    """The section's settings: the defaults overlaid with the configuration.
    An unknown key is refused, so that a misspelled option is not ignored."""
    given = config.get(section) or {}
    if not isinstance(given, dict):
        raise SheetError("config: '%s' must be a mapping of option names to values" % section)
    known = {key: default for key, _, default in OPTIONS[section]}
    unknown = sorted(set(given) - set(known))
    if unknown:
        raise SheetError("config: unknown option(s) %s under '%s' (known: %s)"
                         % (", ".join(unknown), section, ", ".join(known)))
    merged = dict(known)
    for key, value in given.items():
        default = known[key]
        if isinstance(default, bool):
            if not isinstance(value, bool):
                raise SheetError("config: %s.%s must be true or false" % (section, key))
        elif isinstance(default, int):
            if isinstance(value, bool) or not isinstance(value, int) or value < 0:
                raise SheetError("config: %s.%s must be a whole number of at least 0" % (section, key))
        merged[key] = value
    return merged


def flags(config, section):
    """The shell-quoted flags for the section's settings that differ from the
    command's defaults (a default is left to the command itself)."""
    values = settings(config, section)
    words = []
    for key, flag, default in OPTIONS[section]:
        value = values[key]
        if value == default:
            continue
        if isinstance(default, bool):
            words.append(flag)
        else:
            words += [flag, str(value)]
    return " ".join(shlex.quote(word) for word in words)


# `cis-splice-effects identify` counts every record of a junction whatever its
# anchors, with introns of 70 to 500000 bases; these are its fixed bounds.
CIS_SPLICE_EFFECTS_INTRONS = (70, 500000)


def cohort_extraction_flags(config):
    """Flags of the extraction the cohort tables read: every anchor, and
    introns from the shorter to the longer of the configured bounds and those
    of `cis-splice-effects`, so that a junction a sample's cis-splice-effects
    table reports is counted there with the same reads. The whole file is
    read: a region limits junctions.bed, not the junctions near variants."""
    values = settings(config, "junctions_extract")
    shortest = min(values["min_intron_length"], CIS_SPLICE_EFFECTS_INTRONS[0])
    longest = max(values["max_intron_length"], CIS_SPLICE_EFFECTS_INTRONS[1])
    return " ".join(shlex.quote(word) for word in ["-a", "0", "-i", str(shortest), "-I", str(longest)])
