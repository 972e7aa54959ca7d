import { describe, expect, it } from "vitest";
import { manifest, type Manifest } from "../../src/manifest";
import {
  altText,
  checksumLine,
  classifyFailure,
  collectGallery,
  explainRun,
  originalShown,
  readCommandFailure,
  readExitFailure,
  readPublisherReport,
  type PreviewModel,
} from "../../src/report";

// One report entry as the engine writes it (keys in the engine's order).
function entry(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    source_path: "/home/ann/Flyer.pub",
    status: "recovered",
    format: "Microsoft Publisher 2002–2019",
    pub_version: null,
    pages_recovered: 2,
    text_frames_recovered: 5,
    images_recovered: 3,
    export_paths: [],
    integrity_notes: [],
    limitations: [],
    source_modified: false,
    source_sha256_before: "aa",
    source_sha256_after: "aa",
    error: null,
    ...over,
  };
}

function reportJson(files: unknown[]): string {
  return JSON.stringify(
    { tool: "Korvane", version: "1.0.9", input: "/in", export_dir: "/out", generated_unix_seconds: 1, files },
    null,
    2,
  );
}

const DIGEST_A = "0123456789abcdef".repeat(4);
const DIGEST_B = "fedcba9876543210".repeat(4);
const VERIFIED = { algorithm: "SHA-256", before: DIGEST_A, after: DIGEST_A, verified: true };

function result(files: unknown[] | string, integrity: unknown = VERIFIED, extra: Record<string, unknown> = {}) {
  return {
    exitCode: 0,
    reportJson: typeof files === "string" ? files : reportJson(files),
    stderr: "",
    stdout: "",
    exportDir: "",
    integrity,
    ...extra,
  };
}

const NOT_DETERMINED_ITEM =
  "Number of pages: not determined — this file format records internal page structures (a master/background page and unused template pages) without marking which are the pages you see, so we don't report a page total rather than show you a number we can't stand behind";

