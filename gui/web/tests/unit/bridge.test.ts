import { afterEach, describe, expect, it } from "vitest";
import { errorText, getBridge, type DragDropEvent } from "../../src/bridge";

const g = globalThis as unknown as { window?: unknown };

afterEach(() => {
  delete g.window;
});

describe("the WebKit form of the bridge", () => {
  it("posts commands and dialogs to the shell's handlers and unwraps their replies", async () => {
    const posted: [string, unknown][] = [];
    const handler = (name: string, reply: (m: unknown) => Promise<unknown>) => ({
      postMessage: (m: unknown) => {
        posted.push([name, m]);
        return reply(m);
      },
    });
    const w: Record<string, unknown> = {
      webkit: {
        messageHandlers: {
          korvaneInvoke: handler("korvaneInvoke", (m) =>
            (m as { command: string }).command === "bad" ? Promise.reject(new Error("command bad not found")) : Promise.resolve({ exitCode: 0 }),
          ),
          korvaneDialog: handler("korvaneDialog", (m) => Promise.resolve((m as { directory: boolean }).directory ? null : "/a/b.pub")),
        },
      },
    };
    g.window = w;
    const bridge = getBridge();
    expect(await bridge.invoke("run_korvane", { inputPath: "/a/b.pub", exportDir: null, phase: "preview" })).toEqual({ exitCode: 0 });
    await expect(bridge.invoke("bad", {})).rejects.toThrow("command bad not found");
    expect(await bridge.openDialog({ directory: false, filters: [{ name: "Supported files", extensions: ["pub"] }] })).toBe("/a/b.pub");
    expect(await bridge.openDialog({ directory: true, filters: [] })).toBeNull();
    expect(posted).toEqual([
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
