"""Writes the report page: header, one browser panel, the table of hits,
and inlined the data, the browser library and the page's own script."""
import base64
import hashlib
import html
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def esc(value):
    return html.escape(str(value), quote=True)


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
SCRIPT_PARTS = ["igv_guards.js", "page.js"]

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
    """(title, key, numeric) of the table's columns."""
    columns = [("#", "rank", True), ("Kind", "kind", False),
               ("Carrier shown" if cohort else "Sample", "sample", False),
               ("Genes", "genes", False), ("Variant", "variant", False),
               ("Junction (intron)", "intron", False), ("Strand", "strand", False),
               ("Anchor", "anchor", False), ("Reads", "reads", True),
               ("Splice site", "splice_site", False)]
    if cohort:
        columns += [("Carriers", "carriers", True), ("Non-carriers", "non_carriers", True),
                    ("p-value", "p_value", True), ("q-value", "q_value", True)]
    columns += [("ASE", "ase", False), ("Locus", "locus", False)]
    return columns


def sort_number(text):
    """Numeric sort key of a cell; text that is no number ("NA") sorts last."""
    try:
        return repr(float(text))
    except (TypeError, ValueError):
        return "Infinity"


def hit_cells(rank, hit, locus):
    ase = ""
    if hit.kind == "ase":
        ase = "%s; P_HET_DNA %s; P_HOM_RNA %s; somatic %s" % (hit.ase_model, hit.p_het_dna,
                                                              hit.p_hom_rna, hit.somatic)
    variant = hit.variant_text + ("" if hit.variant_id in (".", "") else " (%s)" % hit.variant_id)
    return {
        "rank": rank, "kind": "splice" if hit.kind == "splice" else "ASE", "sample": hit.sample,
        "genes": hit.genes, "variant": variant, "intron": hit.intron_text, "strand": hit.strand,
        "anchor": hit.anchor, "reads": hit.reads if hit.kind == "splice" else "",
        "splice_site": hit.splice_site, "carriers": hit.carriers, "non_carriers": hit.non_carriers,
        "p_value": hit.p_value, "q_value": hit.q_value, "ase": ase, "locus": str(locus)}


def render_table(hits, loci, view_of, cohort):
    columns = table_columns(cohort)
    out = ['<table id="hits"><thead><tr>']
    for title, key, numeric in columns:
        out.append('<th data-key="%s" data-type="%s" title="Sort by %s">%s</th>'
                   % (key, "number" if numeric else "text", esc(title), esc(title)))
    out.append("</tr></thead><tbody>")
    for rank, (hit, locus) in enumerate(zip(hits, loci), 1):
        cells = hit_cells(rank, hit, locus)
        view = view_of.get(rank - 1, -1)
        out.append('<tr data-view="%d" data-kind="%s" data-anchor="%s" data-genes="%s" '
                   'data-reads="%s" data-p="%s" data-q="%s"%s>'
                   % (view, esc(cells["kind"]), esc(cells["anchor"] or cells["kind"]), esc(hit.genes),
                      esc(cells["reads"]), esc(hit.p_value), esc(hit.q_value),
                      "" if view >= 0 else ' class="no-view" title="No view embedded for this hit"'))
        for _, key, numeric in columns:
            value = cells[key]
            sort = ' data-sort="%s"' % sort_number(value) if numeric else ""
            if key == "locus":
                out.append('<td class="locus"%s><code>%s</code> <button type="button" class="copy" '
                           'title="Copy the locus for IGV or UCSC">copy locus</button></td>'
                           % (sort, esc(value)))
            else:
                out.append("<td%s>%s</td>" % (sort, esc(value)))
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
    out = ['<div id="filters">',
           '<label>Gene <input id="filter-gene" type="search" placeholder="gene name"></label>',
           '<label>Anchor <select id="filter-anchor">%s</select></label>' % "".join(options),
           '<label>Reads &ge; <input id="filter-reads" type="number" min="0" step="1"></label>']
    if cohort:
        out += ['<label>p-value &le; <input id="filter-p" type="number" min="0" max="1" step="any"></label>',
                '<label>q-value &le; <input id="filter-q" type="number" min="0" max="1" step="any"></label>']
    out += ['<span id="shown-count"></span>', "</div>"]
    return "".join(out)


def render(report, igv_js):
    """The page as text. `report` holds title, inputs, settings, counts,
    version, hits, loci, views, shared, cohort, top and max_reads."""
    view_of = {view.hit_index: number for number, view in enumerate(report["views"])}
    data = {
        "reference": report["shared"]["reference"],
        "annotation": report["shared"]["annotation"],
        "views": [{"row": view.hit_index + 1, "locus": str(view.locus),
                   "title": "%s %s" % (report["hits"][view.hit_index].variant_text,
                                       report["hits"][view.hit_index].intron_text or "ASE candidate"),
                   "tracks": view.tracks} for view in report["views"]],
    }
    shown = len(report["views"])
    total = len(report["hits"])
    note = ("Views are embedded for the first %d of %d hits (setting --top %d; each view carries at most "
            "%d reads per sample)." % (shown, total, report["top"], report["max_reads"]))
    scripts = [inline_script(igv_js), inline_script(page_script())]
    parts = [
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">",
        "<meta http-equiv=\"Content-Security-Policy\" content=\"%s\">" % esc(content_policy(scripts)),
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>%s</title>" % esc(report["title"]),
        "<style>%s</style></head><body>" % read_asset("page.css"),
        "<header><h1>%s</h1><p class=\"version\">quillmar version %s</p>"
        % (esc(report["title"]), esc(report["version"] or "unknown")),
        render_counts(report["counts"]),
        "<div class=\"facts\">",
        render_pairs(report["inputs"], "Inputs"),
        render_pairs(report["settings"], "Settings"),
        "</div></header>",
        "<section id=\"view\"><div class=\"view-bar\"><h2 id=\"view-title\">%s</h2>"
        % ("Genome view" if shown else "No hit to show"),
        "<div class=\"modes\" role=\"group\" aria-label=\"View\">"
        "<button type=\"button\" id=\"mode-alignments\" class=\"active\">Alignments</button>"
        "<button type=\"button\" id=\"mode-sashimi\">Sashimi</button></div></div>",
        "<p id=\"view-note\">%s Click a row to show its hit.</p>" % esc(note),
        "<div id=\"browser\"></div></section>",
        "<section id=\"table\"><h2>Hits</h2>",
        render_filters(report["hits"], report["cohort"]),
        render_table(report["hits"], report["loci"], view_of, report["cohort"]),
        "</section>",
        "<script type=\"application/json\" id=\"report-data\">%s</script>" % script_json(data),
        "<script>%s</script>" % scripts[0],
        "<script>%s</script>" % scripts[1],
        "</body></html>\n",
    ]
    return "".join(parts)