describe("readPublisherReport: tallies, list and headline", () => {
  const cases: {
    name: string;
    files: Record<string, unknown>[];
    tallies: [string, number | string, string][];
    items: string[];
    headline: string;
  }[] = [
    {
      name: "plural counts",
      files: [entry()],
      tallies: [["pages", 2, "ok"], ["text stories", 5, "ok"], ["images", 3, "ok"]],
      items: [
        "Recognised as: Microsoft Publisher 2002–2019",
        "2 pages recovered",
        "5 text stories recovered",
        "3 embedded images recovered",
      ],
      headline: "Read “Flyer.pub”: 2 pages, 5 text stories, 3 images.",
    },
    {
      name: "singular counts",
      files: [entry({ pages_recovered: 1, text_frames_recovered: 1, images_recovered: 1 })],
      tallies: [["page", 1, "ok"], ["text story", 1, "ok"], ["image", 1, "ok"]],
      items: [
        "Recognised as: Microsoft Publisher 2002–2019",
        "1 page recovered",
        "1 text story recovered",
        "1 embedded image recovered",
      ],
      headline: "Read “Flyer.pub”: 1 page, 1 text story, 1 image.",
    },
    {
      name: "pages not determined, no picture, no format",
      files: [entry({ pages_recovered: null, images_recovered: 0, format: null, text_frames_recovered: 0 })],
      tallies: [["pages", "not determined", "neutral"], ["text stories", 0, "ok"], ["images", 0, "neutral"]],
      items: [NOT_DETERMINED_ITEM, "0 text stories recovered", "No embedded photos/images were found in this file"],
      headline: "Read “Flyer.pub”: 0 text stories, 0 images.",
    },
    {
      name: "zero pages is a number, not undetermined",
      files: [entry({ pages_recovered: 0, format: "" })],
      tallies: [["pages", 0, "ok"], ["text stories", 5, "ok"], ["images", 3, "ok"]],
      items: ["0 pages recovered", "5 text stories recovered", "3 embedded images recovered"],
      headline: "Read “Flyer.pub”: 0 pages, 5 text stories, 3 images.",
    },
    {
      name: "two recovered entries, one with 3 pages and one undetermined",
      files: [
        entry({ source_path: "/d/a.pub", pages_recovered: 3, text_frames_recovered: 1, images_recovered: 0 }),
        entry({ source_path: "/d/b.pub", pages_recovered: null, text_frames_recovered: 1, images_recovered: 1, format: "Microsoft Publisher 2000" }),
      ],
      tallies: [["pages", 3, "ok"], ["text stories", 2, "ok"], ["image", 1, "ok"]],
      items: [
        "Recognised as: Microsoft Publisher 2002–2019",
        "3 pages recovered",
        "2 text stories recovered",
        "1 embedded image recovered",
      ],
      headline: "Read 2 files: 3 pages, 2 text stories, 1 image.",
    },
    {
      name: "failed entries are counted in the headline only",
      files: [
        entry({ status: "failed", source_path: "/d/0.pub", pages_recovered: 9, error: "x" }),
        entry({ source_path: "C:\\Users\\ann\\Card.pub", pages_recovered: 1 }),
        entry({ status: "unsupported", source_path: "/d/2.pub", text_frames_recovered: 7 }),
      ],
      tallies: [["page", 1, "ok"], ["text stories", 5, "ok"], ["images", 3, "ok"]],
      items: [
        "Recognised as: Microsoft Publisher 2002–2019",
        "1 page recovered",
        "5 text stories recovered",
        "3 embedded images recovered",
      ],
      headline: "Read “Card.pub”: 1 page, 5 text stories, 3 images. 2 file(s) could not be read — details below.",
    },
    {
      name: "counts that are not finite numbers are not used",
      files: [
        entry({ pages_recovered: "4", text_frames_recovered: "7", images_recovered: null }),
        entry({ pages_recovered: 1e400, text_frames_recovered: 2, images_recovered: true }),
        entry({ pages_recovered: -0.5 * 2, text_frames_recovered: undefined, images_recovered: 1 }),
      ],
      tallies: [["pages", -1, "ok"], ["text stories", 2, "ok"], ["image", 1, "ok"]],
      items: [
        "Recognised as: Microsoft Publisher 2002–2019",
        "-1 pages recovered",
        "2 text stories recovered",
        "1 embedded image recovered",
      ],
      headline: "Read 3 files: -1 pages, 2 text stories, 1 image.",
    },
    {
      name: "missing counts and lists",
      files: [{ source_path: "/x/Only.pub", status: "recovered" }],
      tallies: [["pages", "not determined", "neutral"], ["text stories", 0, "ok"], ["images", 0, "neutral"]],
      items: [NOT_DETERMINED_ITEM, "0 text stories recovered", "No embedded photos/images were found in this file"],
      headline: "Read “Only.pub”: 0 text stories, 0 images.",
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const m = readPublisherReport(JSON.parse(reportJson(c.files)), result(c.files), true);
      expect(m.ok).toBe(true);
      expect(m.friendlyError).toBeUndefined();
      expect(m.tallies.map((t) => [t.label, t.value, t.tone])).toEqual(c.tallies);
      expect(m.sections[0]).toEqual({ title: "What's inside", kind: "stats", items: c.items });
      expect(m.headline).toBe(c.headline);
    });
  }
});

