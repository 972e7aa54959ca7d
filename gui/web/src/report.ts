// Turns the run command's result into what the preview shows: whether the
// file could be read, the headline, tallies, the "What's inside" list, the
// checksum line, the limitations, what an export will write and the gallery's
// candidates; and, when nothing was recovered, a plain explanation.
//
// Everything here reads values that crossed the bridge, so nothing is taken on
// trust: counts count only when they are finite numbers, texts only when they
// are strings, and a report whose shape is not the engine's (a `files` that is
// not a list, an entry that is not an object) throws, which the page shows as
// a failed scan.
import { extensionOf, lastComponent, stemOf } from "./paths";
import { exportWritesText, gallerySettings, manifestLimitations, type Manifest } from "./manifest";

export interface Tally {
  label: string;
  value: number | "not determined";
  tone: "ok" | "neutral";
}

export type PreviewSection =
  | { title: string; kind: "stats"; items: string[]; note?: string }
  | { title: string; kind: "snippet"; text: string; note?: string };

export interface FriendlyError {
  title: string;
  why: string;
  reassurance: string;
}

export interface PreviewModel {
  ok: boolean;
  headline: string;
  tallies: Tally[];
  sections: PreviewSection[];
  integrity: string[];
  limitations: string[];
  // What an export of the same input will write, by file name: each
  // recovered file's documents, then its pictures.
  exportPreview: string[];
  artefactPaths: string[];
  snippetPath: string | null;
  friendlyError?: FriendlyError;
}

export interface ProofThumb {
  sourcePath?: unknown;
  name?: unknown;
  dataUrl?: unknown;
  width?: unknown;
  height?: unknown;
}

export interface VisualProofResult {
  thumbs: ProofThumb[];
  totalFound: number;
  elapsedMs: number;
}

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

const FRIENDLY_TITLE = "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.";
const REASSURANCE = "Your original file is exactly as it was — nothing has been changed.";
// In place of REASSURANCE when the report does not show every file's two
// checksums equal (one could not be taken, or they differ).
const READ_ONLY_NOTE =
  "Your original was only opened for reading, but its checksum could not be confirmed the same before and after the scan — the report says what happened to it.";
// When the run read nothing of the original: it was gone or could not be
// opened, or the run stopped before it came to read it.
const NOT_READ = "Your original was not touched — this run never read it.";
// When the report lists no file at all (a folder that held none).
const NO_FILE = "Nothing of yours was touched — this run found no file to read.";
const NO_MEMORY =
  "There wasn't enough memory to read this file, so the scan stopped. Close other programs and try again.";
const PAGES_NOT_DETERMINED =
  "Number of pages: not determined — this file format records internal page structures (a master/background page and unused template pages) without marking which are the pages you see, so we don't report a page total rather than show you a number we can't stand behind";

export class ReportShapeError extends Error {}

function asRecord(v: unknown): Record<string, unknown> | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const finiteCount = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

// A missing list is empty; anything else that is not a list of texts is not
// the engine's report.
function textList(entry: Record<string, unknown>, key: string): string[] {
  const v = entry[key];
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || !v.every((x) => typeof x === "string")) {
    throw new ReportShapeError(`the recovery report's "${key}" is not a list of texts`);
  }
  return v as string[];
}

function reportEntries(report: unknown): Record<string, unknown>[] {
  const files = asRecord(report)?.files;
  if (files === undefined || files === null) return [];
  if (!Array.isArray(files)) throw new ReportShapeError(`the recovery report's "files" is not a list`);
  return files.map((f) => {
    const e = asRecord(f);
    if (!e) throw new ReportShapeError("an entry of the recovery report is not an object");
    return e;
  });
}

// Pieces of the engine's refusals that say the file is not a Publisher
// document inside, compared in lower case. Each comes from the engine:
//   "too short"            the fixture reader: "file is too short to be a supported Publisher document or fixture"
//   "not a supported"      the same refusal
//   "shorter than a full"  a cut-off container: "file is shorter than a full OLE2/CFB header"
//   "no root entry"        a container cut inside its directory: "CFB directory has no root entry"
//   "no contents stream"   another OLE2 file, or one cut before its Contents stream
//   "does not carry the publisher signature"  another Office format, or a Contents stream cut short
//   "neither an ole2/cfb .pub nor"            any other file renamed to .pub
const NOT_PUBLISHER_INSIDE = [
  "too short",
  "not a supported",
  "shorter than a full",
  "no root entry",
  "no contents stream",
  "does not carry the publisher signature",
  "neither an ole2/cfb .pub nor",
];

