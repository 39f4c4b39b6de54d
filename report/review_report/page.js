// One browser panel for the whole page: it opens on the first hit and
// switches to the hit of a clicked row, so a page of a hundred hits stays as
// light as a page of one. The shared slices (reference bases, transcripts)
// load once; each hit brings its own junction, variant and alignment tracks.
const data = JSON.parse(document.getElementById("report-data").textContent);
const panel = document.getElementById("browser");
const title = document.getElementById("view-title");
const rows = Array.from(document.querySelectorAll("#hits tbody tr"));

const state = { browser: null, view: -1, mode: "alignments", tracks: [], busy: Promise.resolve() };
// Exposed for the console and for tests: the browser and what it shows.
window.quillmarReport = state;

function setStatus(text) {
  document.body.dataset.viewStatus = text;
}

async function showView(number, mode) {
  const view = data.views[number];
  if (!view || !state.browser) return;
  setStatus("loading");
  for (const track of state.tracks) state.browser.removeTrack(track);
  state.tracks = [];
  state.view = number;
  state.mode = mode;
  state.tracks = await state.browser.loadTrackList(view.tracks[mode]);
  for (const track of state.tracks) withoutRemoteMenuItems(track);
  await state.browser.search(view.locus);
  title.textContent = "Hit " + view.row + ": " + view.title + (mode === "sashimi" ? " (sashimi)" : "");
  for (const row of rows) row.classList.toggle("selected", Number(row.dataset.view) === number);
  document.getElementById("mode-alignments").classList.toggle("active", mode === "alignments");
  document.getElementById("mode-sashimi").classList.toggle("active", mode === "sashimi");
  setStatus("shown " + number + " " + mode);
}

// Clicks come faster than tracks load: each switch waits for the last.
function queue(number, mode) {
  state.busy = state.busy.then(() => showView(number, mode)).catch((error) => {
    setStatus("error");
    title.textContent = "The view could not be drawn: " + error;
    console.error(error);
  });
  return state.busy;
}

async function start() {
  if (data.views.length === 0) {
    setStatus("empty");
    return;
  }
  setStatus("starting");
  state.browser = await igv.createBrowser(panel, Object.assign({}, OFFLINE_OPTIONS, {
    reference: { id: "slices", name: "Reference around the hits", fastaURL: data.reference },
    locus: data.views[0].locus,
    showCenterGuide: false,
    tracks: [{ type: "annotation", format: "gtf", name: "Transcripts", url: data.annotation,
               displayMode: "EXPANDED", order: 10 }],
  }));
  guardBrowser(state.browser);
  await queue(0, "alignments");
}

for (const row of rows) {
  row.addEventListener("click", (event) => {
    if (event.target.closest("button.copy")) return;
    const number = Number(row.dataset.view);
    if (number >= 0) queue(number, state.mode);
    else title.textContent = "No view embedded for row " + row.cells[0].textContent +
      " (beyond the top hits); copy its locus for IGV";
  });
}
document.getElementById("mode-alignments").addEventListener("click", () => queue(state.view, "alignments"));
document.getElementById("mode-sashimi").addEventListener("click", () => queue(state.view, "sashimi"));

// Copy locus: the clipboard API needs a secure context, which a file://
// page may not be; selecting the text works everywhere.
for (const button of document.querySelectorAll("button.copy")) {
  button.addEventListener("click", () => {
    const code = button.parentElement.querySelector("code");
    const text = code.textContent;
    const range = document.createRange();
    range.selectNodeContents(code);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    const done = () => { button.textContent = "copied"; setTimeout(() => { button.textContent = "copy locus"; }, 1500); };
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(text).then(done, () => { document.execCommand("copy"); done(); });
    } else {
      document.execCommand("copy");
      done();
    }
  });
}

// Sorting: a header click sorts by its column, a second click reverses.
const tbody = document.querySelector("#hits tbody");
const headers = Array.from(document.querySelectorAll("#hits thead th"));
headers.forEach((th, column) => {
  th.addEventListener("click", () => {
    const descending = th.dataset.order === "ascending";
    headers.forEach((other) => { delete other.dataset.order; other.removeAttribute("aria-sort"); });
    th.dataset.order = descending ? "descending" : "ascending";
    th.setAttribute("aria-sort", th.dataset.order);
    const numeric = th.dataset.type === "number";
    const key = (row) => {
      const cell = row.cells[column];
      return numeric ? Number(cell.dataset.sort) : cell.textContent.toLowerCase();
    };
    const sorted = rows.slice().sort((a, b) => {
      const x = key(a), y = key(b);
      const order = x < y ? -1 : x > y ? 1 : Number(a.cells[0].textContent) - Number(b.cells[0].textContent);
      return descending ? -order : order;
    });
    for (const row of sorted) tbody.appendChild(row);
  });
});

// Filters: every filter must pass; an empty one passes everything.
const filters = {
  gene: document.getElementById("filter-gene"),
  anchor: document.getElementById("filter-anchor"),
  reads: document.getElementById("filter-reads"),
  p: document.getElementById("filter-p"),
  q: document.getElementById("filter-q"),
};
function atMost(input, value) {
  if (!input || input.value === "") return true;
  const number = Number(value);
  return value !== "" && !Number.isNaN(number) && number <= Number(input.value);
}
function applyFilters() {
  const gene = filters.gene.value.trim().toLowerCase();
  let shown = 0;
  for (const row of rows) {
    const pass = (!gene || row.dataset.genes.toLowerCase().includes(gene)) &&
      (!filters.anchor.value || row.dataset.anchor === filters.anchor.value) &&
      (filters.reads.value === "" || (row.dataset.reads !== "" && Number(row.dataset.reads) >= Number(filters.reads.value))) &&
      atMost(filters.p, row.dataset.p) && atMost(filters.q, row.dataset.q);
    row.hidden = !pass;
    if (pass) shown += 1;
  }
  document.getElementById("shown-count").textContent = shown + " of " + rows.length + " rows";
}
for (const input of Object.values(filters)) if (input) input.addEventListener("input", applyFilters);
applyFilters();

start().catch((error) => {
  setStatus("error");
  title.textContent = "The genome view could not start: " + error;
  console.error(error);
});