describe("readPublisherReport: lists of the recovered entries", () => {
  it("gathers paths, notes and limitations in report order, each note once, and finds the text file", () => {
    const files = [
      entry({
        export_paths: ["/o/a/a.pdf", "/o/a/a.docx", "/o/a/a.rtf", "/o/a/a.TXT", "/o/a/a-image-1.png"],
        integrity_notes: ["n1", "n2"],
        limitations: ["l1"],
      }),
      entry({ status: "failed", export_paths: ["/o/f/never.txt"], integrity_notes: ["nf"], limitations: ["lf"] }),
      entry({ export_paths: ["C:\\o\\b\\b.txt", "/o/b/b-image-1.wmf"], integrity_notes: ["n3", "n1"], limitations: ["l2", "l1"] }),
    ];
    const m = readPublisherReport(JSON.parse(reportJson(files)), result(files), true);
    expect(m.artefactPaths).toEqual([
      "/o/a/a.pdf", "/o/a/a.docx", "/o/a/a.rtf", "/o/a/a.TXT", "/o/a/a-image-1.png", "C:\\o\\b\\b.txt", "/o/b/b-image-1.wmf",
    ]);
    expect(m.snippetPath).toBe("/o/a/a.TXT");
    expect(m.integrity).toEqual(["n1", "n2", "n3"]);
    expect(m.limitations).toEqual(["l1", "l2"]);
  });

  it("a preview that wrote only pictures has no snippet path", () => {
    const files = [entry({ export_paths: ["/s/exports/x-image-1.jpg"] })];
    expect(readPublisherReport(JSON.parse(reportJson(files)), result(files), true).snippetPath).toBeNull();
  });

  it("a folder of 600 files with the same notes shows each note and limitation once, in first-seen order", () => {
    const notes = ["Original source file was opened read-only and not rewritten.", "Parsed natively."];
    const files = Array.from({ length: 600 }, (_, i) =>
      entry({
        source_path: `/d/f${i}.pub`,
        integrity_notes: i === 7 ? [...notes, "Only file 7 has this note."] : notes,
        limitations: i % 2 ? ["Tables are not rebuilt.", "WordArt is not drawn."] : ["WordArt is not drawn."],
      }),
    );
    const m = explainRun(manifest, result(files, { algorithm: "SHA-256", before: "", after: "", verified: false, skipped: "s" }));
    expect(m.integrity).toEqual([...notes, "Only file 7 has this note."]);
    expect(m.limitations).toEqual([
      "WordArt is not drawn.",
      "Tables are not rebuilt.",
      "Publisher 97/98 files use an earlier format this build doesn't read yet.",
    ]);
  });
});

describe("the export list: documents first, then the preview's pictures", () => {
  const cases: { name: string; files: Record<string, unknown>[]; writesText: boolean; names: string[] }[] = [
    {
      name: "one file: PDF, RTF, DOCX and text named after it, then its pictures in the preview's order",
      files: [entry({ source_path: "/home/ann/Flyer 2004.pub", export_paths: ["/s/exports/Flyer 2004-img01.png", "/s/exports/Flyer 2004-img02.wmf"] })],
      writesText: true,
      names: ["Flyer 2004.pdf", "Flyer 2004.rtf", "Flyer 2004.docx", "Flyer 2004.txt", "Flyer 2004-img01.png", "Flyer 2004-img02.wmf"],
    },
    {
      name: "no text asked for: no .txt; no pictures: documents only",
      files: [entry({ source_path: "C:\\Users\\ann\\card.v2.PUB", export_paths: [] })],
      writesText: false,
      names: ["card.v2.pdf", "card.v2.rtf", "card.v2.docx"],
    },
    {
      name: "a folder: each recovered file in report order, failed files write nothing",
      files: [
        entry({ source_path: "/d/a.pub", export_paths: ["/s/exports/a-img01.jpg"] }),
        entry({ source_path: "/d/b.pub", status: "failed", error: "x", export_paths: [] }),
        entry({ source_path: "/d/c.pub", export_paths: [] }),
      ],
      writesText: true,
      names: ["a.pdf", "a.rtf", "a.docx", "a.txt", "a-img01.jpg", "c.pdf", "c.rtf", "c.docx", "c.txt"],
    },
    {
      name: "two files with one stem: the second gets the writer's numbered names",
      files: [entry({ source_path: "/d/x.pub" }), entry({ source_path: "/d/x.PUB" })],
      writesText: false,
      names: ["x.pdf", "x.rtf", "x.docx", "x (2).pdf", "x (2).rtf", "x (2).docx"],
    },
    {
      name: "a name that was not UTF-8 (replacement characters in the report): the engine's stem is \"recovered\"",
      files: [entry({ source_path: "/media/old/Caf\uFFFD menu.pub", export_paths: ["/s/exports/recovered-img01.png"] })],
      writesText: true,
      names: ["recovered.pdf", "recovered.rtf", "recovered.docx", "recovered.txt", "recovered-img01.png"],
    },
    {
      name: "a text fixture: PDF, RTF and text, no Word document",
      files: [entry({ source_path: "/d/notes.pub", format: "synthetic Korvane fixture (declared format v12)" }), entry({ source_path: "/d/b.pub" })],
      writesText: true,
      names: ["notes.pdf", "notes.rtf", "notes.txt", "b.pdf", "b.rtf", "b.docx", "b.txt"],
    },
    {
      name: "a report that already lists the documents does not list them twice",
      files: [entry({ source_path: "/d/y.pub", export_paths: ["/o/y.pdf", "/o/y.rtf", "/o/y.docx", "/o/y.txt", "/o/y-img01.png"] })],
      writesText: true,
      names: ["y.pdf", "y.rtf", "y.docx", "y.txt", "y-img01.png"],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(readPublisherReport({ files: c.files }, {}, c.writesText).exportPreview).toEqual(c.names);
    });
  }

  it("the shipped manifest's export asks for text, so explainRun lists the .txt", () => {
    const m = explainRun(manifest, result([entry({ source_path: "/h/Flyer.pub", export_paths: ["/s/exports/Flyer-img01.png"] })]));
    expect(m.exportPreview).toEqual(["Flyer.pdf", "Flyer.rtf", "Flyer.docx", "Flyer.txt", "Flyer-img01.png"]);
    const noText = { ...manifest, argsTemplates: { preview: [], export: ["--korvane-run", "--input", "{input}"] } };
    expect(explainRun(noText, result([entry({ source_path: "/h/Flyer.pub" })])).exportPreview).toEqual([
      "Flyer.pdf", "Flyer.rtf", "Flyer.docx",
    ]);
  });
});

