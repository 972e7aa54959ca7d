// The page's markup, built from the state record alone. Every text that did
// not come from this file goes through `esc`; attributes are double-quoted;
// there are no inline scripts or on* attributes (handlers are bound in app.ts
// after each render).
import { esc, safeDimension, safeJpegDataUrl } from "./escape";
import {
  endorsement,
  exportProduces,
  formatNotice,
  gallerySettings,
  inputAccessibleStart,
  inputHeading,
  inputHint,
  inputZoneLabel,
  productName,
  tagline,
  type Manifest,
} from "./manifest";
import {
  altText,
  sentenceAboutOriginal,
  type PreviewModel,
  type PreviewSection,
  type Tally,
  type VisualProofResult,
} from "./report";
import { displayPath } from "./paths";
import type { PageState } from "./state";

function header(m: Manifest): string {
  return `<header class="app-header">
  <p class="endorsement-line"><strong>${esc(endorsement(m))}</strong></p>
  <h1>${esc(productName(m))}</h1>
  <p class="tagline">${esc(tagline(m))}</p>
  <div class="badges">
    <span class="safe-badge" title="This app only reads your files. Originals are never changed."><span class="dot" aria-hidden="true"></span>Read-only · originals never changed</span>
    <span class="safe-badge" title="No uploads, no account, no cloud. Your files never leave this computer."><span class="dot" aria-hidden="true"></span>Local-only · your file never leaves this computer</span>
  </div>
</header>`;
}

function footer(m: Manifest): string {
  const notice = formatNotice(m);
  return `<footer class="app-footer">
  <p>Everything runs on this computer — no uploads, no account, no cloud, and your files never leave it.</p>
  ${notice === null ? "" : `<p class="format-notice">${esc(notice)}</p>`}
</footer>`;
}

// The folder symbol, drawn rather than taken from a font: an emoji needs an
// emoji font, and a desktop without one shows an empty box.
const FOLDER_ICON = `<svg viewBox="0 0 24 24" focusable="false"><path class="folder-back" d="M2 5.5A1.5 1.5 0 0 1 3.5 4h5.4l2 2.2h9.6A1.5 1.5 0 0 1 22 7.7v11.8a1.5 1.5 0 0 1-1.5 1.5h-17A1.5 1.5 0 0 1 2 19.5z"/><path class="folder-front" d="M2 9.5A1.5 1.5 0 0 1 3.5 8h17A1.5 1.5 0 0 1 22 9.5v10a1.5 1.5 0 0 1-1.5 1.5h-17A1.5 1.5 0 0 1 2 19.5z"/></svg>`;

function inputCard(m: Manifest, s: PageState): string {
  const zone =
    s.inputPath === null
      ? `<div class="dz-icon" aria-hidden="true">${FOLDER_ICON}</div>
    <p class="dz-title"><strong>${esc(inputZoneLabel(m))}</strong></p>
    <p class="hint">Drag one in, or click to browse.</p>
    <p class="hint">${esc(inputHint(m))}</p>`
      : `<p class="dz-title"><strong class="chosen-path">${esc(displayPath(s.inputPath))}</strong></p>
    <p class="hint">Drag in another, or click to choose a different one.</p>`;
  const msg = s.dropMessage
    ? `<p class="drop-msg ${s.dropMessage.tone === "warn" ? "warn" : "info"}">${esc(s.dropMessage.text)}</p>`
    : "";
  const label = `${inputAccessibleStart(m)} — press Enter to browse, or drag a file here`;
  return `<section class="card input-card">
  <p class="step">Step 1</p>
  <h2>${esc(inputHeading(m))}</h2>
  <div id="dropzone" class="dropzone" role="button" tabindex="0" aria-label="${esc(label)}" aria-describedby="drop-msg">
    ${zone}
  </div>
  <div id="drop-msg" role="status" aria-live="polite">${msg}</div>
  <button id="scan-btn" class="btn primary" type="button"${s.inputPath === null ? " disabled" : ""}>See what's recoverable</button>
  <p class="hint">The preview reads your file and shows you exactly what's inside. Nothing is exported and nothing is changed until you say so.</p>
</section>`;
}

function workingCard(step: string, s: PageState): string {
  return `<section class="card working-card" aria-live="polite">
  <p class="step">${step}</p>
  <h2><span class="spinner" role="status" aria-label="Working"></span>&nbsp;Reading your file…</h2>
  <p class="hint">Looking inside <strong>${esc(displayPath(s.inputPath ?? ""))}</strong>. Your original is only ever read — never changed.</p>
</section>`;
}

