// The page's only way out to the shell. See BRIDGE.md for the contract the
// shell implements; keep the two in step.
//
//   invoke(command, args)          -> Promise<result>, rejects with the error text
//   openDialog({directory, filters}) -> Promise<path | null>
//   onDragDrop(listener)           listener({type: "enter"|"over"|"leave"|"drop", paths})
//
// When `window.__korvaneBridge` already exists at start (the browser tests
// inject a stub there) it is used as is; otherwise the bridge is built from
// the WebKit script message handlers `korvaneInvoke` and `korvaneDialog`, and
// the shell delivers drag-and-drop events by calling
// `window.__korvaneDragDrop(event)`.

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

interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface BridgeWindow {
  __korvaneBridge?: KorvaneBridge;
  __korvaneDragDrop?: (event: unknown) => void;
  webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
}

// A rejection from the shell is shown to the user as text.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function handler(w: BridgeWindow, name: string): ReplyHandler {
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

function webkitBridge(w: BridgeWindow): KorvaneBridge {
  return {
    invoke(command, args) {
      try {
        return handler(w, "korvaneInvoke").postMessage({ command, args });
      } catch (e) {
        return Promise.reject(e);
      }
    },
    async openDialog(options) {
      const picked = await handler(w, "korvaneDialog").postMessage(options);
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