describe("failed and refused files of a folder are listed under the counts", () => {
  it("names each one with its plain reason, in report order", () => {
    const files = [
      entry({ source_path: "/d/old.pub", status: "unsupported", error: "Publisher 97 document detected (no Quill text store); Publisher 97/98 use an earlier, out-of-scope format" }),
      entry({ source_path: "/d/good.pub" }),
      entry({ source_path: "C:\\d\\cut.pub", status: "failed", error: "unreadable OLE2/CFB container: file is shorter than a full OLE2/CFB header" }),
      entry({ source_path: "/d/odd.pub", status: "failed", error: null }),
    ];
    const m = readPublisherReport({ files }, {}, true);
    expect(m.headline).toBe("Read “good.pub”: 2 pages, 5 text stories, 3 images. 3 file(s) could not be read — details below.");
    expect(m.sections.map((s) => s.title)).toEqual(["What's inside", "Files that could not be read"]);
    expect(m.sections[1]).toEqual({
      title: "Files that could not be read",
      kind: "stats",
      items: [
        "“old.pub” — This file was saved by Publisher 97/98, an early version this build doesn't read yet.",
        "“cut.pub” — This file doesn't look like a Publisher document inside — it may have been renamed, truncated, or saved by a much older version.",
        "“odd.pub” — The file didn't read the way a Publisher file normally does, so rather than guess, the scan stopped.",
      ],
    });
  });

  it("nothing failed: no such section", () => {
    expect(readPublisherReport({ files: [entry()] }, {}, true).sections.map((s) => s.title)).toEqual(["What's inside"]);
  });
});

describe("report shapes that are not the engine's make the reading fail", () => {
  const cases: { name: string; report: unknown }[] = [
    { name: "files is an object", report: { files: { a: 1 } } },
    { name: "files is a string", report: { files: "abc" } },
    { name: "an entry is null", report: { files: [null] } },
    { name: "export_paths is a string", report: { files: [entry({ export_paths: "/o/a.pdf" })] } },
    { name: "a note is a number", report: { files: [entry({ integrity_notes: [1] })] } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(() => explainRun(manifest, result(JSON.stringify(c.report)))).toThrow();
    });
  }
  it("a result that is not a record", () => {
    expect(() => explainRun(manifest, null)).toThrow();
    expect(() => explainRun(manifest, "text")).toThrow();
  });
});