function integrityCard(lines: string[]): string {
  const [first, ...rest] = lines;
  const more = rest.length
    ? `<details class="how-checked"><summary>How we checked</summary><ul>${rest.map((l) => `<li>${esc(l)}</li>`).join("")}</ul></details>`
    : "";
  return `<section class="card integrity-card">
  <h2 class="integrity-line"><span class="check-badge" aria-hidden="true">\u2713</span>${esc(first)}</h2>
  ${more}
</section>`;
}

function tally(t: Tally): string {
  const numeric = typeof t.value === "number";
  return `<div class="tally ${t.tone === "ok" ? "ok" : "neutral"}"><span class="tally-value ${numeric ? "num" : "text"}">${esc(String(t.value))}</span><span class="tally-label">${esc(t.label)}</span></div>`;
}

function section(sec: PreviewSection): string {
  const body =
    sec.kind === "stats"
      ? `<ul>${sec.items.map((i) => `<li>${esc(i)}</li>`).join("")}</ul>`
      : `<blockquote class="snippet">${esc(sec.text)}</blockquote>`;
  const note = sec.note ? `<p class="hint">${esc(sec.note)}</p>` : "";
  return `<section class="section"><h3>${esc(sec.title)}</h3>${body}${note}</section>`;
}

function figure(template: string, proof: VisualProofResult, index: number): string {
  const t = proof.thumbs[index];
  const url = safeJpegDataUrl(t.dataUrl);
  const w = safeDimension(t.width);
  const h = safeDimension(t.height);
  const name = typeof t.name === "string" ? t.name : "";
  const ratio = w !== null && h !== null && w !== 0 && h !== 0 ? `${w} / ${h}` : "1 / 1";
  const size = w !== null && h !== null ? ` width="${w}" height="${h}"` : "";
  const src = url !== null ? ` src="${url}"` : "";
  const alt = altText(template, index + 1, proof.totalFound, name);
  return `<figure style="aspect-ratio: ${ratio}"><img${src}${size} decoding="async" alt="${esc(alt)}"></figure>`;
}

function gallery(m: Manifest, proof: VisualProofResult | null): string {
  const settings = gallerySettings(m);
  if (!proof || proof.thumbs.length === 0 || !settings) return "";
  const figures = proof.thumbs.map((_, i) => figure(settings.altTemplate, proof, i)).join("");
  return `<section class="gallery">
  <h3>${esc(settings.title)}</h3>
  <p class="hint">${esc(settings.intro)}</p>
  <div class="gallery-grid" role="group" aria-label="${esc(settings.title)}">${figures}</div>
</section>`;
}

function previewCard(m: Manifest, p: PreviewModel, s: PageState): string {
  const snippet =
    s.snippet !== null && s.snippet.trim() !== ""
      ? section({ title: "Recovered text (opening lines)", kind: "snippet", text: s.snippet })
      : "";
  return `<section class="card preview-card">
  <p class="step">Step 2 · Your preview</p>
  <h2 id="preview-heading" tabindex="-1">Here's what's in your file</h2>
  <p class="headline">${esc(p.headline)}</p>
  <div class="tallies">${p.tallies.map(tally).join("")}</div>
  ${p.sections.map(section).join("")}
  ${gallery(m, s.proof)}
  ${snippet}
  <div class="actions"><button id="reset-btn" class="btn reset-btn" type="button">Preview another file</button></div>
</section>`;
}

function limitationsCard(limits: string[]): string {
  return `<section class="card limitations-card">
  <h2>What this tool can't do yet</h2>
  <p class="hint">What this build can't do yet — so there are no surprises:</p>
  <ul>${limits.map((l) => `<li>${esc(l)}</li>`).join("")}</ul>
</section>`;
}

function exportCard(m: Manifest, p: PreviewModel): string {
  const list = p.exportPreview.length > 0 ? p.exportPreview : exportProduces(m);
  return `<section class="card export-card">
  <p class="step">Step 3</p>
  <h2>Export your recovered data</h2>
  <p class="hint">Exporting this file will write:</p>
  <ul class="export-list">${list.map((l) => `<li>${esc(l)}</li>`).join("")}</ul>
  <div class="actions">
    <button id="export-btn" class="btn gold" type="button">Export to a folder…</button>
    <button id="export-reset-btn" class="btn reset-btn" type="button">Preview another file</button>
  </div>
</section>`;
}

