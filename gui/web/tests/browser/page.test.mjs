// The built page in a real browser with a stub shell: every phase, the exact
// texts and ids, dialogs, drops, and escaping of hostile names and reports.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { deferred, dragDrop, openPage, screenshot, startHarness, until } from "./harness.mjs";

let harness;
let jpegWide; // real JPEG data URLs made by the browser's own encoder
let jpegTall;

before(async () => {
  harness = await startHarness();
  const p = await harness.context.newPage();
  await p.goto(harness.base);
  [jpegWide, jpegTall] = await p.evaluate(() =>
    [[48, 32, "#c99941"], [32, 48, "#2f7a4d"]].map(([w, h, colour]) => {
      const c = document.createElement("canvas");
      c.width = w;
      c.height = h;
      const g = c.getContext("2d");
      g.fillStyle = colour;
      g.fillRect(0, 0, w, h);
      return c.toDataURL("image/jpeg", 0.72);
    }),
  );
  await p.close();
});

after(async () => {
  await harness?.close();
});

const DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const VERIFIED = { algorithm: "SHA-256", before: DIGEST, after: DIGEST, verified: true };
const MANIFEST_LIMIT = "Publisher 97/98 files use an earlier format this build doesn't read yet.";
const UNCHANGED = "Your original file is exactly as it was — nothing has been changed.";
const READ_ONLY_GENERIC =
  "Your original was only opened for reading, but its checksum could not be confirmed the same before and after the run.";
const NOT_READ = "Your original was not touched — this run never read it.";
const NO_FILE = "Nothing of yours was touched — this run found no file to read.";
const ON_OUR_SIDE = "Sorry — something went wrong on our side, and don't worry, I haven't touched your original.";
const OUTSIDE = "Sorry — there was a problem with the file or this computer, not with the program.";

function entry(over = {}) {
  return {
    source_path: "/home/ann/Flyer.pub",
    status: "recovered",
    format: "Microsoft Publisher 2002–2019",
    pub_version: null,
    pages_recovered: 2,
    text_frames_recovered: 4,
    images_recovered: 3,
    export_paths: [],
    integrity_notes: ["Microsoft Publisher 2002–2019 document parsed natively.", "Original source file was opened read-only and not rewritten."],
    limitations: ["Tables' cell/visual layout is not reconstructed."],
    source_modified: false,
    source_sha256_before: DIGEST,
    source_sha256_after: DIGEST,
    error: null,
    ...over,
  };
}

function runResult(files, integrity = VERIFIED, extra = {}) {
  const report = { tool: "Korvane", version: "1.0.9", input: "/in", export_dir: "/s/exports", generated_unix_seconds: 1, files };
  return { exitCode: 0, reportJson: JSON.stringify(report, null, 2), stderr: "", stdout: "", exportDir: "", integrity, ...extra };
}

const PREVIEW_PATHS = [
  "/s/exports/Flyer-image-1.png",
  "/s/exports/Flyer-image-2.wmf",
  "/s/exports/Flyer-image-3.jpg",
  "/s/exports/Flyer-image-4.tif",
  "/s/exports/Flyer.txt",
];

const text = (page, sel) => page.locator(sel).first().textContent();
const texts = (page, sel) => page.locator(sel).allTextContents();
const count = (page, sel) => page.locator(sel).count();
const waitPhase = (page, sel) => page.waitForSelector(sel);
const commands = (host) => host.calls.map((c) => c.command);

async function choose(page, host, path = "/home/ann/Flyer.pub") {
  host.dialogAnswers.push(path);
  await page.click("#dropzone");
  await page.waitForFunction((p) => document.querySelector("#dropzone .chosen-path")?.textContent === p, path);
}

// The ids that more than one element of the page carries.
function duplicateIds(page) {
  return page.evaluate(() => {
    const seen = new Map();
    for (const e of document.querySelectorAll("[id]")) seen.set(e.id, (seen.get(e.id) ?? 0) + 1);
    return [...seen].filter(([, n]) => n > 1).map(([id]) => id);
  });
}

async function noViolations(page, host) {
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(host.errors, []);
  assert.deepEqual(await duplicateIds(page), []);
}

// Where the focused control is and whether its ring shows.
function focusState(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    const r = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    return {
      id: e.id || e.tagName,
      inView: r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth,
      ring: `${style.outlineStyle} ${style.outlineWidth}`,
    };
  });
}

