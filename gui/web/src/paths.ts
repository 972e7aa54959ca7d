// Path pieces as the page needs them. Paths come from the shell as text and
// may use "/" or "\" between components.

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
