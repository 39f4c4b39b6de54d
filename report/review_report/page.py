"""Writes the report page: header, one browser panel, the table of hits,
and inlined the data, the browser library and the page's own script."""
import base64
import hashlib
import html
import json
import os
import re

from . import plots

HERE = os.path.dirname(os.path.abspath(__file__))


# Characters that reorder the text around them (bidirectional overrides,
# embeddings, isolates and marks): a name holding one could make a path or a
# name read backwards. They are shown as their code point instead.
BIDI_CONTROLS = re.compile("[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]")


def visible_text(value):
    return BIDI_CONTROLS.sub(lambda m: "<U+%04X>" % ord(m.group(0)), str(value))


def esc(value):
    return html.escape(visible_text(value), quote=True)


def visible_strings(value):
    """The value with visible_text applied to every string in it."""
    if isinstance(value, str):
        return visible_text(value)
    if isinstance(value, dict):
        return {key: visible_strings(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [visible_strings(item) for item in value]
    return value


def script_json(value):
    """JSON that is safe inside a <script> element: no '<' can close it or
    open a comment."""
    return json.dumps(value, separators=(",", ":")).replace("<", "\\u003c")


def inline_script(code):
    # A script element ends at the first "</script", whatever the JS means.
    return code.replace("</script", "<\\/script")


def read_asset(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as handle:
        return handle.read()


# The page's own script, in the order its parts build on each other.
SCRIPT_PARTS = ["igv_guards.js", "strip_plot.js", "review.js", "page.js"]

# The one address the page may reach: IGV desktop's batch port on the
# reader's own machine, asked only when a hit's IGV link is clicked.
IGV_DESKTOP = "http://localhost:60151"


def page_script():
    body = "\n".join(read_asset(name) for name in SCRIPT_PARTS)
    return '(function () {\n"use strict";\n%s\n})();\n' % body


def script_hash(code):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(code.encode("utf-8")).digest()).decode("ascii")


def content_policy(scripts):
    """The page's content policy: only its own inline scripts run (no
    handler attribute, whatever markup might slip into the page), nothing is
    loaded from anywhere but the page itself, and nothing is sent anywhere
    but to IGV desktop on this machine."""
    return "; ".join([
        "default-src 'none'",
        "script-src %s" % " ".join(script_hash(code) for code in scripts),
        "style-src 'unsafe-inline'",
        "img-src data: blob:",
        "font-src data:",
        "connect-src data: blob: %s" % IGV_DESKTOP,
        "base-uri 'none'",
        "form-action 'none'",
    ])


def table_columns(cohort):
    """(title, key, sort) of the table's columns; sort is "number", "genome"
    (in genome order) or "text". A cohort's rows say their kind in the
    junction column (a retention row names its site) and show their carrier
    in the view, so that the tests' columns fit beside the variant."""
    if not cohort:
        return [("#", "rank", "number"), ("Kind", "kind", "text"), ("Sample", "sample", "text"),
                ("Genes", "genes", "text"), ("Variant", "variant", "genome"),
                ("Junction (intron)", "intron", "genome"), ("Strand", "strand", "text"),
                ("Anchor", "anchor", "text"), ("Reads", "reads", "number"), ("Splice site", "splice_site", "text"),
                ("ASE", "ase", "text"), ("Review", "review", "text"), ("Locus", "locus", "genome")]
    return [("#", "rank", "number"), ("Genes", "genes", "text"), ("Variant", "variant", "genome"),
            ("Junction or site", "intron", "genome"), ("Strand", "strand", "text"), ("Anchor", "anchor", "text"),
            ("Carrier reads", "reads", "number"), ("Carriers", "carriers", "number"),
            ("Non-carriers", "non_carriers", "number"), ("Carrier usage", "carrier_usage", "number"),
            ("Non-carrier usage", "non_carrier_usage", "number"), ("Δ usage", "delta", "number"),
            ("Non-carriers with reads", "non_carriers_with_reads", "number"),
            ("p-value", "depth_p_value", "number"), ("q-value", "depth_q_value", "number"),
            ("Variant q", "variant_q_value", "number"), ("Rank-test p", "p_value", "number"),
            ("In normals", "in_normals", "number"), ("ASE", "ase", "text"), ("Review", "review", "text"),
            ("Locus", "locus", "genome")]


COLUMN_NOTES = {
    "reads": "Reads of the junction: in a cohort the sum over the carriers (the arcs show one sample each); "
             "of a retention row the carriers' unspliced reads over the site",
    "intron": "The junction's intron; of a retention row the site, its first intron base",
    "carrier_usage": "Mean usage of the junction in the carriers (of a retention row their mean retention)",
    "non_carrier_usage": "Mean usage of the junction in the non-carriers (of a retention row their mean retention)",
    "delta": "Carriers' mean usage less the non-carriers' (of a retention row, of retention)",
    "non_carriers_with_reads": "Non-carriers with at least one read of the junction",
    "depth_p_value": "The depth-aware test's p-value, which ranks the tables",
    "depth_q_value": "The depth-aware test's q-value (Benjamini-Hochberg over the table's rows)",
    "variant_q_value": "The variant's q-value over the tested variants, its rows combined (Simes); "
                       "the table lists each variant once, its rows beneath it",
    "p_value": "The rank test's (Mann-Whitney) p-value, beside the depth-aware test",
    "in_normals": "Normals of the panel with the junction",
}

# Columns shown as numbers of three significant digits (scientific below
# 0.001); their cells keep the full value for sorting and the export.
ROUNDED = {"carrier_usage", "non_carrier_usage", "delta", "depth_p_value", "depth_q_value", "variant_q_value",
           "p_value"}
# Columns that say nothing when every row holds the same value: the sample
# of a sample's page, a kind when there is one, the normals without a panel.
DROPPED_WHEN_CONSTANT = {"sample", "kind", "in_normals"}
ALWAYS_SHOWN = {"rank", "variant", "locus", "review"}


def short_number(text):
    """Three significant digits, scientific below 0.001; text that is no
    number (NA) as it is."""
    try:
        value = float(text)
    except (TypeError, ValueError):
        return str(text)
    if value != value or value in (float("inf"), float("-inf")):
        return str(text)
    if value == 0:
        return "0"
    if abs(value) < 0.001:
        return "%.2e" % value
    return "%.3g" % value


def sort_number(text):
    """Numeric sort key of a cell; "" for text that is no number ("NA"),
    which the page sorts last in either direction."""
    try:
        number = float(text)
    except (TypeError, ValueError):
        return ""
    return repr(number) if number == number else ""


KIND_NAMES = {"splice": "splice", "retention": "retention", "ase": "ASE"}


def hit_cells(rank, hit, locus):
    ase = ""
    if hit.kind == "ase":
        ase = "%s; P_HET_DNA %s; P_HOM_RNA %s; somatic %s" % (hit.ase_model, hit.p_het_dna,
                                                              hit.p_hom_rna, hit.somatic)
    variant = hit.variant_text + ("" if hit.variant_id in (".", "") else " (%s)" % hit.variant_id)
    return {
        "rank": rank, "kind": KIND_NAMES[hit.kind], "sample": hit.sample,
        "genes": hit.genes, "variant": variant, "strand": hit.strand,
        "intron": ("%s %s:%d" % (hit.site_type, hit.chrom, hit.site_position) if hit.kind == "retention"
                   else hit.intron_text),
        "anchor": hit.anchor, "reads": hit.reads if hit.kind != "ase" else "",
        "splice_site": hit.splice_site, "carriers": hit.carriers, "non_carriers": hit.non_carriers,
        "carrier_usage": hit.carrier_usage, "non_carrier_usage": hit.non_carrier_usage, "delta": hit.delta,
        "non_carriers_with_reads": hit.non_carriers_with_reads,
        "depth_p_value": hit.depth_p_value, "depth_q_value": hit.depth_q_value,
        "variant_q_value": hit.variant_q_value, "p_value": hit.p_value,
        "in_normals": hit.in_normals, "ase": ase, "review": "", "locus": str(locus)}


def row_key(hit):
    """What names a row across builds of a page: its kind, sample, variant
    and junction (or site); a reviewer's marks are kept under it."""
    return "|".join([hit.kind, hit.sample if hit.kind == "ase" else "", hit.variant_text, hit.intron_text])


def page_identity(title, hits):
    """A name of the page's content, the same for every build of the same
    rows: marks kept in the browser belong to it."""
    text = "\n".join([title] + [row_key(hit) for hit in hits])
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:20]


def shown_columns(columns, rows):
    """The columns worth a place: those with a value (not NA) in some row,
    less the ones whose every row holds the same value where that says
    nothing."""
    kept = []
    for column in columns:
        key = column[1]
        values = {str(cells[key]) for cells in rows}
        if key in ALWAYS_SHOWN or (values - {"", "NA"} and not (key in DROPPED_WHEN_CONSTANT and len(values) == 1)):
            kept.append(column)
    return kept


def genome_ranks(keys):
    """Rank of each key (sequence index, start, end) in genome order; rows
    without a position (None) get none."""
    ordered = sorted({k for k in keys if k is not None})
    rank = {key: number for number, key in enumerate(ordered)}
    return [rank[k] if k is not None else "" for k in keys]


def positional_keys(hits, loci, chrom_order):
    """{column: genome rank per row} of the columns that hold positions."""
    index = lambda chrom: chrom_order.get(chrom, len(chrom_order))
    variant = [(index(h.chrom), h.chrom, h.pos, h.pos) for h in hits]
    intron = [(index(h.chrom), h.chrom, h.intron_start, h.intron_end) if h.intron_start >= 0 else None for h in hits]
    locus = [(index(l.chrom), l.chrom, l.start, l.end) for l in loci]
    return {"variant": genome_ranks(variant), "intron": genome_ranks(intron), "locus": genome_ranks(locus)}


def row_classes(hit, view):
    classes = [] if view >= 0 else ["no-view"]
    if hit.variant_rank:
        classes.append("variant-start" if hit.first_of_variant else "variant-more")
    return ' class="%s"' % " ".join(classes) if classes else ""


def render_cell(key, sort, value, order):
    if key == "locus":
        return ('<td class="locus"%s><span class="actions">'
                '<button type="button" class="copy" title="Copy the locus for IGV or UCSC">copy</button>'
                '<button type="button" class="igv-link" title="Show the locus in IGV desktop '
                '(running on this machine, with its port 60151 enabled)">IGV</button></span>'
                '<code>%s</code></td>' % (order, esc(value)))
    if key == "review":
        return '<td class="review"></td>'
    if key in ROUNDED and short_number(value) != str(value):
        return '<td%s data-value="%s" title="%s">%s</td>' % (order, esc(value), esc(value), esc(short_number(value)))
    return '<td%s%s>%s</td>' % (' class="variant"' if key == "variant" else "", order, esc(value))


def render_table(hits, loci, view_of, cohort, chrom_order=None):
    cells_of = [hit_cells(rank, hit, locus) for rank, (hit, locus) in enumerate(zip(hits, loci), 1)]
    columns = shown_columns(table_columns(cohort), cells_of)
    ranks = positional_keys(hits, loci, chrom_order or {})
    out = ['<table id="hits" class="%s"><colgroup>' % ("cohort" if cohort else "sample")]
    out += ['<col class="c-%s">' % key for _, key, _ in columns]
    out.append("</colgroup><thead><tr>")
    for title, key, sort in columns:
        note = COLUMN_NOTES.get(key, "")
        out.append('<th data-key="%s" data-type="%s" tabindex="0" title="%s">%s</th>'
                   % (key, sort, esc((note + ". " if note else "") + "Sort by " + title), esc(title)))
    out.append("</tr></thead><tbody>")
    for rank, (hit, cells) in enumerate(zip(hits, cells_of), 1):
        view = view_of.get(rank - 1, -1)
        pair = hit.kind != "ase"
        out.append('<tr data-view="%d" data-kind="%s" data-anchor="%s" data-genes="%s" data-reads="%s" '
                   'data-p="%s" data-q="%s" data-delta="%s" data-normals="%s" data-variant="%d" data-row-key="%s" '
                   'tabindex="-1"%s>'
                   % (view, esc(cells["kind"]), esc(cells["anchor"] or cells["kind"]), esc(hit.genes),
                      esc(cells["reads"]), esc(hit.depth_p_value if pair else ""),
                      esc(hit.depth_q_value if pair else ""), esc(hit.delta if pair else ""),
                      esc(hit.in_normals if pair else ""), hit.variant_rank, esc(row_key(hit)),
                      row_classes(hit, view)))
        for _, key, sort in columns:
            value = cells[key]
            if sort == "genome":
                order = ' data-sort="%s"' % ranks[key][rank - 1]
            elif sort == "number":
                order = ' data-sort="%s"' % sort_number(value)
            else:
                order = ""
            out.append(render_cell(key, sort, value, order))
        out.append("</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def render_pairs(rows, heading):
    out = ["<div><h2>%s</h2><dl>" % esc(heading)]
    for name, value in rows:
        out.append("<dt>%s</dt><dd>%s</dd>" % (esc(name), esc(value)))
    out.append("</dl></div>")
    return "".join(out)


def render_counts(counts):
    return "<ul id=\"counts\">%s</ul>" % "".join(
        "<li>%s: <b>%s</b></li>" % (esc(name), esc(value)) for name, value in counts)


def render_filters(hits, cohort):
    anchors = sorted({h.anchor for h in hits if h.kind == "splice" and h.anchor})
    options = ['<option value="">all</option>'] + ['<option value="%s">%s</option>' % (esc(a), esc(a))
                                                   for a in anchors]
    if any(h.kind == "ase" for h in hits):
        options.append('<option value="ASE">ASE candidates</option>')
    if any(h.kind == "retention" for h in hits):
        options.append('<option value="retention">intron retention</option>')
    splice_only = "variant-junction pairs only: ASE candidates pass"
    out = ['<div id="filters">',
           '<label>Gene <input id="filter-gene" type="search" placeholder="gene name"></label>',
           '<label>Anchor <select id="filter-anchor">%s</select></label>' % "".join(options),
           '<label title="Reads of the junction; %s">Reads &ge; <input id="filter-reads" type="number" '
           'min="0" step="1"></label>' % splice_only]
    if cohort:
        depth = "the depth-aware test's, which ranks the tables; " + splice_only
        out += ['<label title="%s">p-value &le; <input id="filter-p" type="number" min="0" max="1" step="any">'
                '</label>' % depth,
                '<label title="%s">q-value &le; <input id="filter-q" type="number" min="0" max="1" step="any">'
                '</label>' % depth,
                '<label title="Carriers\' mean usage (or retention) less the non-carriers\', either way; %s">'
                '|&Delta;| &ge; <input id="filter-delta" type="number" min="0" max="1" step="any"></label>'
                % splice_only]
        if any(sort_number(h.in_normals) != "" for h in hits):
            out.append('<label title="Normals of the panel with the junction; %s">In normals &le; '
                       '<input id="filter-normals" type="number" min="0" step="1"></label>' % splice_only)
    out += ['<span id="shown-count"></span>',
            '<span class="keys" id="keys">j / k: next / previous row</span>',
            '<button type="button" id="export-tsv" title="The rows the filters show, in their order">'
            'Export rows (TSV)</button>',
            '<button type="button" id="igv-batch" title="An IGV desktop batch file that loads each hit\'s own '
            'tracks and takes its snapshot">IGV batch file</button>',
            '<button type="button" id="import-marks" title="Marks of an exported TSV (its review columns) join '
            'this page\'s: rows marked here keep their marks">Import marks</button>',
            '<input type="file" id="import-file" accept=".tsv,.txt,text/tab-separated-values" hidden>',
            REVIEW_BAR, "</div>"]
    return "".join(out)


REVIEW_BAR = ('<span id="review" role="group" aria-label="Review">'
              '<button type="button" data-mark="keep" title="Mark the hit: keep (y)">keep <kbd>y</kbd></button>'
              '<button type="button" data-mark="reject" title="Mark the hit: reject (x)">reject <kbd>x</kbd></button>'
              '<button type="button" data-mark="unsure" title="Mark the hit: unsure (u)">unsure <kbd>u</kbd></button>'
              '<input id="review-note" type="text" placeholder="note (m)" title="A note on the hit; Enter keeps it" '
              'maxlength="500">'
              '<button type="button" id="next-unreviewed" title="The next row without a mark (n)">next unreviewed '
              '<kbd>n</kbd></button><span id="review-progress"></span><span id="review-status"></span></span>')

MODES = ("<div class=\"modes\" role=\"group\" aria-label=\"View\">"
         "<button type=\"button\" id=\"mode-alignments\" class=\"active\">Alignments</button>"
         "<button type=\"button\" id=\"mode-sashimi\">Sashimi</button></div>")


def render_hit_plots(hits, views):
    """The place of the shown view's strip plot, which the page draws."""
    return '<div id="hit-plots"></div>' if any(hits[view.hit_index].usage for view in views) else ""


def render_qq(qq):
    """The cohort's QQ plots, their lambdas in the summary line."""
    if not qq:
        return ""
    return ('<details id="qq"><summary>QQ plots of the p-values: %s</summary><div class="qq-plots">%s</div>'
            '</details>' % (esc(qq["summary"]), "".join(qq["plots"])))


def empty_view_note(naming_warnings):
    """Why there is nothing to show: when the commands' logs say that their
    records and the annotation name chromosomes differently, that is the
    likely cause, and the first such warning shows the two namings."""
    note = "The outputs hold no variant-junction pair and no ASE candidate."
    if naming_warnings:
        note += (" %d of the commands' logs warn that their records lie on no chromosome the annotation names, "
                 "so nothing could be matched to a transcript; the first says: %s"
                 % (len(naming_warnings), naming_warnings[0]))
    return note


def render_view(shown, note, plots_html="", naming_warnings=()):
    if not shown:
        return ("<section id=\"view\" class=\"empty\"><div class=\"view-bar\"><h2 id=\"view-title\">No hit to show"
                "</h2></div><p id=\"view-note\">%s</p></section>" % esc(empty_view_note(naming_warnings)))
    # The strip plot stands beside the title, the legend and the note, so
    # that the tracks start high.
    return "".join([
        "<section id=\"view\"><div class=\"view-head\"><div class=\"view-text\"><div class=\"view-bar\">"
        "<h2 id=\"view-title\">Genome view</h2>", MODES,
        "<span id=\"pickers\"></span></div><ul id=\"legend\" aria-label=\"Colours\"></ul>",
        "<p id=\"view-note\">%s</p></div>" % esc(note), plots_html, "</div>",
        "<div id=\"browser\"></div></section>"])


def render(report, igv_js):
    """The page as text. `report` holds title, inputs, settings, counts,
    version, hits, loci, views, shared, cohort, top, max_reads, chrom_order
    and batch (the IGV batch file's text)."""
    hits = report["hits"]
    view_of = {view.hit_index: number for number, view in enumerate(report["views"])}
    names = {}   # every sample a strip plot names, once for the page
    data = {
        "reference": report["shared"]["reference"],
        "annotation": report["shared"]["annotation"],
        # What the page shows as text; the batch file keeps its paths as
        # they are.
        "views": visible_strings([view.page_data(hits[view.hit_index]) for view in report["views"]]),
        "batch": report.get("batch", ""),
        "plots": [plots.strip_data(hits[view.hit_index], names) for view in report["views"]],
        "title": report["title"],
        "pageId": page_identity(report["title"], hits),
    }
    data["sampleNames"] = visible_strings(list(names))
    shown = len(report["views"])
    note = ("Views are embedded for %d of %d hits (the first %d, and the first %d retention hits: setting --top; "
            "each view carries at most %d reads per sample)."
            % (shown, len(hits), report["top"], report["top"], report["max_reads"])
            if any(h.kind == "retention" for h in hits) else
            "Views are embedded for the first %d of %d hits (setting --top %d; each view carries at most "
            "%d reads per sample)." % (shown, len(hits), report["top"], report["max_reads"]))
    scripts = [inline_script(igv_js), inline_script(page_script())]
    parts = [
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">",
        "<meta http-equiv=\"Content-Security-Policy\" content=\"%s\">" % esc(content_policy(scripts)),
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>%s</title>" % esc(report["title"]),
        "<style>%s</style></head><body>" % read_asset("page.css"),
        "<header><div class=\"title-line\"><h1>%s</h1><span class=\"version\">quillmar version %s</span>"
        % (esc(report["title"]), esc(report["version"] or "unknown")),
        render_counts(report["counts"]), "</div>",
        "<details id=\"facts\"><summary>Inputs and settings</summary><div class=\"facts\">",
        render_pairs(report["inputs"], "Inputs"),
        render_pairs(report["settings"], "Settings"),
        "</div></details>", render_qq(report.get("qq")), "</header><main>",
        render_view(shown, note, render_hit_plots(hits, report["views"]), report.get("naming_warnings", ())),
        "<section id=\"table\"><div class=\"table-bar\"><h2>Hits</h2>",
        render_filters(hits, report["cohort"]) if hits else "",
        "</div><div id=\"table-scroll\">",
        render_table(hits, report["loci"], view_of, report["cohort"], report.get("chrom_order")),
        "</div></section></main>",
        "<script type=\"application/json\" id=\"report-data\">%s</script>" % script_json(data),
        "<script>%s</script>" % scripts[0],
        "<script>%s</script>" % scripts[1],
        "</body></html>\n",
    ]
    return "".join(parts)