describe("idle and choosing", () => {
  it("shows the input card with its exact texts, ids and attributes", async () => {
    const { page, host } = await openPage(harness);
    assert.equal(await page.title(), "Korvane — preview");
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--tint").trim()), "#2e5f8a");
    assert.equal(await text(page, ".app-header .endorsement-line strong"), "by Almeric");
    assert.equal(await text(page, ".app-header h1"), "Korvane");
    assert.equal(await text(page, ".tagline"), "See what's inside your old Publisher file. Your original is never touched.");
    assert.deepEqual(await texts(page, ".safe-badge"), [
      "Read-only · originals never changed",
      "Local-only · your file never leaves this computer",
    ]);
    assert.deepEqual(await page.locator(".safe-badge").evaluateAll((els) => els.map((e) => e.title)), [
      "This app only reads your files. Originals are never changed.",
      "No uploads, no account, no cloud. Your files never leave this computer.",
    ]);
    assert.equal(await text(page, ".input-card .step"), "Step 1");
    assert.equal(await text(page, ".input-card h2"), "Choose your Publisher file");
    const zone = page.locator("#dropzone");
    assert.equal(await zone.getAttribute("role"), "button");
    assert.equal(await zone.getAttribute("tabindex"), "0");
    assert.equal(await zone.getAttribute("aria-label"), "Choose your Publisher file — press Enter to browse, or drag a file here");
    assert.equal(await zone.getAttribute("aria-describedby"), "drop-msg");
    // The folder symbol is drawn, so it shows without an emoji font.
    assert.equal(await text(page, "#dropzone .dz-icon"), "");
    assert.equal(await page.getAttribute("#dropzone .dz-icon", "aria-hidden"), "true");
    const icon = await page.locator("#dropzone .dz-icon svg").boundingBox();
    assert.ok(icon && icon.width >= 30 && icon.height >= 30, JSON.stringify(icon));
    assert.deepEqual(await texts(page, "#dropzone p"), [
      "Choose your Publisher file",
      "Drag one in, or click to browse.",
      "Pick a .pub file. It is opened read-only — nothing in it is ever changed.",
    ]);
    assert.equal(await page.getAttribute("#drop-msg", "role"), "status");
    assert.equal(await page.getAttribute("#drop-msg", "aria-live"), "polite");
    assert.equal(await count(page, "#drop-msg p"), 0);
    assert.equal(await text(page, "#scan-btn"), "See what's recoverable");
    assert.equal(await page.isDisabled("#scan-btn"), true);
    assert.equal(
      await text(page, ".input-card > p.hint"),
      "The preview reads your file and shows you exactly what's inside. Nothing is exported and nothing is changed until you say so.",
    );
    assert.deepEqual(await texts(page, ".app-footer p"), [
      "Everything runs on this computer — no uploads, no account, no cloud, and your files never leave it.",
      "Independent software — not affiliated with, endorsed by, or connected to Microsoft Corporation. “Microsoft Publisher” is a trademark of its respective owner, used here only to describe the file format this tool reads.",
    ]);
    // Nothing can start while nothing is chosen.
    await page.click("#scan-btn", { force: true });
    assert.deepEqual(host.calls, []);
    await screenshot(page, "1-idle");
    await noViolations(page, host);
    await page.close();
  });

  it("opens the file dialog by click, Enter and Space; cancelling changes nothing", async () => {
    const { page, host } = await openPage(harness);
    await page.click("#dropzone");
    await page.focus("#dropzone");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Space");
    await until("three dialogs asked for", () => host.dialogs.length >= 3);
    assert.equal(host.dialogs.length, 3);
    for (const d of host.dialogs) assert.deepEqual(d, { directory: false, filters: [{ name: "Supported files", extensions: ["pub"] }] });
    assert.equal(await count(page, "#dropzone .chosen-path"), 0);
    assert.equal(await page.isDisabled("#scan-btn"), true);

    await choose(page, host, "/home/ann/Old Flyers/Flyer 2004.pub");
    assert.deepEqual(await texts(page, "#dropzone p"), [
      "/home/ann/Old Flyers/Flyer 2004.pub",
      "Drag in another, or click to choose a different one.",
    ]);
    assert.equal(await page.isDisabled("#scan-btn"), false);
    await screenshot(page, "2-chosen");
    // A cancelled second dialog keeps the choice.
    const asked = host.dialogs.length;
    await page.click("#dropzone");
    await until("the second dialog asked for", () => host.dialogs.length > asked);
    assert.equal(await text(page, "#dropzone .chosen-path"), "/home/ann/Old Flyers/Flyer 2004.pub");
    await noViolations(page, host);
    await page.close();
  });

  it("drops: the message table, the highlight and the kept choice", async () => {
    const { page, host } = await openPage(harness);
    await dragDrop(page, "enter");
    assert.equal(await page.getAttribute("#dropzone", "class"), "dropzone drag-over");
    assert.equal(await page.getAttribute("#dropzone", "aria-dropeffect"), "copy");
    await dragDrop(page, "leave");
    assert.equal(await page.getAttribute("#dropzone", "class"), "dropzone");
    assert.equal(await page.getAttribute("#dropzone", "aria-dropeffect"), null);

    // The zone's own drag events count nested entries.
    const domDrag = (type, target = "#dropzone .hint") =>
      page.evaluate(([t, sel]) => {
        // A synthetic transfer ignores writes to dropEffect, so they are recorded instead.
        const dt = new DataTransfer();
        const set = [];
        Object.defineProperty(dt, "dropEffect", { get: () => set.at(-1) ?? "unset", set: (v) => set.push(v) });
        const ev = new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: dt });
        document.querySelector(sel).dispatchEvent(ev);
        return { prevented: ev.defaultPrevented, effect: dt.dropEffect };
      }, [type, target]);
    const zoneClass = () => page.getAttribute("#dropzone", "class");
    assert.deepEqual(await domDrag("dragenter"), { prevented: true, effect: "unset" });
    await domDrag("dragenter");
    assert.equal(await zoneClass(), "dropzone drag-over");
    assert.deepEqual(await domDrag("dragover"), { prevented: true, effect: "copy" });
    await domDrag("dragleave");
    assert.equal(await zoneClass(), "dropzone drag-over");
    await domDrag("dragleave");
    assert.equal(await zoneClass(), "dropzone");
    await domDrag("dragenter");
    await domDrag("drop");
    assert.equal(await zoneClass(), "dropzone");
    assert.equal(await page.getAttribute("#dropzone", "aria-dropeffect"), null);
    // Outside the zone, nothing dropped may be opened by the web view.
    for (const type of ["dragover", "drop"]) {
      assert.deepEqual(await domDrag(type, ".app-footer"), { prevented: true, effect: "none" }, type);
    }

    const tail = "Korvane reads .pub files — drop one of those and it'll open straight away.";
    const table = [
      { paths: [], cls: "drop-msg warn", msg: "Nothing came through with that drop. Korvane reads .pub files — try dragging one over again.", chosen: null },
      { paths: ["/home/ann/letter.docx", "/home/ann/Flyer.pub"], cls: "drop-msg info", msg: "You dropped 2 files — this one is the .pub one, so that's the one being used: “Flyer.pub”.", chosen: "/home/ann/Flyer.pub" },
      { paths: ["/home/ann/notes.docx"], cls: "drop-msg warn", msg: `“notes.docx” is a .docx file. ${tail}`, chosen: "/home/ann/Flyer.pub" },
      { paths: ["/home/ann/Documents"], cls: "drop-msg warn", msg: `“Documents” doesn't have a file type this tool recognises. ${tail}`, chosen: "/home/ann/Flyer.pub" },
      { paths: ["/a/x.doc", "/a/y.pdf"], cls: "drop-msg warn", msg: `None of those 2 files are .pub files. ${tail}`, chosen: "/home/ann/Flyer.pub" },
      { paths: ["C:\\Docs\\CARD.PUB"], cls: null, msg: null, chosen: "C:\\Docs\\CARD.PUB" },
      { paths: ["/home/ann/archive.pub"], cls: null, msg: null, chosen: "/home/ann/archive.pub" },
    ];
    for (const row of table) {
      await dragDrop(page, "over");
      await dragDrop(page, "drop", row.paths);
      const ctx = JSON.stringify(row.paths);
      assert.equal(await page.getAttribute("#dropzone", "class"), "dropzone", ctx);
      if (row.msg === null) assert.equal(await count(page, "#drop-msg p"), 0, ctx);
      else {
        assert.equal(await text(page, "#drop-msg p"), row.msg, ctx);
        assert.equal(await page.getAttribute("#drop-msg p", "class"), row.cls, ctx);
      }
      if (row.chosen === null) assert.equal(await count(page, "#dropzone .chosen-path"), 0, ctx);
      else {
        assert.equal(await text(page, "#dropzone .chosen-path"), row.chosen, ctx);
        if (row.cls !== "drop-msg warn") assert.equal(await page.evaluate(() => document.activeElement?.id), "dropzone", ctx);
      }
      if (row.paths.length === 2 && row.cls === "drop-msg info") await screenshot(page, "2-chosen-by-drop");
    }
    // Choosing by dialog clears the message.
    await dragDrop(page, "drop", ["/x/y.txt"]);
    await choose(page, host, "/home/ann/Other.pub");
    assert.equal(await count(page, "#drop-msg p"), 0);
    assert.deepEqual(host.calls, []);
    await noViolations(page, host);
    await page.close();
  });
});

