"""The cohort page's plots, drawn here as inline SVG: per hit, every
sample's usage (or retention ratio) with its read depth, carriers against
non-carriers; and a QQ plot of the cohort tables' p-values with their
genomic inflation. Every text is escaped; the numbers are formatted here,
so nothing from an input reaches the page as markup."""
import html
import math
from statistics import NormalDist, median

# The median of the chi-squared distribution with one degree of freedom.
CHI2_1_MEDIAN = 0.454936423119572
SMALLEST_P = 1e-300


def esc(value):
    return html.escape(str(value), quote=True)


def chi2_1_quantile(p):
    """The chi-squared (1 df) value whose upper tail is p: the square of the
    normal quantile of p / 2."""
    p = min(1.0, max(SMALLEST_P, p))
    if p >= 1.0:
        return 0.0
    return NormalDist().inv_cdf(p / 2) ** 2


def inflation(p_values):
    """Genomic inflation lambda: the median of the p-values' chi-squared
    (1 df) quantiles over that distribution's median; None without any."""
    if not p_values:
        return None
    return median(chi2_1_quantile(p) for p in p_values) / CHI2_1_MEDIAN


def qq_points(p_values):
    """(expected, observed) -log10 p-values, smallest p last: the i-th
    smallest of n p-values is expected at (i - 0.5) / n."""
    ordered = sorted(p_values, reverse=True)
    n = len(ordered)
    return [(-math.log10((n - k - 0.5) / n), -math.log10(max(SMALLEST_P, p))) for k, p in enumerate(ordered)]


def p_values(rows, column):
    """The numbers of a column; NA and other text left out."""
    found = []
    for row in rows:
        try:
            value = float(row.get(column, ""))
        except ValueError:
            continue
        if 0 <= value <= 1:
            found.append(value)
    return found


def number(value):
    return "%.3g" % value


# --- QQ plot -------------------------------------------------------------------

QQ_WIDTH, QQ_HEIGHT, QQ_MARGIN = 300, 240, 36


QQ_TITLE = 18     # the title's band above the panel
QQ_LEGEND = 13    # a legend line below the axis, per series