// The piece the engine's out-of-memory texts share, in lower case.
const OUT_OF_MEMORY = "there was not enough memory to";

// The reader's refusal of a Publisher 97 or 98 file, in lower case.
const PUBLISHER_97_REFUSAL =
  "publisher 97 document detected (no quill text store); publisher 97/98 use an earlier, out-of-scope format";

export function classifyFailure(text: string): string {
  const t = text.toLowerCase();
  // The engine's "there was not enough memory to recover this file" (one
  // file) and "... to build the recovery report" (the run): not the file.
  if (t.includes(OUT_OF_MEMORY)) return NO_MEMORY;
  if (NOT_PUBLISHER_INSIDE.some((piece) => t.includes(piece))) {
    return "This file doesn't look like a Publisher document inside — it may have been renamed, truncated, or saved by a much older version.";
  }
  // Only the reader's own refusal of those versions, whole: digits alone turn
  // up in other texts too (a damaged header's "sector shift 97", a path's
  // "1998"), and a damaged file sent the user looking for an old Publisher.
  if (t.includes(PUBLISHER_97_REFUSAL)) {
    return "This file was saved by Publisher 97/98, an early version this build doesn't read yet.";
  }
  return "The file didn't read the way a Publisher file normally does, so rather than guess, the scan stopped.";
}

// What a run's report shows of the original, which decides the one sentence
// a card says about it:
//   "unchanged"    it lists at least one file, and both checksums of every
//                  entry are present and equal (an empty list shows nothing)
//   "noFile"       it lists no file: nothing was opened
//   "unread"       no entry has its first checksum: no file could be read
//                  (gone, not a regular file, not readable)
//   "unconfirmed"  anything else, or no report to go by
export type OriginalShown = "unchanged" | "noFile" | "unread" | "unconfirmed";

function shownByEntries(entries: Record<string, unknown>[]): OriginalShown {
  if (entries.length === 0) return "noFile";
  if (entries.every((e) => str(e.source_sha256_before) !== "" && e.source_sha256_before === e.source_sha256_after)) {
    return "unchanged";
  }
  if (entries.every((e) => str(e.source_sha256_before) === "")) return "unread";
  return "unconfirmed";
}

// A card's sentence about the original; `unconfirmed` is the card's own
// for a file that was read but whose checksums do not prove it unchanged.
export function sentenceAboutOriginal(shown: OriginalShown, unconfirmed: string = READ_ONLY_NOTE): string {
  switch (shown) {
    case "unchanged":
      return REASSURANCE;
    case "noFile":
      return NO_FILE;
    case "unread":
      return NOT_READ;
    case "unconfirmed":
      return unconfirmed;
  }
}

function notOk(why: string, shown: OriginalShown): PreviewModel {
  return {
    ok: false,
    headline: "",
    tallies: [],
    sections: [],
    integrity: [],
    limitations: [],
    exportPreview: [],
    artefactPaths: [],
    snippetPath: null,
    friendlyError: { title: FRIENDLY_TITLE, why, reassurance: sentenceAboutOriginal(shown) },
  };
}

const plural = (n: number, one: string, many: string): string => (n === 1 ? one : many);

// Each text once, where it first appears: a folder of many files repeats the
// same notes for every file.
const distinct = (list: string[]): string[] => [...new Set(list)];

const FAILED_TITLE = "Files that could not be read";

// The start of the format the engine reports for its line-based text
// fixtures, whose export is a PDF, an RTF and (when asked for) plain text:
// no Word document.
const TEXT_FIXTURE_FORMAT = "synthetic Korvane fixture";

// The names an export writes for the recovered entries, in its order: per
// file the PDF, RTF, DOCX (not for a text fixture) and (when the export asks
// for it) plain text named after the file, then the pictures the preview
// wrote, which an export writes under the same names. A name already taken in
// the folder gets the export writer's numbered form, "{stem} (2).{ext}".
function exportNames(recovered: Record<string, unknown>[], writesText: boolean): string[] {
  const documentsOf = (e: Record<string, unknown>): string[] => {
    const fixture = str(e.format).startsWith(TEXT_FIXTURE_FORMAT);
    return [".pdf", ".rtf", ...(fixture ? [] : [".docx"]), ...(writesText ? [".txt"] : [])];
  };
  const taken = new Set<string>();
  const claim = (stem: string, ext: string): string => {
    let name = stem + ext;
    for (let n = 2; taken.has(name) && n <= 1000; n += 1) name = `${stem} (${n})${ext}`;
    taken.add(name);
    return name;
  };
  const names: string[] = [];
  for (const e of recovered) {
    const stem = engineStem(str(e.source_path));
    const own = documentsOf(e).map((ext) => claim(stem, ext));
    names.push(...own);
    for (const picture of textList(e, "export_paths").map(lastComponent)) {
      if (own.includes(picture)) continue;
      taken.add(picture);
      names.push(picture);
    }
  }
  return names;
}

