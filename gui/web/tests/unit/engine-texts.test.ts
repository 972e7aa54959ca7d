// The failure classes fed the engine's own words: cut-off and renamed files
// are made from the project's sample documents, the real engine reads them
// (korvane-gui --korvane-run, as the window's run does), and the page reads
// the report it wrote. No refusal text is typed here, so a change of wording
// in the engine shows up as a failure of this test.
//
// The executable comes from KORVANE_GUI_EXE (set by ctest) or the default
// build folder; without either the cases are skipped.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { manifest } from "../../src/manifest";
import { classifyFailure, explainRun } from "../../src/report";

const REPO = fileURLToPath(new URL("../../../../", import.meta.url));
const DATA = join(REPO, "tests", "data");
const fallback = join(REPO, "build", "gui", "korvane-gui");
const GUI = process.env.KORVANE_GUI_EXE ?? (existsSync(fallback) ? fallback : "");

const NOT_PUB =
  "This file doesn't look like a Publisher document inside — it may have been renamed, truncated, or saved by a much older version.";
const OLD = "This file was saved by Publisher 97/98, an early version this build doesn't read yet.";
const DAMAGED = "The file didn't read the way a Publisher file normally does, so rather than guess, the scan stopped.";

// How long one engine run may take before it is stopped: far beyond what a
// sanitizer build on a busy machine takes. The tests' own limit is the
// suite's (vite.config.ts).
const ENGINE_TIMEOUT_MS = 300_000;

const head = (name: string, bytes: number): Buffer => readFileSync(join(DATA, name)).subarray(0, bytes);

// Each made file, and what it stands for. The cut lengths land in different
// parts of the container: inside its header, inside its directory, inside
// the Contents stream and before it.
const BROKEN: [string, () => Buffer][] = [
  ["cut inside the header.pub", () => head("pub2010-pictures.pub", 300)],
  ["cut inside the directory.pub", () => head("pub2002-tables.pub", 747)],
  ["cut inside Contents.pub", () => head("pub2002plus-sample.pub", 7219)],
  ["cut before Contents.pub", () => head("pub2010-pictures.pub", 140544)],
  ["only four bytes.pub", () => head("pub2010-pictures.pub", 4)],
  ["notes renamed.pub", () => Buffer.from("Shopping list\nmilk\nbread\n")],
  ["picture renamed.pub", () => readFileSync(join(DATA, "images", "grey8.png"))],
];

interface Entry {
  source_path: string;
  status: string;
  error: string | null;
}

// One run of the real engine over `folder`, as the window's preview (or,
// with `preview` false, its export into SCRATCH/out) runs it.
function runEngine(folder: string, scratch: string, preview = true): { exitCode: number; reportJson: string; stderr: string } {
  const report = join(scratch, "report.json");
  const run = spawnSync(
    GUI,
    [
      "--korvane-run",
      "--input",
      folder,
      "--report",
      report,
      "--export-dir",
      join(scratch, "out"),
      "--extract-text",
      ...(preview ? ["--preview"] : []),
    ],
    { encoding: "utf8", timeout: ENGINE_TIMEOUT_MS },
  );
  return { exitCode: run.status ?? -1, reportJson: existsSync(report) ? readFileSync(report, "utf8") : "", stderr: run.stderr };
}

