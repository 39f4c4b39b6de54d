// The review page: one genome-browser panel for the whole page above the
// table of hits. The panel opens on the first hit and switches to the hit of
// a chosen row, so a page of a hundred hits stays as light as a page of one.
// The shared slices (reference bases, transcripts) load once; each hit
// brings its own junction, variant and sample tracks.
const data = JSON.parse(document.getElementById("report-data").textContent);

// IGV desktop listens here when its port is enabled (View > Preferences > Advanced).
const IGV_DESKTOP_GOTO = "http://localhost:60151/goto?locus=";
// igv.js draws bases from this zoom on (bases per pixel).
const BASES_SHOWN_BELOW = 10;

function setStatus(text) {
  document.body.dataset.viewStatus = text;
}

function element(tag, text, className) {
  const made = document.createElement(tag);
  if (text !== undefined) made.textContent = text;
  if (className) made.className = className;
  return made;
}

class GenomeView {
  constructor(views) {
    this.views = views;
    this.panel = document.getElementById("browser");
    this.title = document.getElementById("view-title");
    this.note = document.getElementById("view-note");
    this.legend = document.getElementById("legend");
    this.pickers = document.getElementById("pickers");
    this.browser = null;
    this.tracks = [];
    this.shown = { number: -1, mode: "alignments" };
    this.choices = new Map();   // view number -> {role: index of the sample shown}
    this.wanted = null;
    this.drawing = null;
    this.draws = 0;             // views drawn so far, for the console and tests
    this.onShown = () => {};
  }

  async start() {
    setStatus("starting");
    this.browser = await igv.createBrowser(this.panel, Object.assign({}, OFFLINE_OPTIONS, {
      reference: { id: "slices", name: "Reference around the hits", fastaURL: data.reference },
      locus: this.views[0].locus,
      showCenterGuide: false,
      // The ruler places the locus; the chromosome's overview would take
      // the first screen's room from the reads.
      showIdeogram: false,
      // Transcripts collapsed to one row: their menu expands them.
      tracks: [{ type: "annotation", format: "gtf", name: "Transcripts", url: data.annotation,
                 description: () => trackDescription("Transcripts of the annotation around the hits"),
                 displayMode: "COLLAPSED", height: 34, order: 10 }],
    }));
    guardBrowser(this.browser, (message) => this.noteClamped(message));
    this.browser.on("locuschange", () => this.noteMissingBases());
    // The regions of every view at once, loaded once: a region set igv.js
    // disposes of while it still draws it ends in errors.
    const regions = new Map();
    for (const view of this.views) {
      for (const region of view.regions) {
        if (!regions.has(region.name)) regions.set(region.name, Object.assign({}, region, { features: [] }));
        regions.get(region.name).features.push(...region.features);
      }
    }
    await this.browser.loadROI(Array.from(regions.values()));
  }

  // Requests come faster than views draw: only the latest waits, the ones
  // in between are dropped.
  show(number, mode) {
    this.wanted = { number, mode: mode || this.shown.mode };
    if (!this.drawing) {
      this.drawing = this.drawWanted().finally(() => { this.drawing = null; });
    }
    return this.drawing;
  }

  clear(message) {
    this.wanted = { number: -1, mode: this.shown.mode, message };
    if (!this.drawing) {
      this.drawing = this.drawWanted().finally(() => { this.drawing = null; });
    }
    return this.drawing;
  }

  async drawWanted() {
    while (this.wanted) {
      const next = this.wanted;
      this.wanted = null;
      try {
        if (next.number < 0) this.drawNothing(next.message);
        else await this.draw(next.number, next.mode);
      } catch (error) {
        setStatus("error");
        this.title.textContent = "The view could not be drawn: " + error;
        console.error(error);
      }
    }
  }

  removeTracks() {
    for (const track of this.tracks) removeTrack(this.browser, track);
    this.tracks = [];
  }

  drawNothing(message) {
    if (this.browser) this.removeTracks();
    this.panel.hidden = true;
    this.shown = { number: -1, mode: this.shown.mode };
    this.title.textContent = message;
    this.legend.replaceChildren();
    this.pickers.replaceChildren();
    this.note.replaceChildren(element("span", "No view is embedded for this row: the view is empty."));
    this.showPlot(-1);
    this.onShown(-1);
    setStatus("no view");
  }