def qq_plot(title, series):
    """An SVG QQ plot of series [(name, colour, hollow, p-values)] under its
    title, each series' lambda in a legend below the axis, clear of the
    points. Points that fall on the same pixel are drawn once, so the plot
    stays small for any number of rows."""
    drawn = [(name, colour, hollow, qq_points(values), inflation(values)) for name, colour, hollow, values in series
             if values]
    top = max([max(max(x, y) for x, y in points) for _, _, _, points, _ in drawn] + [1.0])
    top = math.ceil(top)
    panel_top = QQ_TITLE + 4
    inner_w, inner_h = QQ_WIDTH - QQ_MARGIN - 8, QQ_HEIGHT - QQ_MARGIN - 8
    height = panel_top + inner_h + QQ_MARGIN + QQ_LEGEND * len(drawn)
    to_x = lambda v: QQ_MARGIN + v / top * inner_w
    to_y = lambda v: panel_top + inner_h - v / top * inner_h
    out = ['<svg class="qq-plot" xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'role="img" aria-label="%s">' % (QQ_WIDTH, height, QQ_WIDTH, height, esc(title)),
           '<title>%s</title>' % esc(title),
           '<text class="qq-title" x="%d" y="%d" text-anchor="middle" font-size="11" font-weight="bold">%s</text>'
           % (QQ_WIDTH // 2, QQ_TITLE - 4, esc(title)),
           axes(QQ_MARGIN, panel_top, inner_w, inner_h, top, top),
           '<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#999" stroke-dasharray="3,3"/>'
           % (to_x(0), to_y(0), to_x(top), to_y(top)),
           '<text x="%d" y="%d" text-anchor="middle" font-size="10">expected -log10 p</text>'
           % (QQ_MARGIN + inner_w // 2, panel_top + inner_h + 24),
           '<text x="10" y="%d" text-anchor="middle" font-size="10" transform="rotate(-90 10 %d)">'
           'observed -log10 p</text>' % (panel_top + inner_h // 2, panel_top + inner_h // 2)]
    for number_, (name, colour, hollow, points, lam) in enumerate(drawn):
        seen = set()
        fill = 'fill="none" stroke="%s"' % colour if hollow else 'fill="%s"' % colour
        out.append('<g class="qq-series" data-name="%s" data-points="%d" %s>' % (esc(name), len(points), fill))
        for x, y in points:
            pixel = (round(to_x(x)), round(to_y(y)))
            if pixel not in seen:
                seen.add(pixel)
                out.append('<circle cx="%d" cy="%d" r="2"/>' % pixel)
        out.append("</g>")
        out.append('<text class="qq-lambda" x="%d" y="%d" font-size="10" fill="%s">%s: λ = %s (%d p-values)</text>'
                   % (QQ_MARGIN, panel_top + inner_h + QQ_MARGIN + QQ_LEGEND * number_ + 4, colour, esc(name),
                      number(lam), len(points)))
    out.append("</svg>")
    return "".join(out)


def axes(left, top_edge, width, height, x_top, y_top):
    """Axis lines with ticks at whole numbers (at most about six of them)."""
    step = max(1, math.ceil(max(x_top, y_top) / 6))
    out = ['<g stroke="#444" font-size="9"><line x1="%d" y1="%d" x2="%d" y2="%d"/>'
           '<line x1="%d" y1="%d" x2="%d" y2="%d"/>'
           % (left, top_edge + height, left + width, top_edge + height, left, top_edge, left, top_edge + height)]
    for tick in range(0, int(x_top) + 1, step):
        x = left + tick / x_top * width
        out.append('<text x="%.1f" y="%d" text-anchor="middle" stroke="none">%d</text>'
                   % (x, top_edge + height + 11, tick))
    for tick in range(0, int(y_top) + 1, step):
        y = top_edge + height - tick / y_top * height
        out.append('<text x="%d" y="%.1f" text-anchor="end" stroke="none">%d</text>' % (left - 3, y + 3, tick))
    out.append("</g>")
    return "".join(out)


# --- Strip plot data of one hit ------------------------------------------------
# The page draws a hit's strip plot when the hit is shown, from these arrays:
# a plot per sample in the page would outweigh everything else in a large
# cohort.

# Beyond this many samples with reads, a group's dots are binned.
MAX_DOTS = 300
RATIO_BINS = 50
DEPTH_CLASSES = 6


def depth_class(depth, deepest):
    """The class of a depth, on the scale the dots' areas use."""
    return min(DEPTH_CLASSES - 1, int(math.sqrt(depth / deepest) * DEPTH_CLASSES))


def binned(entries, deepest):
    """[ratio bin, depth class, samples, reads, depth] of the entries
    (name, reads, depth) grouped by ratio (RATIO_BINS bins from 0 to 1) and
    depth class, the sums giving each bin's mean ratio and depth."""
    bins = {}
    for _, reads, depth in entries:
        key = (min(RATIO_BINS, round(reads / depth * RATIO_BINS)), depth_class(depth, deepest))
        count, total_reads, total_depth = bins.get(key, (0, 0, 0))
        bins[key] = (count + 1, total_reads + reads, total_depth + depth)
    return [[ratio, depth, count, total_reads, total_depth]
            for (ratio, depth), (count, total_reads, total_depth) in sorted(bins.items())]


def strip_data(hit, names):
    """The usage of the hit's junction (or the retention at its site) in
    every sample, as the page draws it: per group (carriers, non-carriers)
    the samples with reads there as [name index, reads, denominator] (or in
    bins past MAX_DOTS of them) and the count of those without. `names` maps
    a sample name to its index in the page's one list of names, and grows
    with the names met. None for a hit without a cohort's usage."""
    if not hit.usage:
        return None
    deepest = max([depth for *_, depth in hit.usage] + [1])
    groups = []
    for role in ("carrier", "non-carrier"):
        mine = [(name, reads, depth) for part, name, reads, depth in hit.usage if part == role]
        drawn = [entry for entry in mine if entry[2] > 0]
        group = {"role": role, "samples": len(mine), "without": len(mine) - len(drawn)}
        if len(drawn) <= MAX_DOTS:
            group["dots"] = [[names.setdefault(name, len(names)), reads, depth] for name, reads, depth in drawn]
        else:
            group["bins"] = binned(drawn, deepest)
        groups.append(group)
    return {"ratio": "retention" if hit.kind == "retention" else "usage", "deepest": deepest, "groups": groups}
