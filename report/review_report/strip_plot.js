// The strip plot of the hit shown: its junction's usage (or the retention
// at its site) in every sample, one row of dots per group, a dot's area by
// the sample's depth there. It is drawn from the hit's compact arrays when
// the hit is shown, so that a page of many hits and samples carries numbers,
// not thousands of hidden drawings. Names reach it as text only.
const SVG_NS = "http://www.w3.org/2000/svg";
const STRIP = { width: 350, height: 90, left: 98, right: 12, top: 4, row: 24, maxRadius: 7 };
STRIP.axisStart = STRIP.left + STRIP.maxRadius + 1;
STRIP.axisLength = STRIP.width - STRIP.right - STRIP.axisStart;
const GROUP_COLOURS = { "carrier": "#1f5fa8", "non-carrier": "#e08214" };
// Must match the bins of the page's generator.
const RATIO_BINS = 50;

function svgElement(tag, attributes, text) {
  const made = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes || {})) made.setAttribute(name, String(value));
  if (text !== undefined) made.textContent = text;
  return made;
}

function shortRatio(value) {
  return Number(value.toPrecision(3)).toString();
}

function dotRadius(depth, deepest) {
  return 1.5 + (STRIP.maxRadius - 1.5) * Math.sqrt(depth / deepest);
}

// (ratio, radius, title) of every dot of a group: one per sample, or one
// per bin of samples past the number the page draws one by one.
function groupDots(group, plot, names) {
  if (group.dots) {
    return group.dots.map(([name, reads, depth]) => [reads / depth, dotRadius(depth, plot.deepest),
      names[name] + ": " + reads + " of " + depth + " (" + shortRatio(reads / depth) + ")"]);
  }
  return group.bins.map(([bin, , count, reads, depth]) => [bin / RATIO_BINS, dotRadius(depth / count, plot.deepest),
    count + " samples near " + shortRatio(bin / RATIO_BINS) + ": " + reads + " of " + depth + " reads together"]);
}

function drawStripPlot(plot, viewNumber, names) {
  const ratio = plot.ratio;
  const drawn = plot.groups.reduce((total, group) => total + (group.dots ? group.dots.length :
    group.bins.reduce((n, bin) => n + bin[2], 0)), 0);
  const svg = svgElement("svg", { class: "strip-plot", width: STRIP.width, height: STRIP.height,
    viewBox: "0 0 " + STRIP.width + " " + STRIP.height, role: "img", "aria-label": ratio + " per sample",
    "data-view": viewNumber, "data-points": drawn });
  const depthName = ratio === "retention" ? "unspliced + spliced reads" : "the usage denominator";
  svg.append(svgElement("title", {}, ratio + " per sample (" +
    (ratio === "retention" ? "unspliced / (unspliced + spliced)" : "reads / usage denominator") +
    "), carriers against non-carriers; dot size: " + depthName));
  plot.groups.forEach((group, row) => {
    const y = STRIP.top + STRIP.row * row + STRIP.row / 2;
    const colour = GROUP_COLOURS[group.role];
    svg.append(svgElement("text", { x: STRIP.left - 4, y: y + 3, "text-anchor": "end", "font-size": 10 },
                          group.role + "s (" + group.samples + ")"));
    if (group.without) {
      svg.append(svgElement("text", { x: STRIP.left - 4, y: y + 12, "text-anchor": "end", "font-size": 8, fill: "#777" },
                            group.without + " without reads"));
    }
    svg.append(svgElement("line", { x1: STRIP.axisStart, y1: y, x2: STRIP.axisStart + STRIP.axisLength, y2: y,
                                    stroke: "#ddd" }));
    const dots = svgElement("g", { fill: colour, "fill-opacity": 0.55, stroke: colour });
    groupDots(group, plot, names).forEach(([value, radius, title], number) => {
      // A fixed spread keeps equal values apart without a random jitter.
      const offset = (((number * 7) % 11) - 5) * 1.6;
      const dot = svgElement("circle", { cx: (STRIP.axisStart + value * STRIP.axisLength).toFixed(1),
                                         cy: (y + offset).toFixed(1), r: radius.toFixed(1) });
      dot.append(svgElement("title", {}, title));
      dots.append(dot);
    });
    svg.append(dots);
  });
  const axisY = STRIP.top + 2 * STRIP.row + 4;
  const axis = svgElement("g", { stroke: "#444", "font-size": 9 });
  axis.append(svgElement("line", { x1: STRIP.axisStart, y1: axisY, x2: STRIP.axisStart + STRIP.axisLength, y2: axisY }));
  for (let tick = 0; tick <= 4; tick++) {
    axis.append(svgElement("text", { x: (STRIP.axisStart + tick / 4 * STRIP.axisLength).toFixed(1), y: axisY + 11,
                                     "text-anchor": "middle", stroke: "none" }, shortRatio(tick / 4)));
  }
  svg.append(axis);
  svg.append(svgElement("text", { x: STRIP.axisStart + STRIP.axisLength / 2, y: axisY + 22, "text-anchor": "middle",
                                  "font-size": 10 }, ratio));
  // The key of the dots' sizes, on the plot itself.
  const key = svgElement("g", { class: "size-key", "font-size": 8, fill: "#555" });
  key.append(svgElement("circle", { cx: 8, cy: STRIP.height - 12, r: 1.5, fill: "#999" }),
             svgElement("circle", { cx: 20, cy: STRIP.height - 12, r: STRIP.maxRadius, fill: "none", stroke: "#999" }),
             svgElement("text", { x: 4, y: STRIP.height - 1 }, "size: " + (ratio === "retention" ? "reads" : "depth") +
                        " 0–" + plot.deepest));
  svg.append(key);
  const figure = element("figure", undefined, "hit-plot");
  figure.dataset.view = String(viewNumber);
  figure.append(svg);
  return figure;
}