  samplesShown(number) {
    const view = this.views[number];
    const choice = this.choices.get(number) || {};
    const byRole = new Map();
    for (const sample of view.samples) {
      if (!byRole.has(sample.role)) byRole.set(sample.role, []);
      byRole.get(sample.role).push(sample);
    }
    return Array.from(byRole, ([role, samples]) => samples[Math.min(choice[role] || 0, samples.length - 1)]);
  }

  async draw(number, mode) {
    const view = this.views[number];
    setStatus("loading");
    if (this.panel.hidden) {
      this.panel.hidden = false;
      await this.browser.visibilityChange();
    }
    this.removeTracks();
    const samples = this.samplesShown(number);
    // A track label's click shows the description: its name, not its data
    // (igv.js would show the data: URL).
    const configs = view.tracks[mode].concat(...samples.map((sample) => sample.tracks[mode]))
      .map((config) => Object.assign({ description: () => trackDescription(config.name) }, config));
    this.tracks = await this.browser.loadTrackList(configs);
    for (const track of this.tracks) guardTrack(track);
    this.shown = { number, mode };
    await this.browser.search(view.locus);
    this.title.textContent = "Hit " + view.row + ": " + view.title + (mode === "sashimi" ? " (sashimi)" : "");
    this.showLegend(view);
    this.showPickers(number, samples);
    this.showNotes(view, samples);
    this.showPlot(number);
    document.getElementById("mode-alignments").classList.toggle("active", mode === "alignments");
    document.getElementById("mode-sashimi").classList.toggle("active", mode === "sashimi");
    this.draws += 1;
    this.onShown(number);
    setStatus("shown " + number + " " + mode);
  }

  // The strip plot of the view shown, drawn now; the last one goes.
  showPlot(number) {
    const place = document.getElementById("hit-plots");
    if (!place) return;
    const plot = number >= 0 ? data.plots[number] : null;
    place.replaceChildren(...(plot ? [drawStripPlot(plot, number, data.sampleNames)] : []));
  }

  showLegend(view) {
    this.legend.replaceChildren(...view.legend.map(([colour, text]) => {
      const item = element("li", undefined, "legend-entry");
      const swatch = element("span", undefined, "swatch");
      swatch.style.background = colour;
      item.append(swatch, text);
      return item;
    }));
  }

  // A choice of sample for each part (carrier, non-carrier) that has more
  // than one embedded.
  showPickers(number, samples) {
    const view = this.views[number];
    const pickers = [];
    for (const shownSample of samples) {
      const candidates = view.samples.filter((sample) => sample.role === shownSample.role);
      if (candidates.length < 2) continue;
      const select = element("select");
      candidates.forEach((sample, index) => {
        const option = element("option", sample.name + (sample.reads >= 0 ? " (" + readCount(sample.reads) + ")" : ""));
        option.value = String(index);
        option.selected = sample === shownSample;
        select.append(option);
      });
      select.dataset.role = shownSample.role;
      select.addEventListener("change", () => {
        const choice = Object.assign({}, this.choices.get(number));
        choice[shownSample.role] = Number(select.value);
        this.choices.set(number, choice);
        this.show(number, this.shown.mode);
      });
      const label = element("label", shownSample.role + " shown ");
      label.append(select);
      pickers.push(label);
    }
    this.pickers.replaceChildren(...pickers);
  }

  showNotes(view, samples) {
    const lines = [];
    if (view.evidence) lines.push(element("span", view.evidence + ". "));
    for (const sample of samples) if (sample.note) lines.push(element("span", sample.note + ". ", "warning"));
    this.baseNote = element("span", "", "warning bases-note");
    this.clampNote = element("span", "", "warning clamp-note");
    lines.push(this.baseNote, this.clampNote);
    this.note.replaceChildren(...lines);
    this.noteMissingBases();
  }

  noteClamped(message) {
    if (this.clampNote) this.clampNote.textContent = message ? message + ". " : "";
  }

  // A long locus carries its bases only around its points of interest;
  // zoomed in elsewhere the sequence track stays empty, and says why here.
  noteMissingBases() {
    const view = this.views[this.shown.number];
    if (!view || !this.baseNote || !this.browser.referenceFrameList) return;
    const frame = this.browser.referenceFrameList[0];
    const first = Math.floor(frame.start) + 1, last = Math.ceil(frame.end);
    const covered = view.bases.length === 0 ||
      view.bases.some(([start, end]) => start <= first && last <= end);
    const missing = frame.bpPerPixel < BASES_SHOWN_BELOW && !covered;
    this.baseNote.textContent = missing ? "The reference bases are left out here: this long locus carries " +
      "them only within 1 kb of the variant and of the intron's ends." : "";
  }
}