describe("classifyFailure with the engine's own messages", () => {
  const NOT_PUB =
    "This file doesn't look like a Publisher document inside — it may have been renamed, truncated, or saved by a much older version.";
  const OLD = "This file was saved by Publisher 97/98, an early version this build doesn't read yet.";
  const OTHER = "The file didn't read the way a Publisher file normally does, so rather than guess, the scan stopped.";
  const MEMORY = "There wasn't enough memory to read this file, so the scan stopped. Close other programs and try again.";
  const cases: [string, string][] = [
    ["file is too short to be a supported Publisher document or fixture", NOT_PUB],
    ["FILE IS TOO SHORT", NOT_PUB],
    ["/home/ann/notes.txt is not a supported thing", NOT_PUB],
    ["Publisher 97 document detected (no Quill text store); Publisher 97/98 use an earlier, out-of-scope format", OLD],
    ["error: Publisher 97 document detected (no Quill text store); Publisher 97/98 use an earlier, out-of-scope format", OLD],
    // Digits alone never make a file old: a damaged header or a path that
    // holds them is a damaged file, not a Publisher 97/98 one.
    ["unreadable OLE2/CFB container: unsupported CFB sector shift 97 (expected 9 or 12)", OTHER],
    ["unreadable OLE2/CFB container: unsupported CFB mini sector shift 98 (expected 6)", OTHER],
    ["unreadable OLE2/CFB container: /archive/1998/flyer.pub", OTHER],
    ["Publisher 97", OTHER],
    // "too short" wins over the digits.
    ["unreadable OLE2/CFB container: directory sector chain too short (sector 97)", NOT_PUB],
    // A renamed or cut-off file, in the engine's words (the engine's own
    // output is checked in engine-texts.test.ts).
    ["OLE2 container has no Contents stream; this does not look like a Microsoft Publisher document", NOT_PUB],
    ["Contents stream does not carry the Publisher signature; this OLE2 file is probably another Office format", NOT_PUB],
    ["unreadable OLE2/CFB container: file is shorter than a full OLE2/CFB header", NOT_PUB],
    ["unreadable OLE2/CFB container: CFB directory has no root entry", NOT_PUB],
    ["unrecognized container: neither an OLE2/CFB .pub nor a Korvane fixture", NOT_PUB],
    ["unrecognized Publisher version marker 0x13; only Publisher 2000–2019 are in scope", OTHER],
    ["file exceeds the 512 MiB input cap", OTHER],
    // Memory that ran out says nothing about the file, also when its text
    // holds a piece of another refusal.
    ["there was not enough memory to recover this file", MEMORY],
    [
      "error: there was not enough memory to build the recovery report, so it was not written; 3 export file(s) were written into /tmp/too short before that",
      MEMORY,
    ],
    ["/home/ann/a.doc is not a .pub file", OTHER],
    ["", OTHER],
  ];
  for (const [text, why] of cases) {
    it(JSON.stringify(text), () => expect(classifyFailure(text)).toBe(why));
  }
});

