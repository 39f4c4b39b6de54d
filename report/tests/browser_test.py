#!/usr/bin/python3
"""Opens generated reports in headless chromium from file:// and checks what
a reader sees: no script error, the genome view drew its tracks for the first
hit and for another after its row is clicked, the sashimi view, the table
sorts and filters. Saves a screenshot of the first view beside the report.

Every report is also checked to stay offline: the locus box is given an
unknown name and a bare sequence name, and no request may leave for anything
but data:, blob: or file: (nor any content-policy violation happen). The
reports after --markup carry markup in their names (see fixture_reports.py):
clicking into every kind of track shows the names as text, and no script of
theirs runs.

The reports after --sparse have alignments without a read at the hits and
rows without a view; those after --long a locus longer than the one whose
bases are all embedded.

usage: browser_test.py [--markup R.html]... [--sparse R.html]... [--long R.html]... REPORT.html [REPORT.html ...]
Prints one line per check and "N passed, N failed" at the end.
"""
import base64
import gzip
import json
import os
import re
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from devtools import Chromium, find_chromium  # noqa: E402

# Per drawn track: its type, name, the ink on its canvases (pixels that are
# not blank) and how many features or alignments it holds.
TRACKS = """(() => {
  const browser = window.quillmarReport.browser;
  return browser.trackViews.filter(tv => tv.track.type !== 'ideogram' && tv.track.type !== 'ruler').map(tv => {
    let ink = 0, features = 0;
    for (const viewport of tv.viewports) {
      const canvas = viewport.canvas;
      if (canvas && canvas.width && canvas.height) {
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 0; i < pixels.length; i += 4)
          if (pixels[i + 3] > 0 && (pixels[i] < 235 || pixels[i + 1] < 235 || pixels[i + 2] < 235)) ink++;
      }
      const cached = viewport.featureCache && viewport.featureCache.features;
      if (Array.isArray(cached)) features += cached.length;
      else if (cached && cached.alignments) features += cached.alignments.length;
      else if (cached && typeof cached.allAlignments === 'function') features += cached.allAlignments().length;
      else if (cached && cached.packedAlignmentRows)
        features += cached.packedAlignmentRows.reduce((n, row) => n + row.alignments.length, 0);
    }
    return {type: tv.track.type, name: tv.track.name || tv.track.id, ink, features};
  });
})()"""


SHADOW = "document.getElementById('browser').shadowRoot"

# Window coordinates of a point of a track: a 1-based position and a height
# within the track's viewport, or (for an alignment track) the middle of the
# first read that starts inside the view.
TRACK_POINT = """((type, position, dy) => {
  if (!window.quillmarReport.browser) return null;
  const view = window.quillmarReport.browser.trackViews.find(v => v.track.type === type);
  if (!view) return null;
  const viewport = view.viewports[0];
  viewport.viewportElement.scrollIntoView({block: 'center'});
  const rect = viewport.viewportElement.getBoundingClientRect();
  const frame = viewport.referenceFrame;
  if (type === 'alignment') {
    if (!viewport.featureCache) return null;
    const cached = viewport.featureCache.features, reads = view.track.alignmentTrack;
    // Rows the compact track shows without scrolling.
    const shownRows = Math.floor(reads.height / reads.alignmentRowHeight) - 1;
    for (const group of cached.packedGroups.values()) {
      const row = group.rows.findIndex((r, n) => n < shownRows && r.alignments.some(a => a.start > frame.start + 5));
      if (row < 0) continue;
      const read = group.rows[row].alignments.find(a => a.start > frame.start + 5);
      return {x: rect.left + (read.start + 2 - frame.start) / frame.bpPerPixel,
              y: rect.top + reads.top + group.pixelTop + row * reads.alignmentRowHeight + 7};
    }
    return null;
  }
  return {x: rect.left + (position - 0.5 - frame.start) / frame.bpPerPixel,
          y: rect.top + (dy === null ? rect.height / 2 : dy)};
})"""

NEW_POPUPS = ("Array.from(%s.querySelectorAll('.igv-ui-popover'))"
              ".filter(p => !p.dataset.seen && p.style.display !== 'none')" % SHADOW)

# Elements that a name's markup would have made, in the page and in the
# browser's own tree.
MADE_FROM_MARKUP = ("document.querySelectorAll('img').length + %s.querySelectorAll('img').length" % SHADOW)


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.clicked = 0   # reports in which a second view was clicked
        self.memory = False  # whether the switches were counted in a report

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok      %s" % name)
        else:
            self.failed += 1
            print("FAILED  %s %s" % (name, detail))
        return ok


def shown(status):
    return "!!document.body && document.body.dataset.viewStatus === %r" % status


def drawn(checks, label, tracks, want):
    """Each wanted track type is there with ink on its canvas, and the
    feature-bearing ones hold features."""
    for kind in want:
        found = [t for t in tracks if t["type"] == kind]
        checks.check("%s: %s track drawn" % (label, kind),
                     found and all(t["ink"] > 0 for t in found)
                     and (kind in ("sequence", "wig") or all(t["features"] > 0 for t in found)),
                     repr(found or tracks))


def popup_text(browser, kind, position, dy=None):
    """The text of the popup a click at the point opens ("" when none
    opens)."""
    point = browser.evaluate("(%s)(%s, %d, %s)" % (TRACK_POINT, json.dumps(kind), position,
                                                   "null" if dy is None else dy))
    if not point:
        return ""
    browser.evaluate("%s.querySelectorAll('.igv-ui-popover').forEach(p => { p.dataset.seen = 1; })" % SHADOW)
    browser.click_at(point["x"], point["y"])
    if not browser.wait_for(NEW_POPUPS + ".length > 0", 5):
        return ""
    return browser.evaluate(NEW_POPUPS + ".map(p => p.textContent).join(' | ')")


def payload(tag):
    return "<img/src/onerror=window.quillmarInjected='%s'>" % tag


def test_markup(checks, browser, label):
    """Names with markup, shown as text wherever they appear: the table, the
    track labels, the popups of a junction arc, the variant, a transcript, a
    read and a sashimi arc."""
    view = browser.evaluate("JSON.parse(document.getElementById('report-data').textContent).views[0]")
    locus = view["locus"]
    start, end = (int(x) for x in locus.rsplit(":", 1)[1].split("-"))
    middle = (start + end) // 2
    variant = int(view["title"].split()[0].rsplit(":", 1)[1])
    cells = browser.evaluate("Array.from(document.querySelectorAll('#hits td')).map(c => c.textContent).join(' ')")
    heading = browser.evaluate("document.querySelector('h1').textContent")
    checks.check("%s: names shown as text in the table and the page's title (a sample page names its sample "
                 "there only)" % label,
                 payload("sample") in heading and payload("gene") in cells and payload("vcf") in cells)
    labels = browser.evaluate("Array.from(%s.querySelectorAll('.igv-track-label')).map(l => l.textContent)" % SHADOW)
    checks.check("%s: a sample name shown as text in its track label" % label,
                 any(payload("sample") in text for text in labels), repr(labels))
    popups = [("junction arc", "junction", middle, None, ["sample", "gene"]),
              ("variant", "variant", variant, 15, ["vcf"]),
              ("transcript", "annotation", variant - 20, 15, ["gene"]),
              ("read", "alignment", 0, None, ["read"])]
    for name, kind, position, dy, tags in popups:
        text = popup_text(browser, kind, position, dy)
        checks.check("%s: %s popup shows the names as text" % (label, name),
                     text and all(payload(tag) in text for tag in tags), text[:300])
    browser.evaluate("document.getElementById('mode-sashimi').click()")
    if browser.wait_for(shown("shown 0 sashimi")):
        text = popup_text(browser, "junction", middle)
        checks.check("%s: sashimi arc popup shows the sample name as text" % label, payload("sample") in text,
                     text[:300])
    browser.evaluate("document.getElementById('mode-alignments').click()")
    browser.wait_for(shown("shown 0 alignments"))
    checks.check("%s: no element made from a name's markup" % label, browser.evaluate(MADE_FROM_MARKUP) == 0)
    checks.check("%s: no script of a name ran" % label,
                 browser.evaluate("window.quillmarInjected === undefined"),
                 repr(browser.evaluate("String(window.quillmarInjected)")))


