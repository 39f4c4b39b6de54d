"""The command options the workflow's configuration may set and their
translation into command-line flags. Their types, ranges and defaults (the
commands' own) are in the configuration's schema."""
import shlex

from .schema import load_schema, problems, typed, with_defaults
from .sheet import SheetError

# command section -> [(key, flag)]; a key whose default is true or false is a switch.
OPTIONS = {
    "junctions_extract": [
        ("min_anchor_length", "-a"),
        ("min_intron_length", "-i"),
        ("max_intron_length", "-I"),
        ("region", "-r"),
    ],
    "junctions_retention": [
        ("min_anchor_length", "-a"),
        ("min_intron_length", "-i"),
        ("max_intron_length", "-I"),
    ],
    "junctions_annotate": [
        ("single_exon_genes", "-E"),
    ],
    "variants_annotate": [
        ("exonic_distance", "-e"),
        ("intronic_distance", "-i"),
        ("all_exonic", "-E"),
        ("all_intronic", "-I"),
        ("single_exon_transcripts", "-S"),
    ],
    "cis_splice_effects": [
        ("window", "-w"),
    ],
    "cis_ase": [
        ("min_depth", "-d"),
        ("window", "-w"),
        ("binomial", "-B"),
        ("all_polymorphisms", "-E"),
    ],
}


def section_schema(section):
    return load_schema("config")["properties"][section]


def settings(config, section):
    """The section's settings: the defaults overlaid with the configuration.
    Raises SheetError naming every unknown key and bad value of the section."""
    schema = section_schema(section)
    given = typed(config.get(section), schema)
    found = problems(given, schema, "config", (section,))
    if found:
        raise SheetError("\n".join(found))
    return with_defaults(given, schema)


def flags(config, section):
    """The shell-quoted flags for the section's settings that differ from the
    command's defaults (a default is left to the command itself)."""
    values = settings(config, section)
    defaults = with_defaults({}, section_schema(section))
    words = []
    for key, flag in OPTIONS[section]:
        value, default = values[key], defaults[key]
        if value == default:
            continue
        if isinstance(default, bool):
            words.append(flag)
        elif isinstance(default, int):
            # YAML's 20.0 passes the schema as a whole number; the command wants 20.
            words += [flag, str(int(value))]
        else:
            words += [flag, value]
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
