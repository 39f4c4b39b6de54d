// What the page asks of igv.js beyond its settings: text from the inputs
// reaches igv.js as data (gene names, sample names, read names, VCF fields),
// and igv.js writes some of it into its page as markup, in popups and track
// labels; it also reaches for the network (a locus search service, sequence
// searches at a remote server). Each guard below closes one such door on the
// one browser the page holds.

// Settings that keep igv.js offline: no genome list, no locus search
// service (an unknown name in the locus box would be sent to one).
const OFFLINE_OPTIONS = { loadDefaultGenomes: false, search: false };

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

// Characters that reorder the text around them (bidirectional overrides,
// embeddings, isolates and marks) are shown as their code point, so that no
// name from the data reads backwards.
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

function visibleText(text) {
  return String(text).replace(BIDI_CONTROLS, (c) => "<U+" + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, "0") + ">");
}

function escapeHtml(text) {
  return visibleText(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

const SEPARATOR = /^\s*(<hr[^>]*>\s*)+$/i;

// The popup of a click in a track, as markup built from text: igv.js hands
// over name/value pairs of the clicked features and would write them into
// the page as they are. Its separators stay; any other markup it adds (links
// to remote services) goes.
// The text of a bit of markup igv.js wrote itself ("Value:&nbsp;&nbsp;3"),
// parsed into an inert document, never into the page.
function markupText(markup) {
  return new DOMParser().parseFromString(markup, "text/html").body.textContent;
}

// Keys of a junction's line that say how to draw it, not what it is; the
// raw line itself; and the count igv.js repeats under two other names.
const DRAWING_KEYS = new Set(["IsVisible", "color", "line_width", "multi_mapped"]);
const JUNCTION_REPEATS = new Set(["Score", "Value"]);
const READABLE_KEYS = { uniquely_mapped: "reads", hit_junction: "the hit's junction" };

// The escapes a junction line's values carry (%3D for '='), read back.
function attributeText(value) {
  try {
    return decodeURIComponent(value);
  } catch (error) {
    return value;
  }
}

function popupMarkup(items) {
  const rows = [];
  const junction = (items || []).some((item) => item && item.name === "uniquely_mapped");
  for (const item of items || []) {
    if (typeof item === "string" || (item && item.html !== undefined)) {
      const markup = typeof item === "string" ? item : String(item.html);
      if (SEPARATOR.test(markup)) rows.push("<hr>");
      else if (typeof item === "string") rows.push("<div>" + escapeHtml(markupText(item)) + "</div>");
      continue;
    }
    if (!item) continue;
    // igv.js pads some names with the markup of blanks ("Value:&nbsp;&nbsp;").
    let name = item.name === undefined ? "" : String(item.name).replace(/(&nbsp;)+/g, " ").trim();
    let value = item.value === undefined || item.value === null ? "" : String(item.value);
    if (DRAWING_KEYS.has(name) || (junction && JUNCTION_REPEATS.has(name)) ||
        (name === "Name" && value.includes("uniquely_mapped="))) continue;
    if (junction) {
      value = attributeText(value);
      name = READABLE_KEYS[name] || name;
    }
    // igv.js escapes the first '<' of a symbolic allele itself (<DEL>).
    if (name === "Alt") value = value.replace("&lt;", "<");
    rows.push('<div title="' + escapeHtml(value) + '"><span>' + escapeHtml(name) + "</span>&nbsp;&nbsp;" +
              escapeHtml(value) + "</div>");
  }
  return rows.length > 0 ? rows.join("") : false;
}

// A click on an empty spot of a read track finds no read, and igv.js's
// popup code then fails on it: such a click shows nothing instead.
function quietEmptyClicks(track) {
  if (!track || typeof track.popupData !== "function" || track.quillmarPopupGuarded) return;
  const original = track.popupData.bind(track);
  track.popupData = (...args) => {
    try {
      return original(...args);
    } catch (error) {
      return [];
    }
  };
  track.quillmarPopupGuarded = true;
}

// Track labels as text. igv.js sets a label with innerHTML; the one method
// that does it is shared by every track's viewports.
function labelsAsText(browser) {
  const viewport = browser.trackViews.flatMap((view) => view.viewports)
    .find((candidate) => candidate.trackLabelElement);
  if (!viewport) return;
  let owner = Object.getPrototypeOf(viewport);
  while (owner && !Object.prototype.hasOwnProperty.call(owner, "setTrackLabel")) owner = Object.getPrototypeOf(owner);
  if (!owner) return;
  owner.setTrackLabel = function (label) {
    this.trackLabelElement.textContent = visibleText(label);
    this.trackLabelElement.setAttribute("title", visibleText(label));
  };
  for (const view of browser.trackViews) if (view.track && view.track.name) view.setTrackLabelName(view.track.name);
}

// Menu entries that send sequence to a remote search server.
function sendsSequenceAway(item) {
  return !!item && typeof item.label === "string" && /blat/i.test(item.label);
}

function withoutRemoteItems(items) {
  return Array.isArray(items) ? items.filter((item) => !sendsSequenceAway(item)) : items;
}

// Context menus without the entries that send sequence to a remote search
// server.
function withoutRemoteMenuItems(track) {
  if (!track || typeof track.contextMenuItemList !== "function" || track.quillmarMenuGuarded) return;
  const original = track.contextMenuItemList.bind(track);
  track.contextMenuItemList = (clickState) => withoutRemoteItems(original(clickState));
  track.quillmarMenuGuarded = true;
}

// The menu of a region band over the tracks (the variant's position) offers
// the same search of its bases; its items come from one method of the
// browser's one region menu.
function regionMenuWithoutRemoteItems(browser) {
  const menu = browser.roiManager && browser.roiManager.roiMenu;
  if (!menu || typeof menu.menuItems !== "function") return;
  const original = menu.menuItems.bind(menu);
  menu.menuItems = (...args) => withoutRemoteItems(original(...args));
}

const LOCUS = /^(.+):([\d,]+)(?:-([\d,]+))?$/;

// A locus past its sequence's end would leave every read track drawing an
// array of negative length: it is kept on the sequence, and the reader told
// its length. onClamp gets the message ("" when nothing was clamped).
function lociOnTheirSequences(browser, onClamp) {
  const search = browser.search.bind(browser);
  browser.search = (text, ...rest) => {
    const notes = [];
    const words = String(text).trim().split(/\s+/).map((word) => {
      const match = LOCUS.exec(word);
      const chromosome = match && browser.genome && browser.genome.getChromosome(match[1]);
      if (!chromosome || !chromosome.bpLength) return word;
      const length = chromosome.bpLength;
      let start = Number(match[2].replace(/,/g, ""));
      let end = match[3] === undefined ? start : Number(match[3].replace(/,/g, ""));
      if (end <= length && start >= 1) return word;
      const span = Math.max(1, end - start);
      end = Math.min(end, length);
      start = Math.max(1, Math.min(start, length - span));
      notes.push(match[1] + " is " + length.toLocaleString("en-US") + " bases long: shown " + match[1] + ":" +
                 start + "-" + end);
      return match[1] + ":" + start + "-" + end;
    });
    onClamp(notes.join("; "));
    return search(words.join(" "), ...rest);
  };
}

function guardBrowser(browser, onClamp) {
  quietExpectedMessages();
  lociOnTheirSequences(browser, onClamp || (() => {}));
  releaseReplacedRulers(browser);
  browser.on("trackclick", (track, items) => popupMarkup(items));
  labelsAsText(browser);
  regionMenuWithoutRemoteItems(browser);
  for (const view of browser.trackViews) guardTrack(view.track);
}

function guardTrack(track) {
  withoutRemoteMenuItems(track);
  quietEmptyClicks(track);
}

// igv.js leaks on the two paths every switch of hits takes; both are
// mended here so that a page stays as light after four hundred switches as
// after one. A locus search builds new viewports for every track and drops
// the old ones without releasing the ruler's sweeper, whose listeners on
// document hold the old viewports (and their tracks' data) for good.
function releaseReplacedRulers(browser) {
  const updateLoci = browser.updateLoci.bind(browser);
  browser.updateLoci = async (loci, init) => {
    const replaced = browser.trackViews.flatMap((view) => view.viewports).filter((viewport) => viewport.rulerSweeper);
    const changed = await updateLoci(loci, init);
    if (changed) for (const viewport of replaced) viewport.rulerSweeper.dispose();
    return changed;
  };
}

// A removed track's view leaves one listener on the browser's columns (it
// is added for "mouseleave" with one handler and removed with another), and
// with it the whole track.
function removeTrack(browser, track) {
  const view = track.trackView;
  const handler = view && view.boundColumnContainerMouseUpHandler;
  browser.removeTrack(track);
  if (handler) browser.columnContainer.removeEventListener("mouseleave", handler);
}

// Two messages igv.js writes for what the page does on purpose: every VCF
// slice is given without an index (it is meant to be read whole), and a long
// locus carries its bases only around its points of interest (the view's
// note says so when a zoom reaches a part without them).
const EXPECTED_MESSAGES = ["Warning: index file not specified", "No sequence for"];

function quietExpectedMessages() {
  for (const level of ["warn", "error"]) {
    const write = console[level].bind(console);
    console[level] = (...args) => {
      if (typeof args[0] === "string" && EXPECTED_MESSAGES.some((text) => args[0].startsWith(text))) return;
      write(...args);
    };
  }
}