def test_offline(checks, browser, label):
    """The locus box given a name no feature has and a bare sequence name, a
    read's menu, then every request the page made: none may leave the
    machine."""
    menu = "Array.from(%s.querySelectorAll('.igv-menu-popup')).filter(m => m.style.display !== 'none')" % SHADOW
    point, opened = None, False
    for _ in range(3):   # a click while the view still settles may miss
        point = browser.evaluate("(%s)('alignment', 0, null)" % TRACK_POINT)
        if not point:
            break
        browser.click_at(point["x"], point["y"], button="right")
        opened = browser.wait_for(menu + ".length > 0", 3)
        if opened:
            break
    if point:
        if opened:
            text = browser.evaluate(menu + ".map(m => m.textContent).join(' ')")
            checks.check("%s: a read's menu offers no remote sequence search" % label,
                         "Save Image" in text and "BLAT" not in text, text)
        else:
            checks.check("%s: a read's menu opens" % label, False)
        band = browser.evaluate("""(() => {
          const header = %s.querySelector('.igv-roi-region > div');
          if (!header) return null;
          header.scrollIntoView({block: 'center'});
          const r = header.getBoundingClientRect();
          return {x: r.left + r.width / 2, y: r.top + r.height / 2};
        })()""" % SHADOW)
        hide_menus = ("%s.querySelectorAll('.igv-menu-popup').forEach(m => { m.style.display = 'none'; })"
                      % SHADOW)
        if checks.check("%s: the variant's band is drawn" % label, band is not None):
            browser.evaluate(hide_menus)
            browser.click_at(band["x"], band["y"])
            opened = browser.wait_for(menu + ".length > 0", 3)
            text = browser.evaluate(menu + ".map(m => m.textContent).join(' ')")
            checks.check("%s: the variant band's menu offers no remote sequence search" % label,
                         opened and "ROI Set" in text and "BLAT" not in text, text)
            browser.evaluate(hide_menus)
    if browser.evaluate("!!document.getElementById('browser')"):
        chrom = browser.evaluate("JSON.parse(document.getElementById('report-data').textContent)"
                                 ".views[0].locus").rsplit(":", 1)[0]
        locus = "[].concat(window.quillmarReport.browser.currentLoci())[0]"
        def search(text):
            browser.evaluate("""(() => { const box = %s.querySelector('.igv-search-input'); box.value = %s;
              box.dispatchEvent(new Event('change')); })()""" % (SHADOW, json.dumps(text)))
        before = browser.evaluate(locus)
        search("NO_SUCH_GENE_ANYWHERE")
        time.sleep(0.5)  # a request, if one were made, leaves at once
        checks.check("%s: an unknown name in the locus box moves nowhere" % label,
                     browser.evaluate(locus) == before)
        search(chrom)
        checks.check("%s: a bare sequence name in the locus box shows that sequence" % label, browser.wait_for(
            "%s.startsWith(%s)" % (locus, json.dumps(chrom + ":1-")), 10), browser.evaluate(locus))
        whole = browser.evaluate(locus)
        gene = browser.evaluate("document.querySelector('#hits tbody tr').dataset.genes.split(',')[0]")
        if gene and "<" not in gene:   # the markup report's names are not for typing
            search(gene)
            checks.check("%s: a gene of the page's transcripts is still found from the locus box" % label,
                         browser.wait_for("%s !== %s" % (locus, json.dumps(whole)), 10),
                         "%s, %s" % (whole, browser.evaluate(locus)))
    away = [url for url in browser.requests() if not url.startswith(("data:", "blob:", "file:"))]
    checks.check("%s: no request leaves the page" % label, not away, repr(away))
    violations = browser.evaluate("window.policyViolations")
    checks.check("%s: no content-policy violation" % label, not violations, repr(violations))


WINDOWS = [(1280, 800), (1600, 1000)]


def test_layout(checks, browser, label):
    """At the usual window sizes the table never outgrows the window, and a
    row far down and its view are on screen together once it is clicked."""
    for width, height in WINDOWS:
        browser.resize(width, height)
        time.sleep(0.3)
        sizes = browser.evaluate("""(() => {
          const table = document.getElementById('hits'), box = document.getElementById('table-scroll');
          const rows = Array.from(document.querySelectorAll('#hits tbody tr')).filter(r => !r.hidden);
          const last = rows[rows.length - 1];
          const cut = Array.from(document.querySelectorAll('#hits td')).filter(c => c.scrollWidth > c.clientWidth + 1);
          for (const cell of cut) cell.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
          return {page: document.documentElement.scrollWidth, table: table.scrollWidth, box: box.clientWidth,
                  cut: cut.length, untitled: cut.filter(c => c.title !== (c.dataset.value !== undefined ? c.dataset.value
                                                          : (c.querySelector('code') || c).textContent)).length,
                  whole: ['variant', 'intron'].map(key => {
                    const column = Array.from(document.querySelectorAll('#hits thead th')).findIndex(h => h.dataset.key === key);
                    return column < 0 ? 0 : rows.filter(r => r.cells[column].scrollWidth > r.cells[column].clientWidth + 1).length;
                  })};
        })()""")
        checks.check("%s at %dx%d: the table fits the window" % (label, width, height),
                     sizes["page"] <= width and sizes["table"] <= sizes["box"], repr(sizes))
        checks.check("%s at %dx%d: cut cells show their full text on hover" % (label, width, height),
                     sizes["untitled"] == 0, repr(sizes))
        if "markup" not in label:   # its names are made long on purpose
            checks.check("%s at %dx%d: every variant and junction shown whole" % (label, width, height),
                         sizes["whole"] == [0, 0], repr(sizes))
        if width == WINDOWS[0][0]:
            print("note    %s at %dx%d: %d cells cut short" % (label, width, height, sizes["cut"]))
        browser.evaluate("(() => { const rows = Array.from(document.querySelectorAll('#hits tbody tr'))"
                         ".filter(r => !r.hidden && Number(r.dataset.view) >= 0);"
                         " rows[rows.length - 1].click(); })()")
        browser.wait_for("document.body.dataset.viewStatus.startsWith('shown')")
        seen = browser.evaluate("""(() => {
          const visible = (r) => Math.max(0, Math.min(r.bottom, innerHeight) - Math.max(r.top, 0));
          const row = document.querySelector('#hits tbody tr.selected').getBoundingClientRect();
          const view = document.getElementById('browser').getBoundingClientRect();
          return {row: visible(row) >= row.height - 1, view: visible(view), whole: view.height, height: innerHeight};
        })()""")
        checks.check("%s at %dx%d: the clicked row and its view on screen together" % (label, width, height),
                     seen["row"] and seen["view"] >= min(0.4 * height, seen["whole"] - 1), repr(seen))
    browser.resize(1400, 1100)


