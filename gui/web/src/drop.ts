// Deciding what a drop on the window chooses, and the words shown under the
// drop zone when it chooses nothing or picks one of several items.
import { displayPath, extensionOf, lastComponent } from "./paths";
import { acceptedExtensions, normalizeExtensionEntry, productName, type Manifest } from "./manifest";

// The extension as the drop messages use it: a trailing "." gives no usable type.
function usableExtension(path: string): string | null {
  const ext = extensionOf(path);
  return ext === null || ext === "" ? null : ext;
}

export function isAccepted(m: Manifest, path: string): boolean {
  const accepted = acceptedExtensions(m);
  if (accepted === null) return true;
  const ext = usableExtension(displayPath(path));
  return ext !== null && accepted.some((a) => normalizeExtensionEntry(a) === ext);
}

// ".a" for one entry, ".a or .b" for two, ".a, .b or .c" for more; each entry
// shown as written with exactly one leading ".".
export function extensionList(m: Manifest): string {
  const shown = (acceptedExtensions(m) ?? []).map((e) => "." + (e.startsWith(".") ? e.slice(1) : e));
  if (shown.length <= 1) return shown.join("");
  return `${shown.slice(0, -1).join(", ")} or ${shown[shown.length - 1]}`;
}

export function rejectionMessage(m: Manifest, paths: string[]): string {
  const name = productName(m);
  const exts = extensionList(m);
  const tail = `${name} reads ${exts} files — drop one of those and it'll open straight away.`;
  if (paths.length === 0) {
    return `Nothing came through with that drop. ${name} reads ${exts} files — try dragging one over again.`;
  }
  if (paths.length > 1) return `None of those ${paths.length} files are ${exts} files. ${tail}`;
  const item = lastComponent(displayPath(paths[0]));
  const ext = usableExtension(displayPath(paths[0]));
  if (ext !== null) return `“${item}” is a .${ext} file. ${tail}`;
  return `“${item}” doesn't have a file type this tool recognises. ${tail}`;
}

export function multiDropNote(count: number, chosen: string): string {
  const shown = displayPath(chosen);
  const ext = usableExtension(shown);
  const kind = ext !== null ? `.${ext}` : "usable";
  return `You dropped ${count} files — this one is the ${kind} one, so that's the one being used: “${lastComponent(shown)}”.`;
}

export type DropOutcome =
  | { kind: "chosen"; path: string; message: { tone: "info"; text: string } | null }
  | { kind: "rejected"; message: { tone: "warn"; text: string } };

export function decideDrop(m: Manifest, paths: string[]): DropOutcome {
  const chosen = paths.find((p) => isAccepted(m, p));
  if (chosen === undefined) return { kind: "rejected", message: { tone: "warn", text: rejectionMessage(m, paths) } };
  return {
    kind: "chosen",
    path: chosen,
    message: paths.length > 1 ? { tone: "info", text: multiDropNote(paths.length, chosen) } : null,
  };
}