describe("scan, preview, export, done", () => {
  it("walks every phase of a successful run", async () => {
    const { page, host } = await openPage(harness);
    await choose(page, host);
    const run = deferred();
    host.handlers.run_korvane = () => run.promise;
    host.handlers.read_text_snippet = () => "FLYER\nSummer fair\n\nSaturday 10 am";
    host.handlers.make_thumbnails = (args) =>
      args.paths.slice(0, 2).map((p, i) => ({
        sourcePath: p,
        name: p.split("/").pop(),
        dataUrl: i === 0 ? jpegWide : jpegTall,
        width: i === 0 ? 240 : 160,
        height: i === 0 ? 160 : 240,
      }));
    await page.click("#scan-btn");
    await waitPhase(page, ".working-card");
    assert.equal(await text(page, ".working-card .step"), "Step 2 · Preview");
    assert.equal(await text(page, ".working-card h2"), "\u00a0Reading your file…");
    assert.equal(await page.getAttribute(".working-card", "aria-live"), "polite");
    assert.equal(await page.getAttribute(".spinner", "role"), "status");
    assert.equal(await page.getAttribute(".spinner", "aria-label"), "Working");
    assert.equal(await text(page, ".working-card .hint"), "Looking inside /home/ann/Flyer.pub. Your original is only ever read — never changed.");
    assert.equal(await text(page, ".working-card .hint strong"), "/home/ann/Flyer.pub");
    assert.equal(await count(page, "#dropzone"), 0);
    await screenshot(page, "3-scanning");
    // A drop while working is ignored.
    await dragDrop(page, "drop", ["/x/Other.pub"]);
    assert.equal(await count(page, "#dropzone"), 0);

    run.resolve(runResult([entry({ export_paths: PREVIEW_PATHS })]));
    await waitPhase(page, ".preview-card");
    assert.deepEqual(host.calls.slice(0, 4), [
      { command: "run_korvane", args: { inputPath: "/home/ann/Flyer.pub", exportDir: null, phase: "preview" } },
      { command: "read_text_snippet", args: { path: "/s/exports/Flyer.txt", maxChars: 500 } },
      {
        command: "make_thumbnails",
        args: { paths: ["/s/exports/Flyer-image-1.png", "/s/exports/Flyer-image-3.jpg", "/s/exports/Flyer-image-4.tif"], maxEdge: 240 },
      },
      { command: "discard_preview_staging", args: {} },
    ]);
    assert.ok(host.console.some((l) => /^\[preview\] visual proof: 2\/3 thumbnails in \d+ms$/.test(l)), host.console.join("\n"));

    // Cards in order.
    assert.deepEqual(await page.locator("main > section").evaluateAll((els) => els.map((e) => e.className)), [
      "card integrity-card", "card preview-card", "card limitations-card", "card export-card",
    ]);
    assert.equal(
      await text(page, ".integrity-card h2"),
      "✓Your original is untouched — checksum verified (SHA-256 9f86d081884c… identical before and after the scan).",
    );
    assert.equal(await text(page, ".integrity-card summary"), "How we checked");
    assert.deepEqual(await texts(page, ".integrity-card li"), [
      "Microsoft Publisher 2002–2019 document parsed natively.",
      "Original source file was opened read-only and not rewritten.",
    ]);
    assert.equal(await text(page, ".preview-card .step"), "Step 2 · Your preview");
    assert.equal(await text(page, ".preview-card h2"), "Here's what's in your file");
    assert.equal(await text(page, ".headline"), "Read “Flyer.pub”: 2 pages, 4 text stories, 3 images.");
    assert.deepEqual(await texts(page, ".tally"), ["2pages", "4text stories", "3images"]);
    assert.deepEqual(await page.locator(".tally").evaluateAll((els) => els.map((e) => e.className)), ["tally ok", "tally ok", "tally ok"]);
    assert.deepEqual(await texts(page, ".preview-card .section h3"), ["What's inside", "Recovered text (opening lines)"]);
    assert.deepEqual(await texts(page, ".preview-card .section li"), [
      "Recognised as: Microsoft Publisher 2002–2019",
      "2 pages recovered",
      "4 text stories recovered",
      "3 embedded images recovered",
    ]);
    assert.equal(await page.locator(".snippet").innerText(), "FLYER\nSummer fair\n\nSaturday 10 am");
    // Gallery.
    assert.equal(await text(page, ".gallery h3"), "Your pictures — here they are");
    assert.match(await text(page, ".gallery p"), /^These came out of your file just now\./);
    assert.equal(await page.getAttribute(".gallery-grid", "role"), "group");
    assert.equal(await page.getAttribute(".gallery-grid", "aria-label"), "Your pictures — here they are");
    const figures = await page.locator(".gallery-grid figure").evaluateAll((els) =>
      els.map((f) => {
        const img = f.querySelector("img");
        return {
          ratio: f.style.aspectRatio,
          src: img.getAttribute("src").slice(0, 23),
          w: img.getAttribute("width"),
          h: img.getAttribute("height"),
          decoding: img.getAttribute("decoding"),
          alt: img.alt,
          loaded: img.complete && img.naturalWidth > 0,
        };
      }),
    );
    assert.deepEqual(figures, [
      { ratio: "240 / 160", src: "data:image/jpeg;base64,", w: "240", h: "160", decoding: "async", alt: "Picture 1 of 3 recovered from your file", loaded: true },
      { ratio: "160 / 240", src: "data:image/jpeg;base64,", w: "160", h: "240", decoding: "async", alt: "Picture 2 of 3 recovered from your file", loaded: true },
    ]);
    // Both cards offer to start again; each button has an id of its own.
    assert.deepEqual(await texts(page, ".reset-btn"), ["Preview another file", "Preview another file"]);
    assert.deepEqual(await page.locator(".reset-btn").evaluateAll((els) => els.map((e) => e.id)), ["reset-btn", "export-reset-btn"]);
    assert.deepEqual(await duplicateIds(page), []);
    assert.equal(await text(page, ".limitations-card h2"), "What this tool can't do yet");
    assert.equal(await text(page, ".limitations-card .hint"), "What this build can't do yet — so there are no surprises:");
    assert.deepEqual(await texts(page, ".limitations-card li"), ["Tables' cell/visual layout is not reconstructed.", MANIFEST_LIMIT]);
    assert.equal(await text(page, ".export-card .step"), "Step 3");
    assert.equal(await text(page, ".export-card h2"), "Export your recovered data");
    assert.equal(await text(page, ".export-card .hint"), "Exporting this file will write:");
    // The documents the export writes, then the preview's pictures.
    assert.deepEqual(await texts(page, ".export-card li"), [
      "Flyer.pdf", "Flyer.rtf", "Flyer.docx", "Flyer.txt",
      "Flyer-image-1.png", "Flyer-image-2.wmf", "Flyer-image-3.jpg", "Flyer-image-4.tif",
    ]);
    assert.equal(await text(page, "#export-btn"), "Export to a folder…");
    await screenshot(page, "4-preview");

    // Export: a cancelled folder dialog changes nothing.
    const dialogsBefore = host.dialogs.length;
    await page.click("#export-btn");
    await until("the folder dialog asked for", () => host.dialogs.length > dialogsBefore);
    assert.deepEqual(host.dialogs.at(-1), { directory: true, filters: [] });
    assert.equal(await count(page, ".preview-card"), 1);
    const callsBefore = host.calls.length;

    const exportRun = deferred();
    host.handlers.run_korvane = () => exportRun.promise;
    host.dialogAnswers.push("/home/ann/Recovered");
    await page.click("#export-btn");
    await waitPhase(page, ".working-card");
    assert.equal(await text(page, ".working-card .step"), "Step 4 · Exporting");
    await screenshot(page, "5-exporting");
    exportRun.resolve({ ...runResult([entry()]), exportDir: "/somewhere/else" });
    await waitPhase(page, ".done-card");
    assert.deepEqual(host.calls.slice(callsBefore), [
      { command: "run_korvane", args: { inputPath: "/home/ann/Flyer.pub", exportDir: "/home/ann/Recovered", phase: "export" } },
    ]);
    assert.equal(await text(page, ".done-banner"), "✓ Exported — and your original is still untouched");
    assert.equal(await page.locator(".done-card .hint").innerText(), "Your recovered data was written to:\n/home/ann/Recovered");
    assert.equal(await text(page, "#reveal-btn"), "Show me the folder");
    assert.equal(await text(page, "#reset-btn"), "Preview another file");
    await screenshot(page, "6-done");

    // A folder that cannot be shown: the command's own words on the card,
    // which stays; a later reveal that works takes them away.
    host.handlers.reveal_in_folder = () => {
      throw "That folder no longer exists.";
    };
    await page.click("#reveal-btn");
    await until("the folder asked to be shown", () => host.calls.at(-1)?.command === "reveal_in_folder");
    assert.deepEqual(host.calls.at(-1), { command: "reveal_in_folder", args: { path: "/home/ann/Recovered" } });
    await waitPhase(page, ".done-card .reveal-error");
    assert.equal(await text(page, ".done-card .reveal-error"), "That folder no longer exists.");
    assert.equal(await page.getAttribute(".done-card .reveal-error", "role"), "alert");
    assert.equal(await count(page, ".done-card"), 1);
    assert.equal(await text(page, ".done-banner"), "✓ Exported — and your original is still untouched");
    await screenshot(page, "6-done-reveal-error");
    host.handlers.reveal_in_folder = () => null;
    await page.click("#reveal-btn");
    await until("the error gone once the folder is shown", async () => (await count(page, ".reveal-error")) === 0);
    assert.equal(await count(page, "[role='alert']"), 0);

    await page.click("#reset-btn");
    await waitPhase(page, "#dropzone");
    assert.equal(commands(host).at(-1), "discard_preview_staging");
    assert.equal(await count(page, "#dropzone .chosen-path"), 0);
    assert.equal(await page.isDisabled("#scan-btn"), true);
    await noViolations(page, host);
    await page.close();
  });

  it("a picture-only preview: no snippet request, documents and pictures listed; no pictures: documents only", async () => {
    const { page, host } = await openPage(harness);
    await choose(page, host);
    host.handlers.run_korvane = () =>
      runResult([entry({ export_paths: ["/s/exports/F-image-1.emf"], pages_recovered: null, images_recovered: 1, text_frames_recovered: 1 })]);
    await page.click("#scan-btn");
    await waitPhase(page, ".preview-card");
    assert.deepEqual(commands(host), ["run_korvane", "discard_preview_staging"]);
    assert.deepEqual(await texts(page, ".preview-card .section h3"), ["What's inside"]);
    assert.equal(await count(page, ".gallery"), 0);
    assert.deepEqual(await texts(page, ".export-card li"), ["Flyer.pdf", "Flyer.rtf", "Flyer.docx", "Flyer.txt", "F-image-1.emf"]);
    assert.deepEqual(await texts(page, ".tally"), ["not determinedpages", "1text story", "1image"]);
    assert.deepEqual(await page.locator(".tally-value").evaluateAll((els) => els.map((e) => e.className)), [
      "tally-value text", "tally-value num", "tally-value num",
    ]);
    assert.equal(await text(page, ".headline"), "Read “Flyer.pub”: 1 text story, 1 image.");

    // "Preview another file" on the export card resets like the preview card's.
    await page.click("#export-reset-btn");
    await waitPhase(page, "#dropzone");
    await choose(page, host);
    host.handlers.run_korvane = () =>
      runResult([entry({ images_recovered: 0, integrity_notes: [], limitations: [] })], { algorithm: "SHA-256", before: "", after: "", verified: false, skipped: "Input is a folder — per-file checks are done by the tool itself." });
    await page.click("#scan-btn");
    await waitPhase(page, ".preview-card");
    assert.equal(await count(page, ".integrity-card"), 0);
    assert.deepEqual(await texts(page, ".limitations-card li"), [MANIFEST_LIMIT]);
    assert.deepEqual(await texts(page, ".export-card li"), ["Flyer.pdf", "Flyer.rtf", "Flyer.docx", "Flyer.txt"]);
    assert.equal(await page.getAttribute(".tally:nth-child(3)", "class"), "tally neutral");
    assert.deepEqual(await texts(page, ".preview-card .section li"), [
      "Recognised as: Microsoft Publisher 2002–2019",
      "2 pages recovered",
      "4 text stories recovered",
      "No embedded photos/images were found in this file",
    ]);
    await noViolations(page, host);
    await page.close();
  });

  it("a folder preview: failed files listed under the counts, each note and limitation once", async () => {
    const { page, host } = await openPage(harness);
    await choose(page, host, "/home/ann/Flyers");
    const notes = entry().integrity_notes;
    const files = Array.from({ length: 600 }, (_, i) =>
      i % 100 === 5
        ? entry({ source_path: `/home/ann/Flyers/cut ${i}.pub`, status: "failed", error: "unreadable OLE2/CFB container: file is shorter than a full OLE2/CFB header" })
        : entry({ source_path: `/home/ann/Flyers/f${i}.pub`, integrity_notes: notes, export_paths: [] }),
    );
    host.handlers.run_korvane = () =>
      runResult(files, { algorithm: "SHA-256", before: "", after: "", verified: false, skipped: "Input is a folder — per-file checks are done by the tool itself." });
    await page.click("#scan-btn");
    await waitPhase(page, ".preview-card");
    assert.match(await text(page, ".headline"), /^Read 594 files: 1188 pages, .* 6 file\(s\) could not be read — details below\.$/);
    assert.deepEqual(await texts(page, ".preview-card .section h3"), ["What's inside", "Files that could not be read"]);
    const why = "This file doesn't look like a Publisher document inside — it may have been renamed, truncated, or saved by a much older version.";
    assert.deepEqual(
      await texts(page, ".preview-card .section:has(h3:text-is('Files that could not be read')) li"),
      [5, 105, 205, 305, 405, 505].map((i) => `“cut ${i}.pub” — ${why}`),
    );
    // The failed list follows the counts.
    assert.ok(await page.evaluate(() => {
      const tallies = document.querySelector(".preview-card .tallies");
      const failed = [...document.querySelectorAll(".preview-card .section")].at(-1);
      return Boolean(tallies.compareDocumentPosition(failed) & Node.DOCUMENT_POSITION_FOLLOWING);
    }));
    assert.deepEqual(await texts(page, ".integrity-card h2, .integrity-card li"), [
      "✓Microsoft Publisher 2002–2019 document parsed natively.",
      "Original source file was opened read-only and not rewritten.",
    ]);
    assert.deepEqual(await texts(page, ".limitations-card li"), ["Tables' cell/visual layout is not reconstructed.", MANIFEST_LIMIT]);
    await noViolations(page, host);
    await page.close();
  });

  it("the keyboard focus stays on the control that had it, or moves to the next step's main control", async () => {
    const { page, host } = await openPage(harness);
    const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
    // Nothing is focused at start, and a render does not take the focus.
    assert.equal(await focused(), "BODY");

    await page.focus("#dropzone");
    host.dialogAnswers.push("/home/ann/Flyer.pub");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#dropzone .chosen-path");
    assert.equal(await focused(), "dropzone");

    await page.keyboard.press("Tab");
    assert.equal(await focused(), "scan-btn");
    const run = deferred();
    host.handlers.run_korvane = () => run.promise;
    await page.keyboard.press("Enter");
    await waitPhase(page, ".working-card");
    run.resolve(runResult([entry()]));
    await waitPhase(page, ".preview-card");
    // The preview's heading takes the focus, in view and with its ring; an
    // Enter there starts nothing, and Tab walks the controls in order.
    assert.deepEqual(await focusState(page), { id: "preview-heading", inView: true, ring: "solid 3px" });
    await page.keyboard.press("Enter");
    assert.equal(await focused(), "preview-heading");
    assert.equal(host.calls.filter((c) => c.command === "run_korvane").length, 1);
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "reset-btn");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "export-btn");

    host.dialogAnswers.push("/home/ann/Recovered");
    host.handlers.run_korvane = () => runResult([entry()]);
    await page.keyboard.press("Enter");
    await waitPhase(page, ".done-card");
    assert.equal(await focused(), "reveal-btn");

    await page.focus("#reset-btn");
    await page.keyboard.press("Enter");
    await waitPhase(page, "#dropzone");
    assert.equal(await focused(), "dropzone");
    await noViolations(page, host);
    await page.close();
  });

  it("after a scan started with the mouse, the preview's heading has the focus and its ring, with the headline and counts in view", async () => {
    const { page, host } = await openPage(harness);
    await choose(page, host);
    host.handlers.run_korvane = () => runResult([entry({ export_paths: ["/s/exports/a.png", "/s/exports/b.png"] })]);
    await page.mouse.click(1, 1); // the last input was the mouse, not a key
    await page.click("#scan-btn");
    await waitPhase(page, ".preview-card");
    assert.ok(await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight), "the preview is taller than the window");
    assert.deepEqual(await focusState(page), { id: "preview-heading", inView: true, ring: "solid 3px" });
    assert.ok(await page.evaluate(() => [".headline", ".tallies"].every((css) => {
      const r = document.querySelector(css).getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    })), "the headline and the counts are in view");
    await noViolations(page, host);
    await page.close();
  });

  it("a name that is not UTF-8 is shown decoded and goes back to the shell as the URI it came in", async () => {
    const { page, host } = await openPage(harness);
    const uri = "file:///media/old/Caf%E9%20menu.pub";
    const folder = "file:///media/old/Export%E9";
    host.dialogAnswers.push(uri);
    await page.click("#dropzone");
    await page.waitForSelector("#dropzone .chosen-path");
    assert.equal(await text(page, "#dropzone .chosen-path"), "/media/old/Caf\uFFFD menu.pub");
    const scan = deferred();
    host.handlers.run_korvane = () => scan.promise;
    await page.click("#scan-btn");
    await waitPhase(page, ".working-card");
    assert.equal(await text(page, ".working-card .hint strong"), "/media/old/Caf\uFFFD menu.pub");
    scan.resolve(runResult([entry({ source_path: "/media/old/Caf\uFFFD menu.pub", export_paths: ["/s/exports/recovered-img01.png"] })]));
    await waitPhase(page, ".preview-card");
    assert.equal(await text(page, ".headline"), "Read “Caf\uFFFD menu.pub”: 2 pages, 4 text stories, 3 images.");
    assert.deepEqual(await texts(page, ".export-card li"), [
      "recovered.pdf", "recovered.rtf", "recovered.docx", "recovered.txt", "recovered-img01.png",
    ]);
    host.dialogAnswers.push(folder);
    host.handlers.run_korvane = () => runResult([entry()]);
    await page.click("#export-btn");
    await waitPhase(page, ".done-card");
    assert.equal(await text(page, ".done-card strong"), "/media/old/Export\uFFFD");
    assert.deepEqual(host.calls.filter((c) => c.command === "run_korvane").map((c) => c.args), [
      { inputPath: uri, exportDir: null, phase: "preview" },
      { inputPath: uri, exportDir: folder, phase: "export" },
    ]);
    await page.click("#reveal-btn");
    await until("the folder asked to be shown", () => host.calls.at(-1)?.command === "reveal_in_folder");
    assert.deepEqual(host.calls.at(-1), { command: "reveal_in_folder", args: { path: folder } });
    await noViolations(page, host);
    await page.close();
  });

  const PARTLY_WARNING =
    "warning: the exports of 1 of 2 files could not be written in full (the disk may be full, or the folder read-only).";
  it("the done card calls the original untouched only where the export's report shows its checksums equal", async () => {
    const { page, host } = await openPage(harness);
    const cases = [
      [runResult([entry()]), "✓ Exported — and your original is still untouched"],
      [runResult([entry({ source_sha256_after: "0".repeat(64), source_modified: true })]), "✓ Exported — your original was only opened for reading"],
      [runResult([entry(), entry({ source_sha256_after: null })]), "✓ Exported — your original was only opened for reading"],
      [{ ...runResult([entry()]), reportJson: "" }, "✓ Exported — your original was only opened for reading"],
      // Exports that were not all written in full: not plainly done, and the
      // run's own line beside the banner.
      [runResult([entry(), entry({ status: "failed" })], VERIFIED, { warning: PARTLY_WARNING }),
        "Exported in part — and your original is still untouched", PARTLY_WARNING],
      [runResult([entry(), entry({ status: "failed", source_sha256_after: null })], VERIFIED, { warning: PARTLY_WARNING }),
        "Exported in part — your original was only opened for reading", PARTLY_WARNING],
      [runResult([entry()], VERIFIED, { warning: "" }), "✓ Exported — and your original is still untouched"],
    ];
    for (const [exported, banner, warning] of cases) {
      await choose(page, host);
      host.handlers.run_korvane = () => runResult([entry()]);
      await page.click("#scan-btn");
      await waitPhase(page, "#export-btn");
      host.handlers.run_korvane = () => exported;
      host.dialogAnswers.push("/home/ann/Recovered");
      await page.click("#export-btn");
      await waitPhase(page, ".done-card");
      assert.equal(await text(page, ".done-banner"), banner);
      assert.deepEqual(await texts(page, ".done-card .export-warning"), warning === undefined ? [] : [warning]);
      if (warning !== undefined) await screenshot(page, "6-done-in-part");
      await page.click("#reset-btn");
      await waitPhase(page, "#dropzone");
    }
    await noViolations(page, host);
    await page.close();
  });

  it("checksum lines: changed, and not re-readable", async () => {
    const { page, host } = await openPage(harness);
    const cases = [
      [{ algorithm: "SHA-256", before: DIGEST, after: "0".repeat(64), verified: false },
        "✓Heads-up: the file's checksum changed during the scan (before 9f86d081884c…, after 000000000000…). Please tell us — this should never happen."],
      [{ algorithm: "SHA-256", before: DIGEST, after: "", verified: false },
        "✓Heads-up: your file couldn't be read a second time after the scan, so its checksum could not be compared (before 9f86d081884c…)."],
    ];
    for (const [integrity, line] of cases) {
      await choose(page, host);
      host.handlers.run_korvane = () => runResult([entry()], integrity);
      await page.click("#scan-btn");
      await waitPhase(page, ".integrity-card");
      assert.equal(await text(page, ".integrity-card h2"), line);
      await page.locator("[id='reset-btn']").first().click();
      await waitPhase(page, "#dropzone");
    }
    await noViolations(page, host);
    await page.close();
  });
});

