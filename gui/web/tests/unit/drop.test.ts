import { describe, expect, it } from "vitest";
import { decideDrop, extensionList, isAccepted } from "../../src/drop";
import { manifest, type Manifest } from "../../src/manifest";
import { displayPath, extensionOf, lastComponent } from "../../src/paths";

const TAIL = "Korvane reads .pub files — drop one of those and it'll open straight away.";

describe("what a drop chooses and says", () => {
  const cases: { name: string; paths: string[]; chosen: string | null; tone: string | null; text: string | null }[] = [
    {
      name: "nothing dropped",
      paths: [],
      chosen: null,
      tone: "warn",
      text: "Nothing came through with that drop. Korvane reads .pub files — try dragging one over again.",
    },
    { name: "one .pub", paths: ["/home/ann/Flyer.pub"], chosen: "/home/ann/Flyer.pub", tone: null, text: null },
    { name: "upper-case extension", paths: ["C:\\Docs\\OLD.PUB"], chosen: "C:\\Docs\\OLD.PUB", tone: null, text: null },
    { name: "a folder named like a .pub", paths: ["/home/ann/archive.pub"], chosen: "/home/ann/archive.pub", tone: null, text: null },
    {
      name: "a .docx and a .pub",
      paths: ["/home/ann/letter.docx", "/home/ann/Flyer.pub"],
      chosen: "/home/ann/Flyer.pub",
      tone: "info",
      text: "You dropped 2 files — this one is the .pub one, so that's the one being used: “Flyer.pub”.",
    },
    {
      name: "the first accepted of several wins",
      paths: ["/a/1.pub", "/a/2.pub", "/a/3.txt"],
      chosen: "/a/1.pub",
      tone: "info",
      text: "You dropped 3 files — this one is the .pub one, so that's the one being used: “1.pub”.",
    },
    { name: "a .docx", paths: ["/home/ann/letter.docx"], chosen: null, tone: "warn", text: `“letter.docx” is a .docx file. ${TAIL}` },
    {
      name: "a folder without an extension",
      paths: ["/home/ann/Documents"],
      chosen: null,
      tone: "warn",
      text: `“Documents” doesn't have a file type this tool recognises. ${TAIL}`,
    },
    { name: "a dot file", paths: ["/home/ann/.pub"], chosen: null, tone: "warn", text: `“.pub” doesn't have a file type this tool recognises. ${TAIL}` },
    { name: "a trailing dot", paths: ["/x/name."], chosen: null, tone: "warn", text: `“name.” doesn't have a file type this tool recognises. ${TAIL}` },
    {
      name: "a dot in a folder name only",
      paths: ["/home/ann.b/notes"],
      chosen: null,
      tone: "warn",
      text: `“notes” doesn't have a file type this tool recognises. ${TAIL}`,
    },
    // A name that is not UTF-8 comes as its file URI: it is chosen in that
    // form, and the words shown decode it with a replacement character.
    {
      name: "a Latin-1 name among others",
      paths: ["/home/ann/letter.docx", "file:///media/old/Caf%E9%20menu.pub"],
      chosen: "file:///media/old/Caf%E9%20menu.pub",
      tone: "info",
      text: "You dropped 2 files — this one is the .pub one, so that's the one being used: “Caf\uFFFD menu.pub”.",
    },
    {
      name: "a Latin-1 name of another type",
      paths: ["file:///media/old/R%E9sum%E9.doc"],
      chosen: null,
      tone: "warn",
      text: `“R\uFFFDsum\uFFFD.doc” is a .doc file. ${TAIL}`,
    },
    {
      name: "several, none accepted",
      paths: ["/a/x.doc", "/a/y", "/a/z.pdf"],
      chosen: null,
      tone: "warn",
      text: `None of those 3 files are .pub files. ${TAIL}`,
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const d = decideDrop(manifest, c.paths);
      if (c.chosen === null) {
        expect(d).toEqual({ kind: "rejected", message: { tone: c.tone, text: c.text } });
      } else {
        expect(d).toEqual({ kind: "chosen", path: c.chosen, message: c.tone === null ? null : { tone: c.tone, text: c.text } });
      }
    });
  }
});

describe("accepted extensions from a different manifest", () => {
  it("an entry .PUB accepts flyer.pub and is shown as written", () => {
    const m: Manifest = { productName: "Korvane", acceptedExtensions: [".PUB"] };
    expect(isAccepted(m, "/a/flyer.pub")).toBe(true);
    expect(decideDrop(m, ["/a/x.doc"])).toEqual({
      kind: "rejected",
      message: { tone: "warn", text: "“x.doc” is a .doc file. Korvane reads .PUB files — drop one of those and it'll open straight away." },
    });
  });

  it.each([
    [["pub"], ".pub"],
    [["pub", ".PUB"], ".pub or .PUB"],
    [["a", "b", "c"], ".a, .b or .c"],
  ])("%j is listed as %s", (exts, text) => {
    expect(extensionList({ acceptedExtensions: exts })).toBe(text);
  });

  it("without acceptedExtensions every item is accepted", () => {
    const m: Manifest = { productName: "P" };
    expect(decideDrop(m, ["/a/Documents", "/a/b.pub"])).toEqual({
      kind: "chosen",
      path: "/a/Documents",
      message: { tone: "info", text: "You dropped 2 files — this one is the usable one, so that's the one being used: “Documents”." },
    });
  });
});

describe("path pieces", () => {
  it.each([
    ["/a/b/c.PNG", "c.PNG", "png"],
    ["C:\\a\\b.tar.GZ", "b.tar.GZ", "gz"],
    ["mixed/dir\\file.txt", "file.txt", "txt"],
    ["/a/.hidden", ".hidden", null],
    ["/a/.hidden.pub", ".hidden.pub", "pub"],
    ["/a/noext", "noext", null],
    ["/a/dir/", "", null],
  ])("%s", (path, last, ext) => {
    expect(lastComponent(path)).toBe(last);
    expect(extensionOf(path)).toBe(ext);
  });
});

describe("displayPath: what the page shows of a path", () => {
  it.each([
    ["/home/ann/Café menu.pub", "/home/ann/Café menu.pub"],
    ["file:///media/old/Caf%E9%20menu.pub", "/media/old/Caf\uFFFD menu.pub"],
    // Bytes that are UTF-8 decode as such; each invalid byte is one U+FFFD.
    ["file:///a/Caf%C3%A9%FF%FE.pub", "/a/Café\uFFFD\uFFFD.pub"],
    ["file://localhost/a/%41b", "/a/Ab"],
    // A "%" without two hex digits stays as it is.
    ["file:///a/100%25%2.pub", "/a/100%%2.pub"],
    ["C:\\Docs\\file:x", "C:\\Docs\\file:x"],
  ])("%s", (path, shown) => {
    expect(displayPath(path)).toBe(shown);
  });
});
