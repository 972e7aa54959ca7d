// Every text that comes from the manifest, the report, the state or the file
// system goes through `esc` before it reaches the markup. The apostrophe is
// escaped too, so a text stays inert even inside a single-quoted attribute;
// the page itself writes every attribute in double quotes.
export function esc(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

const JPEG_DATA_URL = /^data:image\/jpeg;base64,[A-Za-z0-9+/]*={0,2}$/;

// Thumbnails arrive from the shell as data URLs and are the one text written
// unescaped, so only the exact form the shell makes is let through.
export function safeJpegDataUrl(v: unknown): string | null {
  return typeof v === "string" && JPEG_DATA_URL.test(v) ? v : null;
}

// Sizes are written as attributes and into the figure's style, so only plain
// non-negative integers that fit the shell's 32-bit sizes are.
export function safeDimension(v: unknown): number | null {
  return typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 0xffffffff ? v : null;
}