// What the done card and the generic error card say of the original: that it
// is unchanged only where the run's report shows both checksums of every
// file equal, as the friendly card does; one sentence about it per card.
const DONE_UNCHANGED = "✓ Exported — and your original is still untouched";
const DONE_READ_ONLY = "✓ Exported — your original was only opened for reading";
// An export whose files were not all written in full is not called done
// without a word: the banner says so, and the run's line beside it says
// how many and why.
const PARTLY_UNCHANGED = "Exported in part — and your original is still untouched";
const PARTLY_READ_ONLY = "Exported in part — your original was only opened for reading";
const ERROR_READ_ONLY =
  "Your original was only opened for reading, but its checksum could not be confirmed the same before and after the run.";

const ERROR_HEADING_PROGRAM =
  "Sorry — something went wrong on our side, and don't worry, I haven't touched your original.";
const ERROR_HEADING_OUTSIDE = "Sorry — there was a problem with the file or this computer, not with the program.";

function doneCard(s: PageState): string {
  const unchanged = s.original === "unchanged";
  const partly = s.exportWarning !== null;
  const banner = partly
    ? `<p class="done-banner partly">${unchanged ? PARTLY_UNCHANGED : PARTLY_READ_ONLY}</p>
  <p class="export-warning">${esc(s.exportWarning ?? "")}</p>`
    : `<p class="done-banner">${unchanged ? DONE_UNCHANGED : DONE_READ_ONLY}</p>`;
  const revealError = s.revealError === null ? "" : `<p class="reveal-error" role="alert">${esc(s.revealError)}</p>`;
  return `<section class="card done-card">
  ${banner}
  <p class="hint">Your recovered data was written to:<br><strong class="chosen-path">${esc(displayPath(s.exportDir ?? ""))}</strong></p>
  <div class="actions">
    <button id="reveal-btn" class="btn primary" type="button">Show me the folder</button>
    <button id="reset-btn" class="btn reset-btn" type="button">Preview another file</button>
  </div>
  ${revealError}
</section>`;
}

// Whether the run's line has a sentence about the original of its own ("Your
// original file is unchanged.", "Your original is untouched ..."): one that
// starts with those words, so a path that holds them does not count.
const speaksOfTheOriginal = (text: string): boolean => /(^|[.!?]\s+)your original\b/i.test(text);

function errorCard(s: PageState): string {
  const friendly = s.preview?.friendlyError;
  if (friendly) {
    return `<section class="card error-card friendly-error" role="alert">
  <h2>${esc(friendly.title)}</h2>
  <p>${esc(friendly.why)}</p>
  <p class="reassurance"><strong>${esc(friendly.reassurance)}</strong></p>
  <div class="actions"><button id="reset-btn" class="btn reset-btn" type="button">Try a different file</button></div>
</section>`;
  }
  const message = s.errorMessage ?? "The scan couldn't finish.";
  // The card's sentence about the original, unless the run's own line
  // already says one.
  const original = speaksOfTheOriginal(message)
    ? ""
    : `<p><strong>${sentenceAboutOriginal(s.original, ERROR_READ_ONLY)}</strong></p>`;
  return `<section class="card error-card generic-error" role="alert">
  <h2>${s.errorOutside ? ERROR_HEADING_OUTSIDE : ERROR_HEADING_PROGRAM}</h2>
  <p>${esc(message)}</p>
  ${original}
  <div class="actions"><button id="reset-btn" class="btn reset-btn" type="button">Start over</button></div>
</section>`;
}

function cards(m: Manifest, s: PageState): string {
  switch (s.phase) {
    case "idle":
    case "chosen":
      return inputCard(m, s);
    case "scanning":
      return workingCard("Step 2 · Preview", s);
    case "exporting":
      return workingCard("Step 4 · Exporting", s);
    case "preview": {
      const p = s.preview;
      if (!p) return errorCard(s);
      return [
        p.integrity.length > 0 ? integrityCard(p.integrity) : "",
        previewCard(m, p, s),
        p.limitations.length > 0 ? limitationsCard(p.limitations) : "",
        exportCard(m, p),
      ].join("\n");
    }
    case "done":
      return doneCard(s);
    case "error":
      return errorCard(s);
  }
}

export function renderPage(m: Manifest, s: PageState): string {
  return `${header(m)}\n<main>\n${cards(m, s)}\n</main>\n${footer(m)}`;
}