// The stem the engine names a file's exports after. The report writes a path
// that is not UTF-8 with replacement characters, and the engine names the
// exports of such a file "recovered": a replacement character in the name is
// read as that case (a name that really holds U+FFFD is rare enough).
function engineStem(sourcePath: string): string {
  const stem = stemOf(sourcePath);
  return stem.includes("\uFFFD") ? "recovered" : stem;
}

// `writesText`: whether the export run asks for the plain-text file.
export function readPublisherReport(report: unknown, result: unknown, writesText: boolean): PreviewModel {
  const entries = reportEntries(report);
  const r = asRecord(result) ?? {};
  if (entries.length === 0) {
    return notOk(classifyFailure(str(r.stderr) + str(r.stdout)), report === null ? "unconfirmed" : "noFile");
  }

  const recovered = entries.filter((e) => e.status === "recovered");
  if (recovered.length === 0) {
    // Memory that ran out for any file is named, as the engine's verdict
    // names it: that file was not unreadable.
    const told = entries.find((e) => str(e.error).toLowerCase().includes(OUT_OF_MEMORY)) ?? entries[0];
    return notOk(classifyFailure(str(told.error)), shownByEntries(entries));
  }

  let pages: number | null = null;
  let stories = 0;
  let images = 0;
  for (const e of recovered) {
    const p = finiteCount(e.pages_recovered);
    if (p !== null) pages = (pages ?? 0) + p;
    stories += finiteCount(e.text_frames_recovered) ?? 0;
    images += finiteCount(e.images_recovered) ?? 0;
  }

  const tallies: Tally[] = [
    pages === null
      ? { label: "pages", value: "not determined", tone: "neutral" }
      : { label: plural(pages, "page", "pages"), value: pages, tone: "ok" },
    { label: plural(stories, "text story", "text stories"), value: stories, tone: "ok" },
    { label: plural(images, "image", "images"), value: images, tone: images > 0 ? "ok" : "neutral" },
  ];

  const items: string[] = [];
  const format = recovered[0].format;
  if (typeof format === "string" && format !== "") items.push(`Recognised as: ${format}`);
  items.push(pages === null ? PAGES_NOT_DETERMINED : `${pages} ${plural(pages, "page", "pages")} recovered`);
  items.push(`${stories} ${plural(stories, "text story", "text stories")} recovered`);
  items.push(
    images > 0
      ? `${images} ${plural(images, "embedded image", "embedded images")} recovered`
      : "No embedded photos/images were found in this file",
  );

  const subject =
    recovered.length === 1 ? `“${lastComponent(str(recovered[0].source_path))}”` : `${recovered.length} files`;
  const pagesPart = pages === null ? "" : `${pages} ${plural(pages, "page", "pages")}, `;
  let headline = `Read ${subject}: ${pagesPart}${stories} ${plural(stories, "text story", "text stories")}, ${images} ${plural(images, "image", "images")}.`;
  const sections: PreviewSection[] = [{ title: "What's inside", kind: "stats", items }];
  const failed = entries.filter((e) => e.status !== "recovered");
  if (failed.length > 0) {
    headline += ` ${failed.length} file(s) could not be read — details below.`;
    sections.push({
      title: FAILED_TITLE,
      kind: "stats",
      items: failed.map((e) => `“${lastComponent(str(e.source_path))}” — ${classifyFailure(str(e.error))}`),
    });
  }

  const artefactPaths = recovered.flatMap((e) => textList(e, "export_paths"));
  return {
    ok: true,
    headline,
    tallies,
    sections,
    integrity: distinct(recovered.flatMap((e) => textList(e, "integrity_notes"))),
    limitations: distinct(recovered.flatMap((e) => textList(e, "limitations"))),
    exportPreview: exportNames(recovered, writesText),
    artefactPaths,
    snippetPath: artefactPaths.find((p) => p.toLowerCase().endsWith(".txt")) ?? null,
  };
}

