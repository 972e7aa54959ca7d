import { afterEach, describe, expect, it } from "vitest";
import { errorText, getBridge, type DragDropEvent } from "../../src/bridge";

const g = globalThis as unknown as { window?: unknown };

afterEach(() => {
  delete g.window;
});

describe("the WebKit form of the bridge", () => {
  // A stand-in for the shell: it records each posted message and answers it
  // later, as the window does, by calling window.__korvaneReply(id, envelope).
  function fakeShell(answer: (name: string, m: Record<string, unknown>) => unknown) {
    const posted: [string, Record<string, unknown>][] = [];
    const w: Record<string, unknown> = {};
    const handler = (name: string) => ({
      postMessage: (m: Record<string, unknown>) => {
        posted.push([name, m]);
        const envelope = answer(name, m);
        setTimeout(() => (w.__korvaneReply as (id: unknown, e: unknown) => void)(m.id, envelope), 0);
        return undefined;
      },
    });
    w.webkit = { messageHandlers: { korvaneInvoke: handler("korvaneInvoke"), korvaneDialog: handler("korvaneDialog") } };
    return { w, posted };
  }

  it("posts commands and dialogs with ids and settles each from the shell's answer", async () => {
    const { w, posted } = fakeShell((name, m) => {
      if (name === "korvaneDialog") return { ok: true, value: m.directory ? null : "/a/b.pub" };
      return m.command === "bad" ? { ok: false, error: "command bad not found" } : { ok: true, value: { exitCode: 0 } };
    });
    g.window = w;
    const bridge = getBridge();
    expect(await bridge.invoke("run_korvane", { inputPath: "/a/b.pub", exportDir: null, phase: "preview" })).toEqual({ exitCode: 0 });
    await expect(bridge.invoke("bad", {})).rejects.toBe("command bad not found");
    expect(await bridge.openDialog({ directory: false, filters: [{ name: "Supported files", extensions: ["pub"] }] })).toBe("/a/b.pub");
    expect(await bridge.openDialog({ directory: true, filters: [] })).toBeNull();
    const ids = posted.map(([, m]) => m.id);
    expect(new Set(ids).size).toBe(4);
    expect(posted.map(([name, { id: _id, ...rest }]) => [name, rest])).toEqual([
      ["korvaneInvoke", { command: "run_korvane", args: { inputPath: "/a/b.pub", exportDir: null, phase: "preview" } }],
      ["korvaneInvoke", { command: "bad", args: {} }],
      ["korvaneDialog", { directory: false, filters: [{ name: "Supported files", extensions: ["pub"] }] }],
      ["korvaneDialog", { directory: true, filters: [] }],
    ]);

    const seen: DragDropEvent[] = [];
    bridge.onDragDrop((e) => seen.push(e));
    const deliver = w.__korvaneDragDrop as (e: unknown) => void;
    deliver({ type: "enter", paths: [] });
    deliver({ type: "drop", paths: ["/a/b.pub", 7, null] });
    deliver({ type: "explode", paths: ["/x"] });
    deliver("drop");
    deliver({ type: "leave" });
    expect(seen).toEqual([
      { type: "enter", paths: [] },
      { type: "drop", paths: ["/a/b.pub"] },
      { type: "leave", paths: [] },
    ]);
  });

  it("answers in any order settle their own calls; stray and repeated answers change nothing", async () => {
    const posted: Record<string, unknown>[] = [];
    const w: Record<string, unknown> = {
      webkit: { messageHandlers: { korvaneInvoke: { postMessage: (m: Record<string, unknown>) => void posted.push(m) } } },
    };
    g.window = w;
    const bridge = getBridge();
    const reply = w.__korvaneReply as (id: unknown, e: unknown) => void;
    const first = bridge.invoke("make_thumbnails", { paths: [], maxEdge: 240 });
    const second = bridge.invoke("read_text_snippet", { path: "/a.txt", maxChars: 500 });
    const [a, b] = posted.map((m) => m.id);
    reply(b, { ok: true, value: "snippet" });
    reply(b, { ok: false, error: "too late" });
    reply(9999, { ok: true, value: "nobody's" });
    reply(String(a), { ok: true, value: "wrong type of id" });
    reply(a, "not an envelope");
    reply(a, { ok: false, error: "Could not read the file." });
    expect(await second).toBe("snippet");
    await expect(first).rejects.toBe("Could not read the file.");
  });

  it("without the handlers: commands reject and subscribing throws", async () => {
    g.window = {};
    const bridge = getBridge();
    await expect(bridge.invoke("run_korvane", {})).rejects.toThrow(/korvaneInvoke/);
    expect(() => bridge.onDragDrop(() => undefined)).toThrow();
  });

  it("an injected bridge is used as it is", () => {
    const injected = { invoke: async () => 1, openDialog: async () => null, onDragDrop: () => undefined };
    g.window = { __korvaneBridge: injected };
    expect(getBridge()).toBe(injected);
  });

  it.each([
    ["plain text", "plain text"],
    [new Error("from an Error"), "from an Error"],
    [42, "42"],
  ])("rejection %j reads as text", (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});