class HitTable {
  constructor(view) {
    this.view = view;
    this.body = document.querySelector("#hits tbody");
    this.rows = Array.from(this.body.rows);
    this.headers = Array.from(document.querySelectorAll("#hits thead th"));
    this.current = null;
    this.marks = new ReviewMarks(data.pageId, this.rows);
    this.filters = {
      gene: document.getElementById("filter-gene"),
      anchor: document.getElementById("filter-anchor"),
      reads: document.getElementById("filter-reads"),
      p: document.getElementById("filter-p"),
      q: document.getElementById("filter-q"),
      delta: document.getElementById("filter-delta"),
      normals: document.getElementById("filter-normals"),
    };
  }

  start() {
    for (const row of this.rows) {
      row.addEventListener("click", (event) => {
        if (!event.target.closest("button")) this.select(row);
      });
    }
    this.headers.forEach((header, column) => {
      header.addEventListener("click", () => this.sortBy(header, column));
      header.addEventListener("keydown", (event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          this.sortBy(header, column);
        }
      });
    });
    document.addEventListener("keydown", (event) => this.onKey(event));
    for (const button of document.querySelectorAll("#hits button.copy")) {
      button.addEventListener("click", () => copyLocus(button));
    }
    for (const button of document.querySelectorAll("#hits button.igv-link")) {
      button.addEventListener("click", () => openInIgv(button));
    }
    for (const input of Object.values(this.filters)) if (input) input.addEventListener("input", () => this.filter());
    const exportButton = document.getElementById("export-tsv");
    if (exportButton) exportButton.addEventListener("click", () => download("quillmar_hits.tsv", this.shownTsv()));
    const batchButton = document.getElementById("igv-batch");
    if (batchButton) batchButton.addEventListener("click", () => download("quillmar_hits.igv_batch.txt", data.batch));
    // A cell cut short shows its full text on hover.
    this.body.addEventListener("mouseover", (event) => {
      const cell = event.target.closest("td");
      if (cell && !cell.title && cell.scrollWidth > cell.clientWidth) cell.title = cellText(cell);
    });
    this.view.onShown = (number) => this.markShown(number);
    this.startReview();
    this.filter();
  }

  startReview() {
    this.marks.showAll();
    for (const button of document.querySelectorAll("#review button[data-mark]")) {
      button.addEventListener("click", () => this.mark(button.dataset.mark));
    }
    const note = document.getElementById("review-note");
    if (note) {
      note.addEventListener("keydown", (event) => {
        if (event.key !== "Enter" && event.key !== "Escape") return;
        event.preventDefault();
        if (event.key === "Enter") this.marks.set(this.markedRow(), undefined, note.value.trim());
        else this.marks.showNote(this.markedRow());
        const row = this.markedRow();
        if (row) row.focus({ preventScroll: true });
      });
    }
    const next = document.getElementById("next-unreviewed");
    if (next) next.addEventListener("click", () => this.nextUnreviewed());
    const importButton = document.getElementById("import-marks");
    const file = document.getElementById("import-file");
    if (importButton && file) {
      importButton.addEventListener("click", () => file.click());
      file.addEventListener("change", () => {
        if (!file.files.length) return;
        const reader = new FileReader();
        reader.addEventListener("load", () => {
          this.marks.importTsv(String(reader.result));
          file.value = "";
        });
        reader.readAsText(file.files[0]);
      });
    }
  }

  // The row a mark goes to: the one with the focus, else the one shown.
  markedRow() {
    return this.current || this.body.querySelector("tr.selected");
  }

  mark(mark) {
    const row = this.markedRow();
    if (!row) return;
    const entry = this.marks.markOf(row);
    // The same mark again takes it back.
    this.marks.set(row, entry && entry.mark === mark ? "" : mark);
  }

  // The next row the filters show without a mark, after the current one,
  // from the top again past the last.
  nextUnreviewed() {
    const visible = this.visibleRows();
    const at = visible.indexOf(this.markedRow());
    const ordered = visible.slice(at + 1).concat(visible.slice(0, at + 1));
    const next = ordered.find((row) => !row.dataset.review);
    if (next) this.select(next);
    else this.marks.say("Every row shown has a mark.");
  }

  select(row) {
    this.focusRow(row);
    this.markSelected(row);
    const number = Number(row.dataset.view);
    if (number >= 0) return this.view.show(number);
    return this.view.clear("Row " + row.cells[0].textContent + " has no view (beyond the top hits): " +
                           "copy its locus, or open it in IGV");
  }

  focusRow(row) {
    if (this.current) this.current.tabIndex = -1;
    this.current = row;
    row.tabIndex = 0;
    if (document.activeElement !== row) row.focus({ preventScroll: true });
    row.scrollIntoView({ block: "nearest" });
  }

  markSelected(selected) {
    for (const row of this.rows) row.classList.toggle("selected", row === selected);
    this.marks.showNote(selected);
  }

  markShown(number) {
    if (number < 0) return;
    const row = this.rows.find((candidate) => Number(candidate.dataset.view) === number);
    this.markSelected(row);
    if (!this.current && row) row.tabIndex = 0;
  }

  visibleRows() {
    return Array.from(this.body.rows).filter((row) => !row.hidden);
  }

  // j and k (or the arrow keys on a row) step through the rows the filters
  // show, wherever the focus is but in a field or the genome view.
  onKey(event) {
    const target = event.target;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (target.closest && (target.closest("input, select, textarea, #browser") || target.isContentEditable)) return;
    const onRow = target.closest && target.closest("#hits tbody tr");
    let step = 0;
    if (MARK_KEYS[event.key] || event.key === "n" || event.key === "m") {
      event.preventDefault();
      if (event.key === "n") this.nextUnreviewed();
      else if (event.key === "m") document.getElementById("review-note").focus();
      else this.mark(MARK_KEYS[event.key]);
      return;
    }
    if (event.key === "j" || (onRow && event.key === "ArrowDown")) step = 1;
    else if (event.key === "k" || (onRow && event.key === "ArrowUp")) step = -1;
    else if (onRow && (event.key === "Enter" || event.key === " ")) {
      event.preventDefault();
      this.select(onRow);
      return;
    }
    if (!step) return;
    event.preventDefault();
    const visible = this.visibleRows();
    if (visible.length === 0) return;
    const at = visible.indexOf(onRow || this.current);
    const next = at < 0 ? visible[0] : visible[Math.max(0, Math.min(visible.length - 1, at + step))];
    this.select(next);
  }

  // A header sorts by its column, a second time the other way. Numbers and
  // positions (in genome order) sort as such; a cell without a value sorts
  // last either way; ties keep the rank.
  sortBy(header, column) {
    const descending = header.dataset.order === "ascending";
    for (const other of this.headers) {
      delete other.dataset.order;
      other.removeAttribute("aria-sort");
    }
    header.dataset.order = descending ? "descending" : "ascending";
    header.setAttribute("aria-sort", header.dataset.order);
    const textual = header.dataset.type === "text";
    const key = (row) => {
      const cell = row.cells[column];
      if (textual) return cell.textContent.toLowerCase();
      return cell.dataset.sort === "" ? null : Number(cell.dataset.sort);
    };
    const rank = (row) => Number(row.cells[0].textContent);
    const sorted = this.rows.slice().sort((a, b) => {
      const x = key(a), y = key(b);
      if (x === null || y === null) return x === y ? rank(a) - rank(b) : x === null ? 1 : -1;
      const order = x < y ? -1 : x > y ? 1 : 0;
      return order === 0 ? rank(a) - rank(b) : descending ? -order : order;
    });
    this.body.append(...sorted);
  }

  // Every filter must pass; an empty one passes everything. Reads, p- and
  // q-values and the difference in usage belong to the association's rows:
  // ASE candidates pass them. The normals' count belongs to junction rows:
  // a row without one passes it.
  filter() {
    const gene = this.filters.gene ? this.filters.gene.value.trim().toLowerCase() : "";
    const anchor = this.filters.anchor ? this.filters.anchor.value : "";
    let shown = 0;
    for (const row of this.rows) {
      const pair = row.dataset.kind !== "ASE";
      const pass = (!gene || row.dataset.genes.toLowerCase().includes(gene)) &&
        (!anchor || row.dataset.anchor === anchor) &&
        (!pair || (atLeast(this.filters.reads, row.dataset.reads) && atMost(this.filters.p, row.dataset.p) &&
                   atMost(this.filters.q, row.dataset.q) && atLeastApart(this.filters.delta, row.dataset.delta) &&
                   (!isNumber(row.dataset.normals) || atMost(this.filters.normals, row.dataset.normals))));
      row.hidden = !pass;
      if (pass) shown += 1;
    }
    const count = document.getElementById("shown-count");
    if (count) count.textContent = shown + " of " + this.rows.length + " rows";
  }

  // The rows the filters show, in the order shown, with every cell's full
  // text.
  // The review column holds the mark alone; its note and the row's key
  // (which an import matches) follow the table's columns.
  shownTsv() {
    const clean = (text) => text.replace(/[\t\r\n]+/g, " ");
    const review = this.headers.findIndex((header) => header.dataset.key === "review");
    const names = this.headers.map((header, column) => column === review ? "review" : clean(header.textContent));
    const lines = [names.concat("review_note", "row_key").join("\t")];
    for (const row of this.visibleRows()) {
      const [mark, note] = this.marks.columns(row);
      const cells = Array.from(row.cells).map((cell, column) => clean(column === review ? mark : cellText(cell)));
      lines.push(cells.concat(clean(note), clean(row.dataset.rowKey)).join("\t"));
    }
    return lines.join("\n") + "\n";
  }
}

