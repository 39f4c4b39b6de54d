// A reviewer's marks: keep, reject or unsure, with an optional note, per
// row of the table. They are kept in the browser's storage under the page's
// identity (the same for every build of the same rows), so that a reload
// keeps them; they leave the page only in the exported TSV, and come back
// from one by an import, which is how two reviewers merge their work.
// Marks and notes are shown as text only.
const MARKS = ["keep", "reject", "unsure"];
const MARK_KEYS = { y: "keep", x: "reject", u: "unsure" };
const STORAGE_PREFIX = "quillmar-review:";

class ReviewMarks {
  constructor(pageId, rows) {
    this.storageKey = STORAGE_PREFIX + pageId;
    this.rows = rows;
    this.marks = this.load();    // row key -> {mark, note}
    this.progress = document.getElementById("review-progress");
    this.status = document.getElementById("review-status");
    this.noteInput = document.getElementById("review-note");
  }

  load() {
    try {
      const stored = JSON.parse(window.localStorage.getItem(this.storageKey) || "{}");
      return new Map(Object.entries(stored).filter(([, entry]) => entry && MARKS.includes(entry.mark)));
    } catch (error) {
      return new Map();   // no storage (a private window) or a damaged entry: start afresh
    }
  }

  save() {
    try {
      window.localStorage.setItem(this.storageKey, JSON.stringify(Object.fromEntries(this.marks)));
    } catch (error) {
      this.say("The marks could not be kept in this browser: export them before closing the page.");
    }
  }

  say(text) {
    if (this.status) this.status.textContent = text;
  }

  markOf(row) {
    return this.marks.get(row.dataset.rowKey);
  }

  set(row, mark, note) {
    if (!row) return;
    const entry = Object.assign({ mark: "", note: "" }, this.markOf(row));
    if (mark !== undefined) entry.mark = mark;
    if (note !== undefined) entry.note = note;
    if (!entry.mark && !entry.note) this.marks.delete(row.dataset.rowKey);
    else this.marks.set(row.dataset.rowKey, entry);
    this.save();
    this.showRow(row);
    this.showProgress();
  }

  showRow(row) {
    const cell = row.querySelector("td.review");
    const entry = this.markOf(row);
    row.dataset.review = entry && entry.mark ? entry.mark : "";
    if (!cell) return;
    cell.textContent = entry ? entry.mark + (entry.note ? ": " + entry.note : "") : "";
    cell.title = cell.textContent;
  }

  showAll() {
    for (const row of this.rows) this.showRow(row);
    this.showProgress();
  }

  showProgress() {
    const marked = this.rows.filter((row) => row.dataset.review).length;
    if (this.progress) this.progress.textContent = marked + " of " + this.rows.length + " reviewed";
  }

  // The note field follows the selected row.
  showNote(row) {
    if (!this.noteInput) return;
    const entry = row && this.markOf(row);
    this.noteInput.value = entry ? entry.note : "";
  }

  // The export's two columns of a row.
  columns(row) {
    const entry = this.markOf(row);
    return [entry ? entry.mark : "", entry ? entry.note : ""];
  }

  // Marks of an exported TSV: its row_key, review and review_note columns.
  // A row unmarked here takes the file's mark; one marked otherwise here
  // keeps its own and is counted as a conflict.
  importTsv(text) {
    const lines = text.split(/\r?\n/).filter((line) => line !== "");
    const header = (lines.shift() || "").split("\t");
    const at = (name) => header.indexOf(name);
    if (at("row_key") < 0 || at("review") < 0) {
      this.say("Not an export of this page: the file has no row_key and review columns.");
      return;
    }
    const byKey = new Map(this.rows.map((row) => [row.dataset.rowKey, row]));
    let taken = 0, conflicts = 0, unknown = 0;
    for (const line of lines) {
      const fields = line.split("\t");
      const row = byKey.get(fields[at("row_key")]);
      const mark = fields[at("review")];
      const note = at("review_note") >= 0 ? (fields[at("review_note")] || "") : "";
      if (!MARKS.includes(mark)) continue;
      if (!row) { unknown += 1; continue; }
      const mine = this.markOf(row);
      if (mine && mine.mark && mine.mark !== mark) { conflicts += 1; continue; }
      if (!mine || !mine.mark) {
        this.marks.set(row.dataset.rowKey, { mark, note: mine && mine.note ? mine.note : note });
        taken += 1;
      }
    }
    this.save();
    this.showAll();
    this.say(taken + " marks imported" + (conflicts ? ", " + conflicts + " rows marked otherwise here kept" : "") +
             (unknown ? ", " + unknown + " rows not in this page" : "") + ".");
  }
}