FIRST_SCREEN = (1280, 800)


def test_first_screen(checks, browser, label):
    """At 1280x800, with the view pane scrolled to its top, the hit's arcs
    and the first rows of both the carrier's and the non-carrier's reads
    are inside the pane, for the first view and the first junction view."""
    browser.resize(*FIRST_SCREEN)
    views = browser.evaluate("Array.from(document.querySelectorAll('#hits tbody tr'))"
                             ".filter(r => Number(r.dataset.view) >= 0 && r.dataset.kind === 'splice')"
                             ".map(r => Number(r.dataset.view))")
    for number in sorted({0} | set(views[:1])):
        place = browser.evaluate("""(async (number) => {
          await window.quillmarReport.show(number, 'alignments');
          await new Promise(done => setTimeout(done, 300));
          const pane = document.getElementById('view');
          pane.scrollTop = 0;
          const bottom = pane.getBoundingClientRect().bottom;
          return window.quillmarReport.browser.trackViews
            .filter(v => v.track.type === 'junction' || v.track.type === 'alignment').map(v => {
              const top = v.viewports[0].viewportElement.getBoundingClientRect().top;
              // The coverage and a first row of reads; the whole arc track.
              const needed = v.track.type === 'alignment' ? v.track.coverageTrackHeight + 14 : v.track.height;
              return {name: v.track.name, top: Math.round(top), needed, bottom: Math.round(bottom),
                      seen: top + needed <= bottom};
            });
        })(%d)""" % number)
        checks.check("%s view %d at %dx%d: the arcs and both samples' reads on the first screen" % (
            (label, number + 1) + FIRST_SCREEN), len(place) == 3 and all(t["seen"] for t in place), repr(place))
    browser.resize(1400, 1100)


def switch_views(browser, count):
    """Shows count views in turn, each drawn before the next is asked for."""
    views = browser.evaluate("window.quillmarReport.views.length")
    for step in range(count):
        number = step % views
        browser.evaluate("window.quillmarReport.show(%d, 'alignments')" % number)


def test_memory(checks, browser, label):
    """DOM nodes and listeners stay flat over a hundred switches of hits."""
    switch_views(browser, 20)
    before = browser.dom_counters()
    switch_views(browser, 100)
    after = browser.dom_counters()
    print("note    %s: nodes, listeners, listeners on document after 20 and 120 switches: %s %s"
          % (label, before, after))
    checks.check("%s: DOM nodes and listeners flat over 100 switches" % label,
                 after[0] <= before[0] + 50 and after[1] <= before[1] + 10 and after[2] <= before[2],
                 "%s -> %s" % (before, after))


def test_rapid_clicks(checks, browser, label):
    """Twenty clicks at once draw the last only (and at most the one under
    way)."""
    draws = browser.evaluate("window.quillmarReport.draws")
    last = browser.evaluate("""(() => {
      const rows = Array.from(document.querySelectorAll('#hits tbody tr')).filter(r => Number(r.dataset.view) >= 0);
      let last;
      for (let i = 0; i < 20; i++) { last = rows[i % rows.length]; last.click(); }
      return Number(last.dataset.view);
    })()""")
    drawn = browser.wait_for("window.quillmarReport.drawing === null && %s" % shown("shown %d alignments" % last))
    checks.check("%s: twenty quick clicks draw only the last view" % label,
                 drawn and browser.evaluate("window.quillmarReport.draws") - draws <= 2)


def test_keyboard(checks, browser, label):
    """j and k, and the arrow keys on a row, step through the rows; Enter on
    a header sorts."""
    browser.evaluate("document.querySelector('#hits tbody tr[data-view=\"0\"]').click()")
    browser.wait_for(shown("shown 0 alignments"))
    browser.key("j", "KeyJ", "j")
    checks.check("%s: j shows the next row's hit" % label, browser.wait_for(shown("shown 1 alignments")))
    browser.key("ArrowUp")
    checks.check("%s: the up arrow on a row shows the previous hit" % label,
                 browser.wait_for(shown("shown 0 alignments")) and browser.evaluate(
                     "document.activeElement === document.querySelector('#hits tbody tr.selected')"))
    browser.key("k", "KeyK", "k")
    checks.check("%s: k at the first row stays there" % label, browser.wait_for(shown("shown 0 alignments")))
    checks.check("%s: the keys' hint stays in sight once a view is shown" % label, browser.evaluate(
        "(() => { const hint = document.getElementById('keys'); return !!hint && hint.offsetParent !== null"
        " && hint.textContent.includes('j / k'); })()"))
    # A short window, so that the table scrolls: k onto a row above the
    # visible ones brings it into view below the sticky header.
    browser.resize(1280, 520)
    time.sleep(0.3)
    rows = browser.evaluate("""(() => {
      const rows = Array.from(document.querySelectorAll('#hits tbody tr')).filter(r => !r.hidden);
      rows[1].click();
      const box = document.getElementById('table-scroll');
      box.scrollTop = box.scrollHeight;
      return {rows: rows.length, scrolls: box.scrollHeight > box.clientHeight};
    })()""")
    browser.wait_for("window.quillmarReport.drawing === null")
    browser.key("k", "KeyK", "k")
    browser.wait_for("window.quillmarReport.drawing === null")
    place = browser.evaluate("""(() => {
      const row = document.querySelector('#hits tbody tr.selected').getBoundingClientRect();
      const header = document.querySelector('#hits thead').getBoundingClientRect();
      const box = document.getElementById('table-scroll').getBoundingClientRect();
      return {row: row.top, header: header.bottom, box: box.bottom};
    })()""")
    if not rows["scrolls"]:
        print("note    %s: the table does not scroll at 1280x520" % label)
    checks.check("%s: k onto a row above the scrolled table shows it below the sticky header" % label,
                 place["header"] - 1 <= place["row"] < place["box"], repr((rows, place)))
    browser.resize(1400, 1100)
    order = browser.evaluate("""(() => { const th = document.querySelector('#hits th[data-key="locus"]');
      th.focus(); return document.activeElement === th; })()""")
    browser.key("Enter")
    checks.check("%s: a header is reached by keyboard and sorts on Enter" % label,
                 order and browser.evaluate("document.querySelector('#hits th[data-key=\"locus\"]').dataset.order")
                 == "ascending")