// What a track label's click shows, as text.
function trackDescription(text) {
  return element("div", text, "igv-track-label-popover__row");
}

function readCount(reads) {
  return reads + (reads === 1 ? " read" : " reads");
}

// A cell's value: the locus cell's is its code, without its buttons; a
// rounded number's is its full value.
function cellText(cell) {
  if (cell.dataset.value !== undefined) return cell.dataset.value;
  const code = cell.querySelector("code");
  return code ? code.textContent : cell.textContent;
}

function isNumber(value) {
  return value !== undefined && value !== "" && !Number.isNaN(Number(value));
}

// |value| at least the input's, for a difference either way.
function atLeastApart(input, value) {
  if (!input || input.value === "") return true;
  return isNumber(value) && Math.abs(Number(value)) >= Number(input.value);
}

function atLeast(input, value) {
  if (!input || input.value === "") return true;
  return value !== "" && !Number.isNaN(Number(value)) && Number(value) >= Number(input.value);
}

function atMost(input, value) {
  if (!input || input.value === "") return true;
  return value !== "" && !Number.isNaN(Number(value)) && Number(value) <= Number(input.value);
}

function flash(button, text, after) {
  button.textContent = text;
  setTimeout(() => { button.textContent = after; }, 1500);
}

// The clipboard API needs a secure context, which a file:// page may not
// be; selecting the text works everywhere.
function copyLocus(button) {
  const code = button.closest("td").querySelector("code");
  const range = document.createRange();
  range.selectNodeContents(code);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  const label = button.textContent;
  if (navigator.clipboard && window.isSecureContext) {
    navigator.clipboard.writeText(code.textContent).then(() => flash(button, "copied", label),
      () => { document.execCommand("copy"); flash(button, "copied", label); });
  } else {
    document.execCommand("copy");
    flash(button, "copied", label);
  }
}

