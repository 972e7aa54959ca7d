// Path pieces as the page needs them. Paths come from the shell as text and
// may use "/" or "\" between components.
//
// A path whose bytes are not UTF-8 comes from the shell as its file URI
// ("file:///media/old/Caf%E9%20menu.pub"), which keeps every byte, and goes
// back to the shell in that form unchanged. Only what the page shows is
// decoded, with a replacement character for each byte that is not UTF-8.

// The path as the user reads it: a file URI decoded (invalid bytes shown as
// U+FFFD), any other text as it is.
export function displayPath(path: string): string {
  if (!path.startsWith("file://")) return path;
  const rest = path.slice("file://".length);
  const slash = rest.indexOf("/");
  const encoded = slash < 0 ? "" : rest.slice(slash);
  const bytes: number[] = [];
  for (let i = 0; i < encoded.length; i += 1) {
    const c = encoded.charCodeAt(i);
    const hex = encoded.slice(i + 1, i + 3);
    if (c === 0x25 && /^[0-9a-fA-F]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else if (c < 0x80) {
      bytes.push(c);
    } else {
      bytes.push(...new TextEncoder().encode(encoded[i]));
    }
  }
  return new TextDecoder("utf-8", { fatal: false }).decode(new Uint8Array(bytes));
}

export function lastComponent(path: string): string {
  const p = path.replace(/\\/g, "/");
  return p.slice(p.lastIndexOf("/") + 1);
}

// The part of the last component after its last ".", in lower case; null when
// the component has no "." or its only "." is the first character (".profile").
export function extensionOf(path: string): string | null {
  const name = lastComponent(path);
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return null;
  return name.slice(dot + 1).toLowerCase();
}

// The last component without its extension: the name the engine gives a
// file's exports ("Flyer.pub" -> "Flyer"; ".pub" has no extension and stays).
export function stemOf(path: string): string {
  const name = lastComponent(path);
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name : name.slice(0, dot);
}