describe("errors", () => {
  it("nothing recovered: the friendly card, then back to idle", async () => {
    const { page, host } = await openPage(harness);
    await choose(page, host, "/home/ann/1998/old.pub");
    host.handlers.run_korvane = () => ({
      ...runResult([entry({ status: "unsupported", error: "Publisher 97 document detected (no Quill text store); Publisher 97/98 use an earlier, out-of-scope format", export_paths: [] })]),
      exitCode: 3,
      stderr: "error: no file could be recovered",
    });
    await page.click("#scan-btn");
    await waitPhase(page, ".friendly-error");
    assert.deepEqual(commands(host), ["run_korvane", "discard_preview_staging"]);
    assert.equal(await page.getAttribute(".friendly-error", "role"), "alert");
    assert.equal(await text(page, ".friendly-error h2"), "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.");
    assert.deepEqual(await texts(page, ".friendly-error p"), [
      "This file was saved by Publisher 97/98, an early version this build doesn't read yet.",
      "Your original file is exactly as it was — nothing has been changed.",
    ]);
    assert.equal(await text(page, ".friendly-error .reassurance strong"), "Your original file is exactly as it was — nothing has been changed.");
    assert.equal(await text(page, "#reset-btn"), "Try a different file");
    await screenshot(page, "7-error-friendly");
    await dragDrop(page, "drop", ["/x/Other.pub"]);
    assert.equal(await count(page, "#dropzone"), 0);
    await page.click("#reset-btn");
    await waitPhase(page, "#dropzone");
    await noViolations(page, host);
    await page.close();
  });

  it("a failed run command or an unreadable report: the generic card", async () => {
    const { page, host } = await openPage(harness);
    // A file gone before the run read it is the file's doing, and was never
    // read; a report the page cannot read is the program's, after the run
    // read the file.
    const failures = [
      [() => { throw "The chosen item no longer exists: /home/ann/Flyer.pub"; },
        "In plain terms: the korvane tool couldn't start (The chosen item no longer exists: /home/ann/Flyer.pub).",
        OUTSIDE, NOT_READ],
      [() => ({ ...runResult([]), reportJson: '{"files": {"not": "a list"}}' }),
        "In plain terms: the korvane tool couldn't start (the recovery report's \"files\" is not a list).",
        ON_OUR_SIDE, READ_ONLY_GENERIC],
      [() => { throw "internal: unknown run phase \"Preview\""; },
        "In plain terms: the korvane tool couldn't start (internal: unknown run phase \"Preview\").", ON_OUR_SIDE, NOT_READ],
    ];
    for (const [handler, message, heading, original] of failures) {
      await choose(page, host);
      host.calls.length = 0;
      host.handlers.run_korvane = handler;
      await page.click("#scan-btn");
      await waitPhase(page, ".generic-error");
      assert.deepEqual(commands(host), ["run_korvane", "discard_preview_staging"]);
      assert.equal(await page.getAttribute(".generic-error", "role"), "alert");
      assert.equal(await text(page, ".generic-error h2"), heading);
      assert.deepEqual(await texts(page, ".generic-error p"), [message, original]);
      assert.equal(await text(page, "#reset-btn"), "Start over");
      await screenshot(page, "8-error-generic");
      await page.click("#reset-btn");
      await waitPhase(page, "#dropzone");
    }
    await noViolations(page, host);
    await page.close();
  });

  it("exports that fail: first line of the verdict, or the command's error", async () => {
    const { page, host } = await openPage(harness);
    // The original is called unchanged only where the export's report shows
    // both checksums of every file equal, in a report that lists a file; the
    // card says one sentence about it, none of its own when the run's line
    // has one. Statuses 1 and 3 name causes outside the program.
    const cases = [
      [() => ({ ...runResult([entry()]), exitCode: 1, stderr: "error: /out: Permission denied (os error 13)\nsecond line" }),
        "In plain terms: the export run didn't finish cleanly. error: /out: Permission denied (os error 13)", OUTSIDE, UNCHANGED],
      [() => ({ ...runResult([entry()]), exitCode: 3, stderr: "error: single line" }),
        "In plain terms: the export run didn't finish cleanly. error: single line", OUTSIDE, UNCHANGED],
      [() => ({ ...runResult([entry({ status: "failed", source_sha256_after: null })]), exitCode: 3, stderr: "error: x" }),
        "In plain terms: the export run didn't finish cleanly. error: x", OUTSIDE, READ_ONLY_GENERIC],
      [() => ({ ...runResult([]), exitCode: 3, stderr: "error: there were no files to work on, so nothing was written." }),
        "In plain terms: the export run didn't finish cleanly. error: there were no files to work on, so nothing was written.",
        OUTSIDE, NO_FILE],
      [() => ({ ...runResult([entry({ status: "failed" })]), exitCode: 3,
        stderr: "error: none of your files could be saved in full. Raise the limit. Your original file is unchanged." }),
        "In plain terms: the export run didn't finish cleanly. error: none of your files could be saved in full. Raise the limit. Your original file is unchanged.",
        OUTSIDE],
      [() => ({ ...runResult([entry()]), exitCode: 101, stderr: "That file defeated the recovery engine after the recovery report was written. Your original is untouched, and the report says what was written." }),
        "In plain terms: the export run didn't finish cleanly. That file defeated the recovery engine after the recovery report was written. Your original is untouched, and the report says what was written.",
        ON_OUR_SIDE],
      [() => { throw "Could not create the export folder: Permission denied (os error 13)"; },
        "In plain terms: the export couldn't run (Could not create the export folder: Permission denied (os error 13)).",
        OUTSIDE, NOT_READ],
    ];
    for (const [handler, message, heading, original] of cases) {
      await choose(page, host);
      host.handlers.run_korvane = () => runResult([entry()]);
      await page.click("#scan-btn");
      await waitPhase(page, "#export-btn");
      host.handlers.run_korvane = handler;
      host.dialogAnswers.push("/out");
      await page.click("#export-btn");
      await waitPhase(page, ".generic-error");
      assert.equal(await text(page, ".generic-error h2"), heading);
      assert.deepEqual(await texts(page, ".generic-error p"), original === undefined ? [message] : [message, original]);
      await page.click("#reset-btn");
      await waitPhase(page, "#dropzone");
    }
    await noViolations(page, host);
    await page.close();
  });
});

