import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import {
  acceptedExtensions,
  brandTint,
  endorsement,
  exportProduces,
  formatNotice,
  gallerySettings,
  inputAccessibleStart,
  inputHeading,
  inputHint,
  inputZoneLabel,
  manifest,
  manifestLimitations,
} from "../../src/manifest";
import { esc, safeDimension, safeJpegDataUrl } from "../../src/escape";

describe("manifest", () => {
  it("the page's copy is the shared file itself", () => {
    const onDisk = JSON.parse(readFileSync(new URL("../../../manifest.json", import.meta.url), "utf8"));
    expect(manifest).toEqual(onDisk);
    expect(Object.keys(onDisk)).toEqual([
      "$schema", "productName", "tagline", "identifier", "version", "sidecarName", "argsTemplates", "reportKind",
      "inputMode", "acceptedExtensions", "inputLabel", "inputHint", "limitations", "visualProof", "exportProduces",
      "formatNotice", "brand",
    ]);
  });

  it("built values as the page reads them", () => {
    expect(inputHeading(manifest)).toBe("Choose your Publisher file");
    expect(acceptedExtensions(manifest)).toEqual(["pub"]);
    expect(exportProduces(manifest)).toHaveLength(5);
    expect(brandTint(manifest)).toBe("#2e5f8a");
    expect(gallerySettings(manifest)).toEqual({
      sourceExtensions: ["png", "jpg", "jpeg", "tif", "tiff", "bmp", "gif"],
      maxShown: 8,
      thumbMaxEdge: 240,
      title: "Your pictures — here they are",
      intro: expect.stringMatching(/^These came out of your file just now\./),
      altTemplate: "Picture {i} of {total} recovered from your file",
    });
  });

  it("defaults for an empty manifest", () => {
    expect([inputHeading({}), inputZoneLabel({}), inputAccessibleStart({}), inputHint({})]).toEqual([
      "Choose what to look inside", "Choose a file", "Choose input", "",
    ]);
    expect(acceptedExtensions({})).toBeNull();
    expect(manifestLimitations({})).toEqual([]);
    expect(gallerySettings({})).toBeNull();
    expect(endorsement({})).toBe("by Almeric");
    expect(brandTint({})).toBeNull();
    expect(formatNotice({})).toBeNull();
    expect(gallerySettings({ visualProof: { sourceExtensions: ["png"] } })).toMatchObject({
      maxShown: 8,
      thumbMaxEdge: 240,
      altTemplate: "Recovered picture {i} of {total} from your file",
    });
  });
});

describe("markup safety helpers", () => {
  it("esc escapes the five characters", () => {
    expect(esc(`<img src=x onerror='a()'> & "q"`)).toBe("&lt;img src=x onerror=&#39;a()&#39;&gt; &amp; &quot;q&quot;");
  });
  it.each([
    ["data:image/jpeg;base64,/9j/4AAQSkZJRg==", true],
    ["data:image/jpeg;base64,", true],
    ["data:image/png;base64,iVBORw0KGgo=", false],
    ['data:image/jpeg;base64,AA" onerror="x', false],
    ["data:image/jpeg;base64,AA==BB", false],
    ["javascript:alert(1)", false],
    [42, false],
  ])("data URL %j", (url, ok) => {
    expect(safeJpegDataUrl(url)).toBe(ok ? url : null);
  });
  it.each([
    [240, 240], [0, 0], [-1, null], [1.5, null], [Number.NaN, null], [Number.POSITIVE_INFINITY, null], ["240", null], [2 ** 32, null],
  ])("dimension %j", (v, out) => {
    expect(safeDimension(v)).toBe(out);
  });
});
