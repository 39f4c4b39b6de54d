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
CARRIER_COLOUR = "#1f5fa8"
NON_CARRIER_COLOUR = "#e08214"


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


def qq_plot(title, series):
    """An SVG QQ plot of series [(name, colour, hollow, p-values)], each
    with its lambda in the legend. Points that fall on the same pixel are
    drawn once, so the plot stays small for any number of rows."""
    drawn = [(name, colour, hollow, qq_points(values), inflation(values)) for name, colour, hollow, values in series
             if values]
    top = max([max(max(x, y) for x, y in points) for _, _, _, points, _ in drawn] + [1.0])
    top = math.ceil(top)
    inner_w, inner_h = QQ_WIDTH - QQ_MARGIN - 8, QQ_HEIGHT - QQ_MARGIN - 8
    to_x = lambda v: QQ_MARGIN + v / top * inner_w
    to_y = lambda v: 8 + inner_h - v / top * inner_h
    out = ['<svg class="qq-plot" xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'role="img" aria-label="%s">' % (QQ_WIDTH, QQ_HEIGHT, QQ_WIDTH, QQ_HEIGHT, esc(title)),
           '<title>%s</title>' % esc(title),
           axes(QQ_MARGIN, 8, inner_w, inner_h, top, top),
           '<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#999" stroke-dasharray="3,3"/>'
           % (to_x(0), to_y(0), to_x(top), to_y(top)),
           '<text x="%d" y="%d" text-anchor="middle" font-size="10">expected -log10 p</text>'
           % (QQ_MARGIN + inner_w // 2, QQ_HEIGHT - 4),
           '<text x="10" y="%d" text-anchor="middle" font-size="10" transform="rotate(-90 10 %d)">'
           'observed -log10 p</text>' % (8 + inner_h // 2, 8 + inner_h // 2)]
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
                   % (QQ_MARGIN + 6, 20 + 13 * number_, colour, esc(name), number(lam), len(points)))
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


# --- Strip plot of one hit -------------------------------------------------------

STRIP_WIDTH, STRIP_HEIGHT = 350, 92
STRIP_LEFT, STRIP_RIGHT, STRIP_TOP = 98, 12, 6
ROW_HEIGHT = 30
MAX_RADIUS = 7.0
# The ratio axis, inset so that the largest dot at 0 or 1 stays clear of the
# labels and the edge.
AXIS_START = STRIP_LEFT + MAX_RADIUS + 1
AXIS_LENGTH = STRIP_WIDTH - STRIP_RIGHT - AXIS_START


def strip_points(usage):
    """(role, name, reads, denominator, ratio, radius) of every sample with
    a denominator; the dot's area grows with the denominator, the largest
    MAX_RADIUS."""
    deepest = max([d for *_, d in usage] + [1])
    return [(role, name, reads, depth, reads / depth, 1.5 + (MAX_RADIUS - 1.5) * math.sqrt(depth / deepest))
            for role, name, reads, depth in usage if depth > 0]


def strip_plot(hit, view_number):
    """The usage of the hit's junction (or the retention at its site) in
    every sample, one row of dots per group, dot size by depth; a sample
    without reads there is counted in its row's label, not drawn."""
    ratio = "retention" if hit.kind == "retention" else "usage"
    points = strip_points(hit.usage)
    out = ['<svg class="strip-plot" xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'viewBox="0 0 %d %d" data-view="%d" data-points="%d" role="img" aria-label="%s per sample">'
           % (STRIP_WIDTH, STRIP_HEIGHT, STRIP_WIDTH, STRIP_HEIGHT, view_number, len(points), ratio),
           '<title>%s per sample (%s), carriers against non-carriers; dot size: %s</title>'
           % (ratio, "unspliced / (unspliced + spliced)" if hit.kind == "retention" else "reads / usage denominator",
              "unspliced + spliced reads" if hit.kind == "retention" else "the usage denominator")]
    for row, (role, colour) in enumerate((("carrier", CARRIER_COLOUR), ("non-carrier", NON_CARRIER_COLOUR))):
        y = STRIP_TOP + ROW_HEIGHT * row + ROW_HEIGHT / 2
        mine = [p for p in points if p[0] == role]
        without = sum(1 for u in hit.usage if u[0] == role and u[3] == 0)
        out.append('<text x="%d" y="%.1f" text-anchor="end" font-size="10">%ss (%d)</text>'
                   % (STRIP_LEFT - 4, y + 3, role, len(mine) + without))
        if without:
            out.append('<text x="%d" y="%.1f" text-anchor="end" font-size="8" fill="#777">%d without reads</text>'
                       % (STRIP_LEFT - 4, y + 12, without))
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>'
                   % (AXIS_START, y, AXIS_START + AXIS_LENGTH, y))
        out.append('<g fill="%s" fill-opacity="0.55" stroke="%s">' % (colour, colour))
        for number_, (_, name, reads, depth, value, radius) in enumerate(mine):
            # A fixed spread keeps equal values apart without a random jitter.
            offset = ((number_ * 7) % 11 - 5) * 1.6
            out.append('<circle cx="%.1f" cy="%.1f" r="%.1f"><title>%s: %d of %d (%s)</title></circle>'
                       % (AXIS_START + value * AXIS_LENGTH, y + offset, radius, esc(name), reads, depth,
                          number(value)))
        out.append("</g>")
    axis_y = STRIP_TOP + 2 * ROW_HEIGHT + 4
    out.append('<g stroke="#444" font-size="9"><line x1="%d" y1="%d" x2="%d" y2="%d"/>'
               % (AXIS_START, axis_y, AXIS_START + AXIS_LENGTH, axis_y))
    for tick in range(0, 5):
        x = AXIS_START + tick / 4 * AXIS_LENGTH
        out.append('<text x="%.1f" y="%d" text-anchor="middle" stroke="none">%s</text>'
                   % (x, axis_y + 11, number(tick / 4)))
    out.append('</g><text x="%d" y="%d" text-anchor="middle" font-size="10">%s</text></svg>'
               % (AXIS_START + AXIS_LENGTH // 2, STRIP_HEIGHT - 2, ratio))
    return "".join(out)