def test_marks(checks, browser, label, kinds):
    """The hit's junction is drawn apart from the others, its variant marked
    over every track, the variant kept in the sashimi view, and the legend
    names each colour used."""
    browser.evaluate("window.quillmarReport.show(0, 'alignments')")
    browser.wait_for(shown("shown 0 alignments"))
    marks = browser.evaluate("""(() => {
      const browser = window.quillmarReport.browser;
      const junctions = browser.trackViews.filter(v => v.track.type === 'junction')
        .flatMap(v => v.viewports[0].featureCache ? v.viewports[0].featureCache.features : []);
      const legend = Array.from(document.querySelectorAll('#legend .swatch')).map(s => s.style.background);
      const colours = browser.trackViews.filter(v => v.track.type === 'alignment').map(v => v.track.color);
      const probe = document.createElement('span');
      document.body.append(probe);
      const normal = (c) => { probe.style.background = c; return probe.style.background; };
      const result = {hit: junctions.filter(f => f.attributes && f.attributes.hit_junction === 'yes').length,
              regions: document.getElementById('browser').shadowRoot.querySelectorAll('.igv-roi-region').length,
              samplesInLegend: colours.every(c => legend.includes(normal(c))), legend: legend.length};
      probe.remove();
      return result;
    })()""")
    if kinds[0] == "splice":
        checks.check("%s: the hit's junction drawn as the hit's" % label, marks["hit"] == 1, repr(marks))
    checks.check("%s: the variant marked over every track" % label, marks["regions"] >= 1, repr(marks))
    checks.check("%s: the legend names the samples' colours" % label,
                 marks["samplesInLegend"] and marks["legend"] >= 3, repr(marks))


INTERNAL_KEYS = ("IsVisible", "line_width", "color", "uniquely_mapped", "multi_mapped", "%3D", "%3B")


