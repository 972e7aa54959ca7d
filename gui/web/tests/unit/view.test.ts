// The done card and the generic error card as the page renders them from its
// state: what they say of the export and of the original.
import { describe, expect, it } from "vitest";
import { manifest } from "../../src/manifest";
import { initialState, type PageState } from "../../src/state";
import { renderPage } from "../../src/view";

// The text of every element of class `cls` in the markup, tags dropped.
function textsOf(html: string, cls: string): string[] {
  const out: string[] = [];
  const open = new RegExp(`<(\\w+)[^>]*class="[^"]*\\b${cls}\\b[^"]*"[^>]*>`, "g");
  for (let m = open.exec(html); m !== null; m = open.exec(html)) {
    const end = html.indexOf(`</${m[1]}>`, m.index + m[0].length);
    out.push(html.slice(m.index + m[0].length, end).replace(/<[^>]*>/g, ""));
  }
  return out;
}

const page = (change: Partial<PageState>): string => renderPage(manifest, { ...initialState(), ...change });

const WARNING =
  "warning: the exports of 1 of 2 files could not be written in full (a file size limit stopped the writes, as ulimit -f sets; raise or lift it and export again).";

describe("the done card", () => {
  const cases: { name: string; state: Partial<PageState>; banner: string; warning: string[] }[] = [
    {
      name: "every export written, the original shown unchanged",
      state: { original: "unchanged" },
      banner: "✓ Exported — and your original is still untouched",
      warning: [],
    },
    {
      name: "every export written, the original not shown unchanged",
      state: { original: "unconfirmed" },
      banner: "✓ Exported — your original was only opened for reading",
      warning: [],
    },
    // Not called done without the word that it is not whole; the run's line
    // beside the banner, escaped like every outside text.
    {
      name: "exports cut short, the original shown unchanged",
      state: { original: "unchanged", exportWarning: WARNING },
      banner: "Exported in part — and your original is still untouched",
      warning: [WARNING],
    },
    {
      name: "exports cut short, the original not shown unchanged",
      state: { original: "unconfirmed", exportWarning: "warning: <b>&" },
      banner: "Exported in part — your original was only opened for reading",
      warning: ["warning: &lt;b&gt;&amp;"],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const html = page({ phase: "done", exportDir: "/home/ann/Out", ...c.state });
      expect(textsOf(html, "done-banner")).toEqual([c.banner]);
      expect(textsOf(html, "export-warning")).toEqual(c.warning);
      expect(html).not.toContain("reveal-error");
    });
  }

  it("shows what showing the folder failed with", () => {
    const html = page({ phase: "done", exportDir: "/o", original: "unchanged", revealError: "That folder no longer exists." });
    expect(textsOf(html, "reveal-error")).toEqual(["That folder no longer exists."]);
    expect(html).toMatch(/<p class="reveal-error" role="alert">/);
  });
});

describe("the generic error card", () => {
  const ON_OUR_SIDE = "Sorry — something went wrong on our side, and don't worry, I haven't touched your original.";
  const OUTSIDE = "Sorry — there was a problem with the file or this computer, not with the program.";
  const cases: { name: string; state: Partial<PageState>; heading: string; sentence: string[] }[] = [
    {
      name: "a report that lists no file: not called unchanged",
      state: { errorMessage: "error: there were no files to work on", original: "noFile", errorOutside: true },
      heading: OUTSIDE,
      sentence: ["Nothing of yours was touched — this run found no file to read."],
    },
    {
      name: "a file never read: not said to have been opened",
      state: { errorMessage: "The chosen item no longer exists: /a.pub", original: "unread", errorOutside: true },
      heading: OUTSIDE,
      sentence: ["Your original was not touched — this run never read it."],
    },
    {
      name: "the program's own failure after the file was read",
      state: { errorMessage: "the recovery report's \"files\" is not a list", original: "unconfirmed" },
      heading: ON_OUR_SIDE,
      sentence: [
        "Your original was only opened for reading, but its checksum could not be confirmed the same before and after the run.",
      ],
    },
    {
      name: "the original shown unchanged",
      state: { errorMessage: "error: x", original: "unchanged", errorOutside: true },
      heading: OUTSIDE,
      sentence: ["Your original file is exactly as it was — nothing has been changed."],
    },
    {
      name: "a path that holds the words is not a sentence about the original",
      state: { errorMessage: "The chosen item no longer exists: /home/ann/Your original.pub", original: "unread", errorOutside: true },
      heading: OUTSIDE,
      sentence: ["Your original was not touched — this run never read it."],
    },
    // One sentence about the original per card: the run's own line has it.
    {
      name: "a line that already speaks of the original",
      state: { errorMessage: "error: none saved. Your original file is unchanged.", original: "unchanged", errorOutside: true },
      heading: OUTSIDE,
      sentence: [],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const html = page({ phase: "error", ...c.state });
      const card = html.slice(html.indexOf('<section class="card error-card generic-error"'), html.indexOf("</section>", html.indexOf("generic-error")));
      expect(card.match(/<h2>(.*)<\/h2>/)?.[1]).toBe(c.heading);
      expect([...card.matchAll(/<p><strong>(.*?)<\/strong><\/p>/g)].map((m) => m[1])).toEqual(c.sentence);
    });
  }
});
