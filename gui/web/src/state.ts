import type { PreviewModel, VisualProofResult } from "./report";

export type Phase = "idle" | "chosen" | "scanning" | "preview" | "exporting" | "done" | "error";

export interface DropMessage {
  tone: "info" | "warn";
  text: string;
}

// The page's whole state: every change replaces fields here and re-renders.
export interface PageState {
  phase: Phase;
  inputPath: string | null;
  preview: PreviewModel | null;
  snippet: string | null;
  proof: VisualProofResult | null;
  exportDir: string | null;
  errorMessage: string | null;
  dropMessage: DropMessage | null;
  // Whether the last run's report shows the original unchanged (both
  // checksums of every file present and equal): the done card and the
  // generic error card say so only then.
  originalUnchanged: boolean;
}

export function initialState(): PageState {
  return {
    phase: "idle",
    inputPath: null,
    preview: null,
    snippet: null,
    proof: null,
    exportDir: null,
    errorMessage: null,
    dropMessage: null,
    originalUnchanged: false,
  };
}