def test_popups(checks, browser, label, kinds):
    """A junction arc's popup names what the junction is, without the keys
    that only say how to draw it; a track label's popup names the track,
    not its data; a click on an empty spot of a read track throws nothing
    (the errors are checked at the end)."""
    splice = [number for number, kind in enumerate(kinds) if kind == "splice"]
    if not splice:
        return
    number = splice[0]
    browser.evaluate("window.quillmarReport.show(%d, 'alignments')" % number)
    browser.wait_for(shown("shown %d alignments" % number))
    view = browser.evaluate("window.quillmarReport.views[%d]" % number)
    intron = [int(x) for x in re.findall(r"\d+", view["title"].split()[-1])[-2:]]
    text = popup_text(browser, "junction", (intron[0] + intron[1]) // 2)
    checks.check("%s: a junction's popup shows its reads and names, none of its drawing keys" % label,
                 "reads" in text and "genes" in text and not any(key in text for key in INTERNAL_KEYS), text[:400])
    place = browser.evaluate("""(() => {
      const label = %s.querySelector('.igv-track-label');
      label.scrollIntoView({block: 'center'});
      const r = label.getBoundingClientRect();
      return {x: r.left + 5, y: r.top + r.height / 2};
    })()""" % SHADOW)
    browser.click_at(place["x"], place["y"])
    browser.wait_for("%s.querySelector('.igv-track-label-popover') !== null" % SHADOW, 5)
    label_text = browser.evaluate("(%s.querySelector('.igv-track-label-popover') || {}).textContent || ''" % SHADOW)
    checks.check("%s: a track label's popup names the track, not its data" % label,
                 label_text and "data:" not in label_text and "base64" not in label_text, label_text[:200])
    browser.evaluate("(%s.querySelector('.igv-track-label-popover__close') || document.body).click()" % SHADOW)
    empty = browser.evaluate("""(() => {
      const view = window.quillmarReport.browser.trackViews.find(v => v.track.type === 'alignment');
      const element = view.viewports[0].viewportElement;
      element.scrollIntoView({block: 'center'});
      const r = element.getBoundingClientRect();
      return {x: r.right - 4, y: r.bottom - 3};
    })()""")
    browser.click_at(empty["x"], empty["y"])
    time.sleep(0.5)


def test_filters_keep_ase(checks, browser, label):
    """A read or p-value filter belongs to variant-junction pairs: "Reads
    >= 0" keeps every row."""
    kept = browser.evaluate("""(() => {
      const input = document.getElementById('filter-reads');
      input.value = '0'; input.dispatchEvent(new Event('input'));
      const hidden = Array.from(document.querySelectorAll('#hits tbody tr')).filter(r => r.hidden).length;
      input.value = ''; input.dispatchEvent(new Event('input'));
      return hidden;
    })()""")
    checks.check("%s: Reads >= 0 hides no row" % label, kept == 0, repr(kept))


def downloaded(folder, name, limit=20):
    path = os.path.join(folder, name)
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if os.path.exists(path) and not os.path.exists(path + ".crdownload"):
            with open(path, encoding="utf-8") as handle:
                return handle.read()
        time.sleep(0.2)
    return None


def test_exports(checks, browser, label, folder):
    """The filtered rows as TSV, with the full text of cut cells, and an IGV
    batch file with a view and a snapshot of every hit."""
    os.makedirs(folder, exist_ok=True)
    browser.allow_downloads(folder)
    first = browser.evaluate("Object.assign({}, document.querySelector('#hits tbody tr').dataset)")
    expected = browser.evaluate("""((gene) => {
      const input = document.getElementById('filter-gene');
      input.value = gene; input.dispatchEvent(new Event('input'));
      document.getElementById('export-tsv').click();
      const rows = Array.from(document.querySelectorAll('#hits tbody tr')).filter(r => !r.hidden)
        .map(r => Array.from(r.cells).map(c => c.classList.contains('review') ? (r.dataset.review || '')
                                                 : c.dataset.value !== undefined ? c.dataset.value
                                                 : (c.querySelector('code') || c).textContent)
                  .concat([r.dataset.review ? 'x' : '', r.dataset.rowKey]));
      input.value = ''; input.dispatchEvent(new Event('input'));
      return rows;
    })(%s)""" % json.dumps(first["genes"].split(",")[0]))
    text = downloaded(folder, "quillmar_hits.tsv")
    lines = text.rstrip("\n").split("\n") if text else []
    # (No row has a note yet: the note column is compared empty.)
    expected = [row[:-2] + ["", row[-1]] for row in expected]
    checks.check("%s: the filtered rows exported as TSV with their full text, the review columns and each "
                 "row's key" % label,
                 lines and lines[0].startswith("#\t") and lines[0].endswith("\treview_note\trow_key") and
                 "\treview\t" in lines[0] and
                 [line.split("\t") for line in lines[1:]] == [[v.replace("\t", " ") for v in row] for row in expected],
                 "%r\n%r" % (lines[:3], expected[:2]))
    browser.evaluate("document.getElementById('igv-batch').click()")
    batch = downloaded(folder, "quillmar_hits.igv_batch.txt") or ""
    loci = browser.evaluate("Array.from(document.querySelectorAll('#hits td.locus code')).map(c => c.textContent)")
    gotos = [line[5:] for line in batch.splitlines() if line.startswith("goto ")]
    checks.check("%s: the IGV batch file loads the reference and visits every hit" % label,
                 '\ngenome "/' in batch and sorted(gotos) == sorted(loci)
                 and batch.count("\nsnapshot ") == len(loci), batch[:300])
    blocks = batch.split("\nnew\n")[1:]
    paths = [line.split(" ", 1)[1] for line in batch.splitlines()
             if line.startswith(("load ", "genome ", "snapshotDirectory "))]
    checks.check("%s: the batch file's hits each load their own tracks, at most a carrier and a non-carrier, "
                 "every path quoted and absolute" % label,
                 len(blocks) == len(loci) and all(re.fullmatch(r'"/[^"]*"', path) for path in paths)
                 and all(2 <= block.count("load ") <= 6 and block.count(".bam\"") <= 2 for block in blocks),
                 batch[:600])


REVIEW_STATE = """Array.from(document.querySelectorAll('#hits tbody tr')).map(r => [r.dataset.review || '',
  r.querySelector('td.review').textContent])"""


def test_review(checks, browser, report, label, folder):
    """Marks by key and button, a note, the next unreviewed row and the
    progress; the marks kept over a reload of the page, in the export, and
    brought back by an import that keeps the marks made here."""
    page_id = browser.evaluate("JSON.parse(document.getElementById('report-data').textContent).pageId")
    browser.evaluate("localStorage.removeItem('quillmar-review:' + %s)" % json.dumps(page_id))
    url = "file://" + os.path.abspath(report)
    settled = shown("shown 0 alignments")

    def reopen():
        browser.open(url)
        return browser.wait_for(settled)

    reopen()
    rows = browser.evaluate("document.querySelectorAll('#hits tbody tr').length")
    browser.evaluate("document.querySelector('#hits tbody tr').click()")
    browser.key("y", "KeyY", "y")
    browser.key("n", "KeyN", "n")
    browser.evaluate("document.querySelector('#review button[data-mark=\"reject\"]').click()")
    browser.key("m", "KeyM", "m")
    note = "<b>looks</b> like a mapping artefact"
    browser.evaluate("document.getElementById('review-note').value = %s" % json.dumps(note))
    browser.key("Enter")
    state = browser.evaluate(REVIEW_STATE)
    progress = browser.evaluate("document.getElementById('review-progress').textContent")
    checks.check("%s: y marks the row kept, n goes to the next unreviewed, a button rejects it, m takes a note" % label,
                 state[0] == ["keep", "keep"] and state[1] == ["reject", "reject: " + note]
                 and progress == "2 of %d reviewed" % rows, repr((state[:3], progress)))
    checks.check("%s: a note is shown as text" % label,
                 browser.evaluate("document.querySelectorAll('#hits td.review b').length") == 0)
    reopen()
    checks.check("%s: the marks are kept over a reload" % label, browser.evaluate(REVIEW_STATE)[:2] == state[:2]
                 and browser.evaluate("document.getElementById('review-progress').textContent") == progress)
    os.makedirs(folder, exist_ok=True)
    browser.allow_downloads(folder)
    exported = os.path.join(folder, "quillmar_hits.tsv")
    if os.path.exists(exported):
        os.remove(exported)
    browser.evaluate("document.getElementById('export-tsv').click()")
    text = downloaded(folder, "quillmar_hits.tsv") or ""
    lines = [line.split("\t") for line in text.rstrip("\n").split("\n")]
    at = {name: lines[0].index(name) for name in ("review", "review_note", "row_key") if name in lines[0]}
    checks.check("%s: the export holds the marks and the note" % label, len(at) == 3 and
                 [(line[at["review"]], line[at["review_note"]]) for line in lines[1:3]] == [("keep", ""), ("reject", note)],
                 text[:400])
    if len(at) < 3 or len(lines) < 4:
        return
    # Another reviewer's file: the third row unsure, the first rejected.
    lines[3][at["review"]] = "unsure"
    lines[1][at["review"]] = "reject"
    theirs = os.path.join(folder, "their_marks.tsv")
    with open(theirs, "w", encoding="utf-8") as handle:
        handle.write("".join("\t".join(line) + "\n" for line in lines))
    browser.evaluate("localStorage.removeItem('quillmar-review:' + %s)" % json.dumps(page_id))
    reopen()
    browser.evaluate("document.querySelector('#hits tbody tr').click()")
    browser.key("u", "KeyU", "u")
    browser.set_files("#import-file", [theirs])
    done = browser.wait_for("document.getElementById('review-status').textContent.includes('imported')", 10)
    merged = browser.evaluate(REVIEW_STATE)
    status = browser.evaluate("document.getElementById('review-status').textContent")
    checks.check("%s: an import takes the marks of rows unmarked here and keeps the ones marked here" % label,
                 done and [m for m, _ in merged[:3]] == ["unsure", "reject", "unsure"]
                 and merged[1][1] == "reject: " + note and "1 rows marked otherwise here kept" in status,
                 repr((merged[:3], status)))
    checks.check("%s: no script of a note or an import ran, no request made for them" % label,
                 browser.evaluate("window.quillmarInjected === undefined"))
    browser.evaluate("localStorage.removeItem('quillmar-review:' + %s)" % json.dumps(page_id))
    reopen()


def test_igv_link(checks, browser, label):
    """A hit's IGV link asks IGV desktop's port for its locus, once, only
    when clicked."""
    before = len(browser.requests())
    locus = browser.evaluate("""(() => { const cell = document.querySelector('#hits td.locus');
      cell.querySelector('button.igv-link').click(); return cell.querySelector('code').textContent; })()""")
    time.sleep(1)
    made = browser.requests()[before:]
    checks.check("%s: the IGV link asks IGV desktop for its locus, once" % label,
                 made == ["http://localhost:60151/goto?locus=" + urllib.parse.quote(locus, safe="")], repr(made))


def test_cohort_evidence(checks, browser, label):
    """The association's evidence in the table, every sample's reads of the
    junction in the view, and a picker that shows another embedded
    carrier."""
    headers = browser.evaluate("Array.from(document.querySelectorAll('#hits th')).map(h => h.textContent)")
    checks.check("%s: the table shows usage and non-carriers with reads" % label,
                 all(h in headers for h in ("Carrier usage", "Non-carrier usage", "Non-carriers with reads")),
                 repr(headers))
    checks.check("%s: the table shows the depth-aware test, the difference in usage and the rank test beside" % label,
                 all(h in headers for h in ("p-value", "q-value", "Δ usage", "Rank-test p")), repr(headers))
    order = browser.evaluate("""(() => {
      const rows = Array.from(document.querySelectorAll('#hits tbody tr'));
      const pairs = rows.filter(r => r.dataset.kind !== 'ASE');
      const q = document.getElementById('filter-q');
      // Each row kept by a q-value filter at its own depth-aware q.
      const kept = pairs.filter(r => r.dataset.q !== 'NA').every(r => {
        q.value = r.dataset.q; q.dispatchEvent(new Event('input'));
        const shown = !r.hidden;
        q.value = ''; q.dispatchEvent(new Event('input'));
        return shown;
      });
      return {ranks: pairs.map(r => Number(r.dataset.variant)), kept,
              starts: rows.filter(r => r.classList.contains('variant-start')).length};
    })()""")
    listed = [rank for rank in order["ranks"] if rank > 0]
    checks.check("%s: each variant once, in the per-variant table's order, its rows beneath it" % label,
                 listed and listed == sorted(listed) and order["starts"] == len(set(listed)), repr(order))
    checks.check("%s: the q-value filter is the depth-aware test's: each row passes at its own q" % label,
                 order["kept"], repr(order))
    checks.check("%s: the view lists the samples' reads of the junction" % label, "carriers:" in browser.evaluate(
        "document.getElementById('view-note').textContent"))
    picked = browser.evaluate("""(async () => {
      const select = document.querySelector('#pickers select[data-role="carrier"]');
      if (!select) return null;
      select.value = '1'; select.dispatchEvent(new Event('change'));
      await window.quillmarReport.drawing;
      const name = window.quillmarReport.views[0].samples.filter(s => s.role === 'carrier')[1].name;
      const tracks = window.quillmarReport.browser.trackViews.filter(v => v.track.type === 'alignment')
        .map(v => v.track.name);
      select.value = '0'; select.dispatchEvent(new Event('change'));
      await window.quillmarReport.drawing;
      return tracks.some(t => t.startsWith('carrier ' + name + ' '));
    })()""")
    if picked is None:
        print("note    %s: one carrier embedded in the first view, no other to pick" % label)
    else:
        checks.check("%s: the picker shows another carrier" % label, picked)


def covered_position(url):
    """The middle (1-based) of the longest run with reads of a sashimi
    coverage slice, where a click cannot miss it; None without coverage."""
    text = gzip.decompress(base64.b64decode(url.split(",", 1)[1])).decode("utf-8")
    runs = [(int(f[2]) - int(f[1]), int(f[1]), int(f[2])) for f in (line.split("\t") for line in text.splitlines())
            if len(f) >= 4 and float(f[3]) > 0]
    if not runs:
        return None
    _, start, end = max(runs)
    return (start + end) // 2 + 1


def bedgraph_depth(url, position):
    """The depth a sashimi coverage slice (a gzip data: URL of bedGraph)
    gives the 1-based position; 0 outside its runs."""
    text = gzip.decompress(base64.b64decode(url.split(",", 1)[1])).decode("utf-8")
    for line in text.splitlines():
        fields = line.split("\t")
        if len(fields) >= 4 and int(fields[1]) < position <= int(fields[2]):
            return float(fields[3])
    return 0.0


def plotted_mean_agrees(plot, row):
    """The carriers' dots give the table's carrier mean: a junction's usage
    averaged over every carrier (0 for one without reads there), a retention
    ratio over the carriers with reads."""
    ratios = [int(k) / int(n) for k, n in (re.search(r": (\d+) of (\d+) \(", t).groups() for t in plot["carriers"])]
    carriers = int(re.search(r"\((\d+)\)", plot["label"]).group(1))
    count = len(ratios) if row["kind"] == "retention" else carriers
    if row["carrier_usage"] == "NA" or not count:
        return row["carrier_usage"] == "NA" and not ratios
    agrees = abs(sum(ratios) / count - float(row["carrier_usage"])) <= 1e-5 + 1e-5 * float(row["carrier_usage"])
    if not agrees:
        print("        view %d: carriers' dots %r, table %s" % (row["view"], ratios, row["carrier_usage"]))
    return agrees


def test_cohort_plots(checks, browser, label):
    """The QQ plots with their lambdas, one strip plot per view drawn with a
    dot per sample that has reads there, and each retention view over its
    site's boundary with the carrier's coverage running into the intron."""
    qq = browser.evaluate("""(() => {
      const box = document.getElementById('qq');
      if (!box) return null;
      box.open = true;
      const plots = Array.from(box.querySelectorAll('svg.qq-plot')).map(svg => ({
        width: svg.getBoundingClientRect().width,
        series: Array.from(svg.querySelectorAll('g.qq-series')).map(g => ({
          points: Number(g.dataset.points), circles: g.querySelectorAll('circle').length})),
        lambdas: Array.from(svg.querySelectorAll('text.qq-lambda')).map(t => t.textContent)}));
      const summary = box.querySelector('summary').textContent;
      box.open = false;
      return {summary, plots};
    })()""")
    checks.check("%s: QQ plots drawn with their lambdas" % label,
                 qq and "λ depth-aware" in qq["summary"] and qq["plots"] and all(
                     plot["width"] > 0 and plot["series"] and len(plot["lambdas"]) == len(plot["series"])
                     and all(0 < s["circles"] <= s["points"] for s in plot["series"])
                     and all(re.search(r"λ = \d", text) for text in plot["lambdas"]) for plot in qq["plots"]),
                 repr(qq))
    data = browser.evaluate("JSON.parse(document.getElementById('report-data').textContent).views")
    rows = browser.evaluate("""(() => {
      const keys = Array.from(document.querySelectorAll('#hits thead th')).map(h => h.dataset.key);
      const cell = (r, key) => r.cells[keys.indexOf(key)];
      const full = (c) => c.dataset.value !== undefined ? c.dataset.value : c.textContent;
      return Array.from(document.querySelectorAll('#hits tbody tr')).filter(r => r.dataset.view >= 0)
      .map(r => ({view: Number(r.dataset.view), kind: r.dataset.kind,
                  samples: Number(cell(r, 'carriers').dataset.sort) + Number(cell(r, 'non_carriers').dataset.sort),
                  site: cell(r, 'intron').textContent, strand: cell(r, 'strand').textContent,
                  carrier_usage: full(cell(r, 'carrier_usage'))}));
    })()""")
    plotted = []
    for row in sorted(rows, key=lambda r: r["view"]):
        found = browser.evaluate("""(async (number) => {
          await window.quillmarReport.show(number, 'alignments');
          return Array.from(document.querySelectorAll('#hit-plots .hit-plot')).filter(f => !f.hidden).map(f => ({
            view: Number(f.dataset.view), width: f.getBoundingClientRect().width,
            points: Number(f.querySelector('svg').dataset.points), circles: f.querySelectorAll('g:not(.size-key) circle').length,
            carriers: Array.from(f.querySelectorAll('g')[0].querySelectorAll('circle title')).map(t => t.textContent),
            label: f.querySelector('text').textContent,
            key: (f.querySelector('.size-key text') || {}).textContent || '',
            figures: document.querySelectorAll('#hit-plots figure').length}));
        })(%d)""" % row["view"])
        plotted.append(len(found) == 1 and found[0]["view"] == row["view"] and found[0]["width"] > 0
                       and found[0]["figures"] == 1 and found[0]["key"].startswith("size: ")
                       and 0 < found[0]["circles"] == found[0]["points"] <= row["samples"]
                       and plotted_mean_agrees(found[0], row))
        if not plotted[-1]:
            print("        view %d: %r (%d samples)" % (row["view"], found, row["samples"]))
    checks.check("%s: every view draws its own strip plot when shown (the only one in the page), a dot per "
                 "sample with reads, the carriers' mean that of the table, the dots' size key on the plot" % label,
                 plotted and all(plotted), repr(plotted))
    retention = [row for row in rows if row["kind"] == "retention"]
    if not retention:
        print("note    %s: no retention row" % label)
        return
    for row in retention[:2]:
        site = int(row["site"].rsplit(":", 1)[1])
        view = data[row["view"]]
        start, end = (int(x.replace(",", "")) for x in view["locus"].rsplit(":", 1)[1].split("-"))
        checks.check("%s view %d: the retention view spans its site with 100 bases each side" % (label, row["view"] + 1),
                     start <= site - 100 and site + 100 <= end, repr((view["locus"], site)))
        browser.evaluate("window.quillmarReport.show(%d, 'sashimi')" % row["view"])
        if checks.check("%s: retention view %d shown as sashimi" % (label, row["view"] + 1),
                        browser.wait_for(shown("shown %d sashimi" % row["view"]))):
            drawn(checks, "%s retention view %d" % (label, row["view"] + 1), browser.evaluate(TRACKS), ["wig", "variant"])
    # The demo plants one retention variant: its carrier's coverage goes on
    # past the first intron base, where a spliced read has none.
    first = data[retention[0]["view"]]
    carrier = next(sample for sample in first["samples"] if sample["role"] == "carrier")
    site = int(retention[0]["site"].rsplit(":", 1)[1])
    intron_right = retention[0]["site"].startswith("donor" if retention[0]["strand"] != "-" else "acceptor")
    inside = [site + k if intron_right else site - k for k in (0, 10, 30)]
    depth = [bedgraph_depth(track["url"], p) for p in inside for track in carrier["tracks"]["sashimi"]
             if track["type"] == "wig"]
    checks.check("%s: the first retention view's carrier has coverage inside the intron" % label,
                 depth and all(d > 0 for d in depth), repr((inside, depth)))
    browser.evaluate("window.quillmarReport.show(0, 'alignments')")
    browser.wait_for(shown("shown 0 alignments"))


def test_report(checks, browser, report):
    label = os.path.basename(os.path.dirname(os.path.abspath(report))) + "/" + os.path.basename(report)
    browser.events.clear()
    browser.open("file://" + os.path.abspath(report))
    settled = "(%s) || (%s)" % (shown("shown 0 alignments"), shown("empty"))
    if not checks.check("%s: page settled" % label, browser.wait_for(settled),
                        browser.evaluate("document.body.dataset.viewStatus || 'no status'")):
        return
    if browser.evaluate(shown("empty")):
        checks.check("%s: no hit, no view, an empty table" % label, browser.evaluate(
            "document.querySelectorAll('#hits tbody tr').length === 0 && "
            "document.getElementById('view-title').textContent === 'No hit to show'"))
        checks.check("%s: an empty report offers no button" % label,
                     browser.evaluate("document.querySelectorAll('button, select, input').length === 0"))
        test_offline(checks, browser, label)
        errors = browser.errors()
        checks.check("%s: no JavaScript error" % label, not errors, "\n".join(errors))
        return
    views = browser.evaluate("JSON.parse(document.getElementById('report-data').textContent)"
                             ".views.map(v => new Set(v.samples.map(s => s.role)).size)")
    kinds = browser.evaluate("Array.from(document.querySelectorAll('#hits tbody tr'))"
                             ".filter(r => r.dataset.view >= 0).map(r => r.dataset.kind)")
    splice_views = [i for i, kind in enumerate(kinds) if kind == "splice"]
    first = browser.evaluate(TRACKS)
    drawn(checks, label + " view 1", first,
          ["sequence", "annotation", "variant", "alignment"] + (["junction"] if kinds[0] == "splice" else []))
    checks.check("%s view 1: one alignment track per part a sample plays" % label,
                 sum(1 for t in first if t["type"] == "alignment") == views[0])
    if browser.evaluate("!!document.getElementById('filter-p')"):
        names = [t["name"] for t in first if t["type"] == "alignment"]
        checks.check("%s view 1: a carrier's and a non-carrier's alignments" % label,
                     len(names) == 2 and names[0].startswith("carrier ") and names[1].startswith("non-carrier "),
                     repr(names))
    if browser.evaluate("!!document.getElementById('filter-p')"):
        test_cohort_evidence(checks, browser, label)
        test_cohort_plots(checks, browser, label)
        test_first_screen(checks, browser, label)
    browser.screenshot(os.path.splitext(report)[0] + ".first-view.png", "#view")

    other = splice_views[1] if len(splice_views) > 1 else (1 if len(views) > 1 else None)
    if other is None:
        print("note    %s: one view only, no other row to click" % label)
    else:
        checks.clicked += 1
        browser.evaluate("document.querySelector('#hits tbody tr[data-view=\"%d\"]').click()" % other)
        if checks.check("%s: view %d shown after its row was clicked" % (label, other + 1),
                        browser.wait_for(shown("shown %d alignments" % other))):
            drawn(checks, "%s view %d" % (label, other + 1), browser.evaluate(TRACKS),
                  ["sequence", "annotation", "variant", "alignment"] + (["junction"] if kinds[other] == "splice" else []))
            checks.check("%s: clicked row marked" % label, browser.evaluate(
                "document.querySelector('#hits tbody tr.selected').dataset.view") == str(other))

    browser.evaluate("document.getElementById('mode-sashimi').click()")
    current = other if other is not None else 0
    if checks.check("%s: sashimi view shown" % label, browser.wait_for(shown("shown %d sashimi" % current))):
        tracks = browser.evaluate(TRACKS)
        drawn(checks, label + " sashimi", tracks, ["wig"])
        checks.check("%s sashimi: arcs drawn" % label,
                     kinds[current] != "splice" or any(t["type"] == "junction" and t["ink"] > 0 for t in tracks),
                     repr(tracks))

        covered = covered_position(browser.evaluate(
            "window.quillmarReport.samplesShown(%d)[0].tracks.sashimi.find(t => t.type === 'wig').url" % current))
        # Low in the track, below its label, which would take the click.
        text = popup_text(browser, "wig", covered, 25) if covered else "(no coverage)"
        checks.check("%s sashimi: a coverage popup shows its value as text, no markup of blanks" % label,
                     text and "Value" in text and "&nbsp;" not in text and "&" not in text, repr(text))

    browser.evaluate("document.getElementById('mode-alignments').click()")
    browser.wait_for(shown("shown %d alignments" % current))
    test_marks(checks, browser, label, kinds)
    test_popups(checks, browser, label, kinds)
    if len(kinds) > 1:
        test_keyboard(checks, browser, label)
        test_rapid_clicks(checks, browser, label)
        if len(kinds) >= 3 and not checks.memory:
            checks.memory = True
            test_memory(checks, browser, label)
    test_layout(checks, browser, label)
    if browser.evaluate("document.querySelectorAll('#hits tr[data-kind=\"ASE\"]').length > 0"):
        test_filters_keep_ase(checks, browser, label)
    test_exports(checks, browser, label, os.path.join(os.path.dirname(os.path.abspath(report)), "downloads"))
    if len(kinds) >= 3:
        test_review(checks, browser, report, label, os.path.join(os.path.dirname(os.path.abspath(report)), "review"))
    for order in ("ascending", "descending"):
        values = browser.evaluate("""(() => {
          const th = Array.from(document.querySelectorAll('#hits thead th')).find(h => h.dataset.key === 'reads');
          th.click();
          const column = Array.from(th.parentElement.children).indexOf(th);
          return [th.dataset.order, Array.from(document.querySelectorAll('#hits tbody tr'))
            .map(r => r.cells[column].dataset.sort)];
        })()""")
        numbers = [float(v) for v in values[1] if v != ""]
        missing = len(values[1]) - len(numbers)
        checks.check("%s: table sorts by reads, %s, rows without any last" % (label, order),
                     values[0] == order and numbers == sorted(numbers, reverse=order == "descending")
                     and values[1][len(numbers):] == [""] * missing, repr(values))
    first_row = browser.evaluate("Object.assign({}, document.querySelector('#hits tbody tr').dataset)")
    filters = [("gene", "filter-gene", first_row["genes"], "genes",
                lambda v: first_row["genes"].lower() in v.lower()),
               ("anchor", "filter-anchor", first_row["anchor"], "anchor", lambda v: v == first_row["anchor"])]
    if first_row.get("p") not in (None, "", "NA"):
        filters.append(("p-value", "filter-p", first_row["p"], "p",
                        lambda v: v not in ("", "NA") and float(v) <= float(first_row["p"])))
    for name, element, value, key, keeps in filters:
        visible = browser.evaluate("""(() => {
          const input = document.getElementById(%r);
          input.value = %r; input.dispatchEvent(new Event('input'));
          const result = Array.from(document.querySelectorAll('#hits tbody tr')).filter(r => !r.hidden)
            .map(r => r.dataset[%r]);
          input.value = ''; input.dispatchEvent(new Event('input'));
          return result;
        })()""" % (element, value, key))
        checks.check("%s: %s filter keeps only its rows" % (label, name),
                     visible and all(keeps(v) for v in visible), repr(visible))
    test_offline(checks, browser, label)
    errors = browser.errors()
    checks.check("%s: no JavaScript error" % label, not errors, "\n".join(errors))
    quiet = [w for w in browser.warnings() if "index file not specified" in w]
    checks.check("%s: no warning about a missing index" % label, not quiet, repr(quiet[:1]))
    test_igv_link(checks, browser, label)


def test_sparse_report(checks, browser, report):
    """Alignments without a read at the hit say so; a row without a view
    empties the view and says why."""
    label = "sparse/" + os.path.basename(report)
    browser.events.clear()
    browser.open("file://" + os.path.abspath(report))
    if not checks.check("%s: page settled" % label, browser.wait_for(shown("shown 0 alignments"))):
        return
    checks.check("%s: a sample without reads says so" % label,
                 "no reads in this locus" in browser.evaluate("document.getElementById('view-note').textContent"))
    browser.evaluate("document.querySelector('#hits tbody tr[data-view=\"-1\"]').click()")
    cleared = browser.wait_for(shown("no view")) and browser.evaluate("""(() => {
      const selected = Array.from(document.querySelectorAll('#hits tbody tr.selected'));
      return document.getElementById('browser').hidden && window.quillmarReport.tracks.length === 0 &&
        selected.length === 1 && selected[0].dataset.view === '-1' &&
        document.getElementById('view-title').textContent.includes('has no view');
    })()""")
    checks.check("%s: a row without a view empties the view and says so" % label, cleared)
    browser.evaluate("document.querySelector('#hits tbody tr[data-view=\"0\"]').click()")
    checks.check("%s: the view comes back for a row with one" % label, browser.wait_for(shown("shown 0 alignments")))
    errors = browser.errors()
    checks.check("%s: no JavaScript error" % label, not errors, "\n".join(errors))


def test_long_report(checks, browser, report):
    """Zoomed in where a long locus carries no bases, the view says so, and
    only there."""
    label = "long/" + os.path.basename(report)
    browser.events.clear()
    browser.open("file://" + os.path.abspath(report))
    if not checks.check("%s: page settled" % label, browser.wait_for(shown("shown 0 alignments"))):
        return
    note = """(async (locus) => {
      await window.quillmarReport.browser.search(locus);
      return document.querySelector('#view-note .bases-note').textContent;
    })(%s)"""
    inside = browser.evaluate(note % json.dumps("chr1:30001-30150"))
    checks.check("%s: zoomed in among reads where the bases are left out, the view says so" % label,
                 "left out" in inside, repr(inside))
    beside = browser.evaluate(note % json.dumps("chr1:9951-10100"))
    checks.check("%s: zoomed in at the variant, where the bases are, it does not" % label, beside == "",
                 repr(beside))
    drawn(checks, label + " at the variant", browser.evaluate(TRACKS), ["sequence", "alignment"])
    browser.evaluate("""(() => { const box = %s.querySelector('.igv-search-input'); box.value = 'chr1:65000-66000';
      box.dispatchEvent(new Event('change')); })()""" % SHADOW)
    locus = "[].concat(window.quillmarReport.browser.currentLoci())[0]"
    checks.check("%s: a locus past the sequence's end is kept on it, and the view says the length" % label,
                 browser.wait_for("%s === 'chr1:59000-60000' && document.querySelector('#view-note .clamp-note')"
                                  ".textContent.includes('60,000 bases long')" % locus, 10),
                 repr((browser.evaluate(locus), browser.evaluate("document.getElementById('view-note').textContent"))))
    errors = browser.errors()
    checks.check("%s: no JavaScript error" % label, not errors, "\n".join(errors))


def test_markup_report(checks, browser, report):
    label = "markup/" + os.path.basename(report)
    browser.events.clear()
    browser.open("file://" + os.path.abspath(report))
    if checks.check("%s: page settled" % label, browser.wait_for(shown("shown 0 alignments"))):
        test_markup(checks, browser, label)
        test_layout(checks, browser, label)
        test_offline(checks, browser, label)
    errors = browser.errors()
    checks.check("%s: no JavaScript error" % label, not errors, "\n".join(errors))


def main(reports, markup, sparse, long_loci):
    binary = find_chromium()
    if not binary:
        print("chromium not found on PATH (set CHROMIUM to its path)")
        print("0 passed, 1 failed")
        return 1
    checks = Checks()
    browser = Chromium(binary)
    try:
        for report in markup:
            test_markup_report(checks, browser, report)
        for report in sparse:
            test_sparse_report(checks, browser, report)
        for report in long_loci:
            test_long_report(checks, browser, report)
        for report in reports:
            test_report(checks, browser, report)
    finally:
        browser.close()
    checks.check("a second view was clicked in at least one report", checks.clicked > 0)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    arguments, fixtures = sys.argv[1:], {"--markup": [], "--sparse": [], "--long": []}
    while len(arguments) >= 2 and arguments[0] in fixtures:
        fixtures[arguments[0]].append(arguments[1])
        arguments = arguments[2:]
    if not arguments:
        sys.exit(__doc__)
    sys.exit(main(arguments, fixtures["--markup"], fixtures["--sparse"], fixtures["--long"]))
