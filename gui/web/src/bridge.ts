// The page's only way out to the shell. See BRIDGE.md for the contract the
// shell implements; keep the two in step.
//
//   invoke(command, args)          -> Promise<result>, rejects with the error text
//   openDialog({directory, filters}) -> Promise<path | null>
//   onDragDrop(listener)           listener({type: "enter"|"over"|"leave"|"drop", paths})
//
// When `window.__korvaneBridge` already exists at start (the browser tests
// inject a stub there) it is used as is; otherwise the bridge is built from
// the WebKit script message handlers `korvaneInvoke` and `korvaneDialog`.
// Each call is posted with an id of its own; the shell answers later by
// calling `window.__korvaneReply(id, envelope)`, which settles that call, and
// delivers drag-and-drop events by calling `window.__korvaneDragDrop(event)`.

export type DragDropType = "enter" | "over" | "leave" | "drop";

export interface DragDropEvent {
  type: DragDropType;
  paths: string[];
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  directory: boolean;
  filters: DialogFilter[];
}

export interface KorvaneBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  openDialog(options: DialogOptions): Promise<string | null>;
  onDragDrop(listener: (event: DragDropEvent) => void): void;
}

interface MessageHandler {
  postMessage(message: unknown): unknown;
}

interface BridgeWindow {
  __korvaneBridge?: KorvaneBridge;
  __korvaneDragDrop?: (event: unknown) => void;
  __korvaneReply?: (id: unknown, envelope: unknown) => void;
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
}

// The shell's answer to one call: {ok: true, value} or {ok: false, error}.
interface Envelope {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

interface PendingCall {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

// Calls posted to the shell and not answered yet, by id. Ids are never
// reused within a page, so a late answer can only settle its own call.
const pending = new Map<number, PendingCall>();
let lastCallId = 0;

// A rejection from the shell is shown to the user as text.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function handler(w: BridgeWindow, name: string): MessageHandler {
  const h = w.webkit?.messageHandlers?.[name];
  if (!h) throw new Error(`the shell's "${name}" handler is missing`);
  return h;
}

function isDragDropType(v: unknown): v is DragDropType {
  return v === "enter" || v === "over" || v === "leave" || v === "drop";
}

// Events from the shell are checked before they reach the page: only the four
// types, and only string paths.
export function normalizeDragDrop(raw: unknown): DragDropEvent | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as { type?: unknown; paths?: unknown };
  if (!isDragDropType(r.type)) return null;
  const paths = Array.isArray(r.paths) ? r.paths.filter((p): p is string => typeof p === "string") : [];
  return { type: r.type, paths };
}

// Settles the call `id` with the shell's envelope: its value resolves the
// call, its error text rejects it. An answer for no pending call (or not an
// envelope) is dropped.
export function settleCall(id: unknown, envelope: unknown): void {
  if (typeof id !== "number") return;
  const call = pending.get(id);
  if (!call || typeof envelope !== "object" || envelope === null) return;
  pending.delete(id);
  const e = envelope as Envelope;
  if (e.ok === true) call.resolve(e.value);
  else call.reject(typeof e.error === "string" ? e.error : String(e.error));
}

// Posts `fields` with a new id to the named handler; the promise is settled
// by the shell's answer through `window.__korvaneReply`.
function post(w: BridgeWindow, name: string, fields: Record<string, unknown>): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const id = ++lastCallId;
    try {
      const h = handler(w, name);
      pending.set(id, { resolve, reject });
      h.postMessage({ id, ...fields });
    } catch (e) {
      pending.delete(id);
      reject(e);
    }
  });
}

function webkitBridge(w: BridgeWindow): KorvaneBridge {
  w.__korvaneReply = settleCall;
  return {
    invoke(command, args) {
      return post(w, "korvaneInvoke", { command, args });
    },
    async openDialog(options) {
      const picked = await post(w, "korvaneDialog", { ...options });
      return typeof picked === "string" ? picked : null;
    },
    onDragDrop(listener) {
      if (!w.webkit?.messageHandlers) throw new Error("no WebKit message handlers: drag and drop is unavailable");
      w.__korvaneDragDrop = (raw: unknown) => {
        const ev = normalizeDragDrop(raw);
        if (ev) listener(ev);
      };
    },
  };
}

export function getBridge(): KorvaneBridge {
  const w = window as unknown as BridgeWindow;
  return w.__korvaneBridge ?? webkitBridge(w);
}