// The one request the page ever makes, and only on this click: IGV
// desktop's port on this machine. Its answer cannot be read from a file://
// page; a refused connection can.
function openInIgv(button) {
  const locus = button.closest("td").querySelector("code").textContent;
  fetch(IGV_DESKTOP_GOTO + encodeURIComponent(locus), { mode: "no-cors", cache: "no-store" })
    .then(() => flash(button, "sent", "IGV"),
          () => {
            button.title = "IGV desktop did not answer on port 60151: is it running, with its port enabled?";
            flash(button, "no IGV", "IGV");
          });
}

function download(name, text) {
  const link = element("a");
  link.href = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

const genomeView = new GenomeView(data.views);
const table = new HitTable(genomeView);
// Exposed for the console and for tests: the view and what it shows.
window.quillmarReport = genomeView;

if (data.views.length === 0) {
  table.start();
  setStatus("empty");
} else {
  document.getElementById("mode-alignments").addEventListener("click", () => {
    if (genomeView.shown.number >= 0) genomeView.show(genomeView.shown.number, "alignments");
  });
  document.getElementById("mode-sashimi").addEventListener("click", () => {
    if (genomeView.shown.number >= 0) genomeView.show(genomeView.shown.number, "sashimi");
  });
  table.start();
  genomeView.start().then(() => genomeView.show(0, "alignments")).catch((error) => {
    setStatus("error");
    genomeView.title.textContent = "The genome view could not start: " + error;
    console.error(error);
  });
}