describe.skipIf(GUI === "")("the engine's refusals of cut-off and renamed files", () => {
  let scratch = "";
  let brokenRun: ReturnType<typeof runEngine>;
  let mixedRun: ReturnType<typeof runEngine>;

  beforeAll(() => {
    scratch = mkdtempSync(join(tmpdir(), "korvane-engine-texts-"));
    const broken = join(scratch, "broken");
    mkdirSync(broken);
    for (const [name, bytes] of BROKEN) writeFileSync(join(broken, name), bytes());
    brokenRun = runEngine(broken, join(scratch, "run-broken"));

    // The same files beside one good document and a Publisher 97 one.
    const mixed = join(scratch, "mixed");
    mkdirSync(mixed);
    for (const [name, bytes] of BROKEN) writeFileSync(join(mixed, name), bytes());
    copyFileSync(join(DATA, "pub2010-pictures.pub"), join(mixed, "good.pub"));
    copyFileSync(join(DATA, "pub97-test.pub"), join(mixed, "old 97.pub"));
    mixedRun = runEngine(mixed, join(scratch, "run-mixed"));
  });

  afterAll(() => {
    if (scratch !== "") rmSync(scratch, { recursive: true, force: true });
  });

  it("every one is refused with its own reason, and each reason is explained as not a Publisher document", () => {
    expect(brokenRun.exitCode, brokenRun.stderr).toBe(3);
    const entries = (JSON.parse(brokenRun.reportJson) as { files: Entry[] }).files;
    expect(entries).toHaveLength(BROKEN.length);
    for (const e of entries) {
      expect(e.status, e.source_path).not.toBe("recovered");
      expect(typeof e.error, e.source_path).toBe("string");
      expect(classifyFailure(e.error ?? ""), `${e.source_path}: ${e.error}`).toBe(NOT_PUB);
    }
    // The cuts reach different parts of the engine, so the page met several
    // of its refusal texts, not one.
    expect(new Set(entries.map((e) => e.error)).size).toBeGreaterThanOrEqual(5);
  });

  it("a single cut-off file gets the renamed-or-truncated explanation on the friendly card", () => {
    const one = join(scratch, "one");
    mkdirSync(one);
    const path = join(one, "Flyer.pub");
    writeFileSync(path, head("pub2002plus-sample.pub", 7219));
    const run = runEngine(path, join(scratch, "run-one"));
    const model = explainRun(manifest, { ...run, stdout: "", exportDir: "", integrity: null });
    expect(model.ok).toBe(false);
    expect(model.friendlyError?.why).toBe(NOT_PUB);
  });

  it("a damaged header whose numbers hold 97 is a damaged file, not a Publisher 97/98 one", () => {
    const one = join(scratch, "damaged");
    mkdirSync(one);
    const path = join(one, "Newsletter 2016.pub");
    const bytes = readFileSync(join(DATA, "pub2010-pictures.pub"));
    bytes.writeUInt16LE(97, 30); // the header's sector shift
    writeFileSync(path, bytes);
    const run = runEngine(path, join(scratch, "run-damaged"));
    const entry = (JSON.parse(run.reportJson) as { files: Entry[] }).files[0];
    expect(entry.error).toContain("sector shift 97");
    const model = explainRun(manifest, { ...run, stdout: "", exportDir: "", integrity: null });
    expect(model.ok).toBe(false);
    expect(model.friendlyError?.why).toBe(DAMAGED);
  });

  // The export card lists what the export then writes: a text fixture and a
  // genuine document side by side, each with its own kinds of file.
  it("the export card of a folder with a text fixture names exactly what its export writes", () => {
    const folder = join(scratch, "fixture and document");
    mkdirSync(folder);
    copyFileSync(join(DATA, "fixture-sample.pub"), join(folder, "Spring menu.pub"));
    copyFileSync(join(DATA, "pub2010-pictures.pub"), join(folder, "Flyer.pub"));
    const preview = runEngine(folder, join(scratch, "run-fixture-preview"));
    const model = explainRun(manifest, { ...preview, stdout: "", exportDir: "", integrity: null });
    expect(model.ok, preview.stderr).toBe(true);
    const exported = runEngine(folder, join(scratch, "run-fixture-export"), false);
    expect(exported.exitCode, exported.stderr).toBe(0);
    const written = readdirSync(join(scratch, "run-fixture-export", "out")).sort();
    expect(written).toContain("Spring menu.rtf");
    expect([...model.exportPreview].sort()).toEqual(written);
  });

  it("beside readable files, each failed one is listed with its name and plain reason", () => {
    expect(mixedRun.exitCode, mixedRun.stderr).toBe(0);
    const model = explainRun(manifest, { ...mixedRun, stdout: "", exportDir: "", integrity: null });
    expect(model.ok).toBe(true);
    expect(model.headline).toMatch(/^Read “good\.pub”: .* 8 file\(s\) could not be read — details below\.$/);
    const failed = model.sections.find((s) => s.title === "Files that could not be read");
    expect(failed?.kind).toBe("stats");
    const items = failed?.kind === "stats" ? failed.items : [];
    const expected = [
      ...BROKEN.map(([name]) => `“${name}” — ${NOT_PUB}`),
      `“old 97.pub” — ${OLD}`,
    ];
    expect([...items].sort()).toEqual(expected.sort());
  });
});