describe("hostile names and reports stay text", () => {
  it("renders every hostile string literally, adds no element and runs nothing", async () => {
    const { page, host } = await openPage(harness);
    // No "/" inside: a file name cannot hold one, and the last component is what is shown.
    const evil = (tag) => `<img src=x onerror="window.__pwned='${tag}'"><svg onload="window.__pwned='${tag}v'"><script>window.__pwned='${tag}s'<b>'"&amp;`;
    const name = `/tmp/${evil("name")}.pub`;
    await dragDrop(page, "drop", [name, `/tmp/${evil("second")}.docx`]);
    assert.equal(await text(page, "#dropzone .chosen-path"), name);
    assert.equal(await text(page, "#drop-msg p"), `You dropped 2 files — this one is the .pub one, so that's the one being used: “${evil("name")}.pub”.`);
    await dragDrop(page, "drop", [`/tmp/${evil("warn")}.<b>x<i>`]);
    assert.equal(await text(page, "#drop-msg p"), `“${evil("warn")}.<b>x<i>” is a .<b>x<i> file. Korvane reads .pub files — drop one of those and it'll open straight away.`);

    host.handlers.run_korvane = () =>
      runResult(
        [entry({
          source_path: name,
          format: evil("format"),
          integrity_notes: [evil("note1"), evil("note2")],
          limitations: [evil("limit")],
          export_paths: [`/s/exports/${evil("path")}.png`, `/s/exports/${evil("txt")}.txt`],
        }), entry({ source_path: `/tmp/${evil("failed")}.pub`, status: "failed", error: evil("error") })],
        { algorithm: "SHA-256", before: evil("before"), after: evil("after"), verified: false },
      );
    host.handlers.read_text_snippet = () => evil("snippet");
    host.handlers.make_thumbnails = () => [
      { sourcePath: "a", name: evil("thumb"), dataUrl: `data:image/jpeg;base64,AAAA" onerror="window.__pwned='url'`, width: "1\" onerror=\"window.__pwned='w'", height: 5 },
      { sourcePath: "b", name: "b.png", dataUrl: jpegWide, width: -3, height: 2.5 },
      { sourcePath: "c", name: "c.png", dataUrl: "javascript:window.__pwned='js'", width: 10, height: 0 },
    ];
    await page.click("#scan-btn");
    await waitPhase(page, ".preview-card");
    // Every picture has loaded or failed, so any handler it carried would have run.
    await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await count(page, "#app script, #app svg"), 0);
    assert.equal(await count(page, "#app b"), 0);
    assert.equal(
      await page.locator("#app *").evaluateAll((els) => els.flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n.startsWith("on")).length),
      0,
    );
    // Only the gallery's three images; the valid one keeps its src, the others have none.
    const imgs = await page.locator("#app img").evaluateAll((els) =>
      els.map((i) => ({ src: i.getAttribute("src")?.slice(0, 23) ?? null, w: i.getAttribute("width"), h: i.getAttribute("height"), ratio: i.parentElement.style.aspectRatio })),
    );
    assert.deepEqual(imgs, [
      { src: null, w: null, h: null, ratio: "1 / 1" },
      { src: "data:image/jpeg;base64,", w: null, h: null, ratio: "1 / 1" },
      { src: null, w: "10", h: "0", ratio: "1 / 1" },
    ]);
    assert.equal(await text(page, ".headline"), `Read “${evil("name")}.pub”: 2 pages, 4 text stories, 3 images. 1 file(s) could not be read — details below.`);
    assert.deepEqual(await texts(page, ".preview-card .section:has(h3:text-is('Files that could not be read')) li"), [
      `“${evil("failed")}.pub” — The file didn't read the way a Publisher file normally does, so rather than guess, the scan stopped.`,
    ]);
    assert.equal(await text(page, ".preview-card .section li"), `Recognised as: ${evil("format")}`);
    assert.deepEqual(await texts(page, ".integrity-card li"), [evil("note1"), evil("note2")]);
    assert.match(await text(page, ".integrity-card h2"), /^✓Heads-up: the file's checksum changed during the scan \(before <img src=x o…, after <img src=x o…\)/);
    assert.deepEqual(await texts(page, ".limitations-card li"), [evil("limit"), MANIFEST_LIMIT]);
    assert.deepEqual(await texts(page, ".export-card li"), [
      `${evil("name")}.pdf`, `${evil("name")}.rtf`, `${evil("name")}.docx`, `${evil("name")}.txt`, `${evil("path")}.png`, `${evil("txt")}.txt`,
    ]);
    assert.equal(await text(page, ".snippet"), evil("snippet"));
    assert.equal(await page.locator(".gallery img").first().getAttribute("alt"), "Picture 1 of 1 recovered from your file");
    await screenshot(page, "9-hostile-preview");

    // A hostile error text on the generic card.
    await page.locator("[id='reset-btn']").first().click();
    await choose(page, host, name);
    host.handlers.run_korvane = () => {
      throw evil("error");
    };
    await page.click("#scan-btn");
    await waitPhase(page, ".generic-error");
    assert.equal(await text(page, ".generic-error p"), `In plain terms: the korvane tool couldn't start (${evil("error")}).`);
    assert.equal(await count(page, "#app img, #app script"), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await noViolations(page, host);
    await page.close();
  });

  it("the policy refuses an inline script", async () => {
    const { page } = await openPage(harness);
    await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__inline = 1";
      document.body.append(s);
    });
    // The refusal is reported as a violation event.
    await page.waitForFunction(() => window.__violations.some((v) => v.startsWith("script-src")));
    assert.equal(await page.evaluate(() => window.__inline), undefined);
    await page.close();
  });
});