describe("explainRun: runs that recovered nothing", () => {
  const TITLE = "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.";
  const REASSURE = "Your original file is exactly as it was — nothing has been changed.";
  const READ_ONLY =
    "Your original was only opened for reading, but its checksum could not be confirmed the same before and after the scan — the report says what happened to it.";
  const NOT_READ = "Your original was not touched — this run never read it.";
  const NO_FILE = "Nothing of yours was touched — this run found no file to read.";
  const cases: { name: string; res: Record<string, unknown>; why: string; reassurance?: string }[] = [
    {
      name: "first entry's refusal decides",
      res: result([
        entry({ status: "unsupported", error: "Publisher 97 document detected (no Quill text store); Publisher 97/98 use an earlier, out-of-scope format" }),
        entry({ status: "failed", error: "file is too short to be a supported Publisher document or fixture" }),
      ]),
      why: "This file was saved by Publisher 97/98, an early version this build doesn't read yet.",
    },
    {
      name: "an entry with a null error",
      res: result([entry({ status: "failed", error: null })]),
      why: "The file didn't read the way a Publisher file normally does, so rather than guess, the scan stopped.",
    },
    // A report that lists no file shows nothing of one: it is not called
    // unchanged (every entry of an empty list agrees).
    {
      name: "no entries: stderr and stdout are read together",
      res: result([], VERIFIED, { stderr: "error: too", stdout: " short" }),
      why: "This file doesn't look like a Publisher document inside — it may have been renamed, truncated, or saved by a much older version.",
      reassurance: NO_FILE,
    },
    {
      name: "report that is not JSON: the verdict is read, and its digits alone decide nothing",
      res: result("{not json", VERIFIED, { stderr: "error: Publisher 98" }),
      why: "The file didn't read the way a Publisher file normally does, so rather than guess, the scan stopped.",
      reassurance: READ_ONLY,
    },
    {
      name: "report of white space only",
      res: result(" \n\t ", VERIFIED, { stderr: "" }),
      why: "The file didn't read the way a Publisher file normally does, so rather than guess, the scan stopped.",
      reassurance: READ_ONLY,
    },
    // A file that could not be opened was never read, let alone changed.
    {
      name: "a file that could not be read at all",
      res: result([
        entry({
          status: "failed",
          error: "/home/ann/Flyer.pub: Permission denied (os error 13)",
          source_sha256_before: null,
          source_sha256_after: null,
        }),
      ]),
      why: "The file didn't read the way a Publisher file normally does, so rather than guess, the scan stopped.",
      reassurance: NOT_READ,
    },
    // The reassurance follows the report's checksums, as the engine's verdict does.
    {
      name: "a file whose checksums differ",
      res: result([entry({ status: "failed", error: "file is too short", source_sha256_after: "bb", source_modified: true })]),
      why: "This file doesn't look like a Publisher document inside — it may have been renamed, truncated, or saved by a much older version.",
      reassurance: READ_ONLY,
    },
    {
      name: "a file that could not be read again",
      res: result([
        entry({ status: "failed", error: "file is too short" }),
        entry({ status: "failed", error: "file is too short", source_sha256_after: null }),
      ]),
      why: "This file doesn't look like a Publisher document inside — it may have been renamed, truncated, or saved by a much older version.",
      reassurance: READ_ONLY,
    },
    {
      name: "memory that ran out",
      res: result([entry({ status: "failed", error: "there was not enough memory to recover this file" })]),
      why: "There wasn't enough memory to read this file, so the scan stopped. Close other programs and try again.",
    },
    // As the engine's verdict does, memory is named whenever it ran out for
    // a file, and that file is not called unreadable.
    {
      name: "memory that ran out for a later file, after an unreadable one",
      res: result([
        entry({ status: "failed", error: "file is too short to be a supported Publisher document or fixture" }),
        entry({ status: "failed", error: "there was not enough memory to recover this file", export_paths: ["/out/b.pdf"] }),
      ]),
      why: "There wasn't enough memory to read this file, so the scan stopped. Close other programs and try again.",
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const m = explainRun(manifest, c.res);
      expect(m.ok).toBe(false);
      expect(m.friendlyError).toEqual({ title: TITLE, why: c.why, reassurance: c.reassurance ?? REASSURE });
      expect(m.headline).toBe("");
      expect(m.tallies).toEqual([]);
      expect(m.sections).toEqual([]);
    });
  }
});

// The rule the done card and the generic error card follow: the friendly
// card's, both checksums of every entry present and equal, in a report that
// lists at least one file.
describe("originalShown", () => {
  const cases: [string, unknown, string][] = [
    ["both checksums equal", result([entry()]), "unchanged"],
    ["every entry's checksums equal", result([entry(), entry({ status: "failed", error: "x" })]), "unchanged"],
    ["checksums that differ", result([entry({ source_sha256_after: "bb" })]), "unconfirmed"],
    ["a checksum missing after", result([entry(), entry({ source_sha256_after: null })]), "unconfirmed"],
    ["a checksum missing before", result([entry({ source_sha256_before: null, source_sha256_after: null })]), "unread"],
    [
      "one file read, one not",
      result([entry(), entry({ status: "failed", source_sha256_before: null, source_sha256_after: null })]),
      "unconfirmed",
    ],
    // Every entry of an empty list agrees; that shows nothing of a file.
    ["no entries", result([]), "noFile"],
    ["a report without its list", result('{"tool": "Korvane"}'), "noFile"],
    ["a report that is not JSON", result("{not json"), "unconfirmed"],
    ["no report", result(""), "unconfirmed"],
    ["a report of the wrong shape", result('{"files": {"not": "a list"}}'), "unconfirmed"],
    ["no result", null, "unconfirmed"],
  ];
  for (const [name, res, shown] of cases) {
    it(name, () => expect(originalShown(res)).toBe(shown));
  }
});