// What a run's report shows of the original, by the rule of the friendly
// card. A result without a readable report shows nothing for certain.
export function originalShown(result: unknown): OriginalShown {
  const json = str(asRecord(result)?.reportJson);
  if (json.trim() === "") return "unconfirmed";
  try {
    return shownByEntries(reportEntries(JSON.parse(json)));
  } catch {
    return "unconfirmed";
  }
}

// How the page reads a run that failed: what it shows of the original, and
// whether its cause, as the run's own line gives it, lies outside the
// program (the file, the folder, a limit or the disk).
export interface FailureReading {
  original: OriginalShown;
  outside: boolean;
}

// The run command's errors from before it reads the chosen item: it checks
// the item and prepares its folders first. An item gone and an export folder
// that cannot be made are the file's and the folder's doing.
const OUTSIDE_THE_PROGRAM = ["The chosen item no longer exists: ", "Could not create the export folder: "];
const BEFORE_READING = [
  "internal: ",
  "Could not resolve a working folder: ",
  "Could not prepare the working folder: ",
  "Could not prepare the preview folder: ",
  ...OUTSIDE_THE_PROGRAM,
];

// A run command that failed with `text`.
export function readCommandFailure(text: string): FailureReading {
  return {
    original: BEFORE_READING.some((start) => text.startsWith(start)) ? "unread" : "unconfirmed",
    outside: OUTSIDE_THE_PROGRAM.some((start) => text.startsWith(start)),
  };
}

// A run that answered with a status other than 0. Its line names a cause
// outside the program at status 1 (the input, the report's folder) and 3
// (no file to work on, files unreadable, exports that could not be written
// for the folder, the disk or a file size limit, or memory).
export function readExitFailure(result: unknown): FailureReading {
  const code = asRecord(result)?.exitCode;
  return { original: originalShown(result), outside: code === 1 || code === 3 };
}

export function checksumLine(result: unknown): string | null {
  const integrity = asRecord(asRecord(result)?.integrity);
  if (!integrity) return null;
  if (integrity.skipped !== undefined && integrity.skipped !== null) return null;
  const before = str(integrity.before).slice(0, 12);
  if (integrity.verified === true) {
    return `Your original is untouched — checksum verified (SHA-256 ${before}… identical before and after the scan).`;
  }
  const after = str(integrity.after);
  // An empty `after` means the file could not be read a second time: that is
  // not evidence of a change, so the page says what happened instead.
  if (after === "") {
    return `Heads-up: your file couldn't be read a second time after the scan, so its checksum could not be compared (before ${before}…).`;
  }
  return `Heads-up: the file's checksum changed during the scan (before ${before}…, after ${after.slice(0, 12)}…). Please tell us — this should never happen.`;
}

export function explainRun(m: Manifest, result: unknown): PreviewModel {
  const r = asRecord(result);
  if (!r) throw new ReportShapeError("the run command returned no result record");
  let report: unknown = null;
  const json = str(r.reportJson);
  if (json.trim() !== "") {
    try {
      report = JSON.parse(json);
    } catch {
      report = null;
    }
  }
  const model = readPublisherReport(report, r, exportWritesText(m));
  const line = checksumLine(r);
  if (line !== null) model.integrity.unshift(line);
  model.limitations = distinct([...model.limitations, ...manifestLimitations(m)]);
  return model;
}

export function altText(template: string, position: number, total: number, name: string): string {
  return template.split("{i}").join(String(position)).split("{total}").join(String(total)).split("{name}").join(name);
}

export async function collectGallery(m: Manifest, model: PreviewModel, invoke: Invoke): Promise<VisualProofResult> {
  const settings = gallerySettings(m);
  const candidates = settings
    ? model.artefactPaths.filter((p) => {
        const ext = extensionOf(p);
        return ext !== null && settings.sourceExtensions.includes(ext);
      })
    : [];
  const proof: VisualProofResult = { thumbs: [], totalFound: candidates.length, elapsedMs: 0 };
  if (!settings || candidates.length === 0) return proof;

  const shown = Math.max(1, settings.maxShown);
  const started = performance.now();
  try {
    const list = await invoke("make_thumbnails", {
      paths: candidates.slice(0, shown),
      maxEdge: settings.thumbMaxEdge,
    });
    proof.thumbs = Array.isArray(list) ? list.filter((t): t is ProofThumb => asRecord(t) !== null) : [];
  } catch {
    proof.thumbs = [];
  }
  proof.elapsedMs = performance.now() - started;
  return proof;
}
