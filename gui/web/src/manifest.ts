// The product manifest as the page reads it: the one JSON file the shell
// also builds in, compiled into the page's script. The page reads it key by
// key and never changes it; every key may be absent in a different manifest,
// and each reader below gives the page's value for that case.
import builtManifest from "../../manifest.json";

export interface VisualProofSettings {
  kind?: unknown;
  sourceExtensions?: unknown;
  maxShown?: unknown;
  thumbMaxEdge?: unknown;
  title?: unknown;
  intro?: unknown;
  altTemplate?: unknown;
}

export interface Manifest {
  productName?: unknown;
  tagline?: unknown;
  argsTemplates?: { preview?: unknown; export?: unknown } | unknown;
  reportKind?: unknown;
  acceptedExtensions?: unknown;
  inputLabel?: unknown;
  inputHint?: unknown;
  limitations?: unknown;
  visualProof?: VisualProofSettings | unknown;
  exportProduces?: unknown;
  formatNotice?: unknown;
  brand?: { endorsement?: unknown; tint?: unknown } | unknown;
}

export const manifest: Manifest = builtManifest as Manifest;

function text(v: unknown): string | null {
  return typeof v === "string" ? v : null;
}

function texts(v: unknown): string[] | null {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : null;
}

function finite(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

function record(v: unknown): Record<string, unknown> | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

export const productName = (m: Manifest): string => text(m.productName) ?? "Korvane";
export const tagline = (m: Manifest): string => text(m.tagline) ?? "";

// The three places the input label appears each have their own fallback.
export const inputHeading = (m: Manifest): string => text(m.inputLabel) ?? "Choose what to look inside";
export const inputZoneLabel = (m: Manifest): string => text(m.inputLabel) ?? "Choose a file";
export const inputAccessibleStart = (m: Manifest): string => text(m.inputLabel) ?? "Choose input";
export const inputHint = (m: Manifest): string => text(m.inputHint) ?? "";

// null: the key is absent, so every item is accepted and the dialog has no filter.
export const acceptedExtensions = (m: Manifest): string[] | null => texts(m.acceptedExtensions);
export const manifestLimitations = (m: Manifest): string[] => texts(m.limitations) ?? [];
export const exportProduces = (m: Manifest): string[] => texts(m.exportProduces) ?? [];
export const formatNotice = (m: Manifest): string | null => text(m.formatNotice);

// Whether the export run asks the engine for the plain-text file: the shell
// runs the manifest's export template, so the page reads the same switch.
export const exportWritesText = (m: Manifest): boolean =>
  texts(record(m.argsTemplates)?.export)?.includes("--extract-text") ?? false;
export const endorsement = (m: Manifest): string => text(record(m.brand)?.endorsement) ?? "by Almeric";
export const brandTint = (m: Manifest): string | null => text(record(m.brand)?.tint);

export interface GallerySettings {
  // Lower case, without a leading ".".
  sourceExtensions: string[];
  maxShown: number;
  thumbMaxEdge: number;
  title: string;
  intro: string;
  altTemplate: string;
}

// null: no gallery (no `visualProof`, or no `sourceExtensions` in it).
export function gallerySettings(m: Manifest): GallerySettings | null {
  const vp = record(m.visualProof);
  if (!vp) return null;
  const exts = texts(vp.sourceExtensions);
  if (!exts) return null;
  return {
    sourceExtensions: exts.map(normalizeExtensionEntry),
    maxShown: finite(vp.maxShown) ?? 8,
    thumbMaxEdge: finite(vp.thumbMaxEdge) ?? 240,
    title: text(vp.title) ?? "",
    intro: text(vp.intro) ?? "",
    altTemplate: text(vp.altTemplate) ?? "Recovered picture {i} of {total} from your file",
  };
}

// A manifest entry may be written ".PUB": one leading "." is ignored and the
// comparison is in lower case.
export function normalizeExtensionEntry(entry: string): string {
  return (entry.startsWith(".") ? entry.slice(1) : entry).toLowerCase();
}