// Whether a failed run's cause is the program's, and what it shows of the
// original, by the run's own line.
describe("readCommandFailure and readExitFailure", () => {
  const commands: [string, string, boolean][] = [
    ["The chosen item no longer exists: /home/ann/Flyer.pub", "unread", true],
    ["Could not create the export folder: Permission denied (os error 13)", "unread", true],
    ["Could not prepare the working folder: No such file or directory (os error 2)", "unread", false],
    ["internal: unknown run phase \"Preview\"", "unread", false],
    [
      "Something went wrong at our end — the app could not read its own working file, so it cannot show you what is in your document. Your original has not been touched. Please tell us at x. (technical detail: y)",
      "unconfirmed",
      false,
    ],
    ["The window is closing.", "unconfirmed", false],
  ];
  for (const [text, original, outside] of commands) {
    it(text, () => expect(readCommandFailure(text)).toEqual({ original, outside }));
  }
  const exits: [string, unknown, string, boolean][] = [
    ["no file to work on", result([], VERIFIED, { exitCode: 3 }), "noFile", true],
    ["exports that could not be written", result([entry({ status: "failed" })], VERIFIED, { exitCode: 3 }), "unchanged", true],
    ["a run-level error", result([entry()], VERIFIED, { exitCode: 1 }), "unchanged", true],
    ["the engine defeated after its report", result([entry()], VERIFIED, { exitCode: 101 }), "unchanged", false],
    ["no status", result([entry()], VERIFIED, { exitCode: undefined }), "unchanged", false],
  ];
  for (const [name, res, original, outside] of exits) {
    it(name, () => expect(readExitFailure(res)).toEqual({ original, outside }));
  }
});

describe("checksumLine", () => {
  const cases: { name: string; integrity: unknown; line: string | null }[] = [
    {
      name: "verified",
      integrity: VERIFIED,
      line: "Your original is untouched — checksum verified (SHA-256 0123456789ab… identical before and after the scan).",
    },
    {
      name: "changed",
      integrity: { algorithm: "SHA-256", before: DIGEST_A, after: DIGEST_B, verified: false },
      line: "Heads-up: the file's checksum changed during the scan (before 0123456789ab…, after fedcba987654…). Please tell us — this should never happen.",
    },
    {
      name: "second digest failed: no claim of a change",
      integrity: { algorithm: "SHA-256", before: DIGEST_A, after: "", verified: false },
      line: "Heads-up: your file couldn't be read a second time after the scan, so its checksum could not be compared (before 0123456789ab…).",
    },
    {
      name: "skipped",
      integrity: { algorithm: "SHA-256", before: "", after: "", verified: false, skipped: "Input is a folder — per-file checks are done by the tool itself." },
      line: null,
    },
    { name: "null record", integrity: null, line: null },
  ];
  for (const c of cases) {
    it(c.name, () => expect(checksumLine(result([], c.integrity))).toBe(c.line));
  }
  it("no integrity key at all", () => expect(checksumLine({ exitCode: 0 })).toBeNull());
});

describe("explainRun: integrity and limitations", () => {
  it("puts the checksum line first and adds manifest limitations once", () => {
    const files = [
      entry({
        integrity_notes: ["Original source file was opened read-only and not rewritten."],
        limitations: ["Publisher 97/98 files use an earlier format this build doesn't read yet.", "L"],
      }),
    ];
    const m = explainRun(manifest, result(files));
    expect(m.integrity).toEqual([
      "Your original is untouched — checksum verified (SHA-256 0123456789ab… identical before and after the scan).",
      "Original source file was opened read-only and not rewritten.",
    ]);
    expect(m.limitations).toEqual(["Publisher 97/98 files use an earlier format this build doesn't read yet.", "L"]);
  });

  it("a skipped check leaves only the notes; the manifest's limitation comes after the report's", () => {
    const files = [entry({ integrity_notes: ["note"], limitations: ["L"] })];
    const m = explainRun(manifest, result(files, { algorithm: "SHA-256", before: "", after: "", verified: false, skipped: "s" }));
    expect(m.integrity).toEqual(["note"]);
    expect(m.limitations).toEqual(["L", "Publisher 97/98 files use an earlier format this build doesn't read yet."]);
  });

  it("a manifest without limitations adds none", () => {
    const m = explainRun({}, result([entry({ limitations: ["L"] })]));
    expect(m.limitations).toEqual(["L"]);
  });
});

function modelWith(paths: string[]): PreviewModel {
  return readPublisherReport({ files: [entry({ export_paths: paths })] }, {}, true);
}

describe("collectGallery", () => {
  it("asks for the first eight of twelve pictures and words the alt texts", async () => {
    const paths = Array.from({ length: 12 }, (_, i) => `/s/exports/f-image-${i + 1}.${["png", "JPG", "tiff", "bmp"][i % 4]}`);
    const calls: [string, Record<string, unknown>][] = [];
    const proof = await collectGallery(manifest, modelWith(["/s/exports/f.wmf", ...paths, "/s/exports/f.emf"]), async (c, a) => {
      calls.push([c, a]);
      return (a.paths as string[]).map((p) => ({ sourcePath: p, name: p.split("/").pop(), dataUrl: "data:image/jpeg;base64,", width: 1, height: 1 }));
    });
    expect(calls).toEqual([["make_thumbnails", { paths: paths.slice(0, 8), maxEdge: 240 }]]);
    expect(proof.totalFound).toBe(12);
    expect(proof.thumbs).toHaveLength(8);
    expect(proof.elapsedMs).toBeGreaterThanOrEqual(0);
    const template = "Picture {i} of {total} recovered from your file";
    expect(proof.thumbs.map((_, i) => altText(template, i + 1, proof.totalFound, ""))).toEqual(
      Array.from({ length: 8 }, (_, i) => `Picture ${i + 1} of 12 recovered from your file`),
    );
  });

  it("no candidate: no command", async () => {
    let called = false;
    const proof = await collectGallery(manifest, modelWith(["/o/a.pdf", "/o/a.wmf", "/o/.png"]), async () => {
      called = true;
      return [];
    });
    expect(called).toBe(false);
    expect(proof).toEqual({ thumbs: [], totalFound: 0, elapsedMs: 0 });
  });

  it("a failed or malformed thumbnail answer leaves the gallery empty", async () => {
    const model = modelWith(["/o/a.png"]);
    expect((await collectGallery(manifest, model, () => Promise.reject("Could not resolve the app folder: x"))).thumbs).toEqual([]);
    expect((await collectGallery(manifest, model, async () => ({ not: "a list" }))).thumbs).toEqual([]);
    expect((await collectGallery(manifest, model, async () => [null, 3, { name: "ok" }])).thumbs).toEqual([{ name: "ok" }]);
  });

  const settings: { name: string; m: Manifest; asked: unknown[] }[] = [
    { name: "no visualProof: no gallery", m: {}, asked: [] },
    { name: "no sourceExtensions: no gallery", m: { visualProof: { maxShown: 3 } }, asked: [] },
    {
      name: "defaults: 8 shown, edge 240; a dotted capital entry matches",
      m: { visualProof: { sourceExtensions: [".PNG"] } },
      asked: [{ paths: ["/a/1.png", "/a/2.png"], maxEdge: 240 }],
    },
    {
      name: "maxShown 0 still asks for one",
      m: { visualProof: { sourceExtensions: ["png"], maxShown: 0, thumbMaxEdge: 64 } },
      asked: [{ paths: ["/a/1.png"], maxEdge: 64 }],
    },
  ];
  for (const c of settings) {
    it(c.name, async () => {
      const asked: unknown[] = [];
      await collectGallery(c.m, modelWith(["/a/1.png", "/a/2.png"]), async (_, a) => {
        asked.push(a);
        return [];
      });
      expect(asked).toEqual(c.asked);
    });
  }
});

describe("altText", () => {
  it.each([
    ["Picture {i} of {total} recovered from your file", 3, 12, "x.png", "Picture 3 of 12 recovered from your file"],
    ["Recovered picture {i} of {total} from your file", 1, 1, "x.png", "Recovered picture 1 of 1 from your file"],
    ["{name} ({i}/{total}, again {i})", 2, 5, "a {i}.png", "a {i}.png (2/5, again 2)"],
  ])("%s", (template, i, total, name, expected) => {
    expect(altText(template, i, total, name)).toBe(expected);
  });
});
