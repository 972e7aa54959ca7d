import type { OriginalShown, PreviewModel, VisualProofResult } from "./report";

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
  // What the last run shows of the original (report.ts, originalShown): the
  // done card and the generic error card say their one sentence about it by
  // this, and call it unchanged only when the report shows it so.
  original: OriginalShown;
  // Whether the generic error card's cause, as the run's own line gives it,
  // lies outside the program: the file, the folder, a limit or the disk.
  errorOutside: boolean;
  // The run's line for an export whose files were not all written in full
  // (the run command's `warning`); null when every file was.
  exportWarning: string | null;
  // What "Show me the folder" failed with, shown on the done card.
  revealError: string | null;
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
    original: "unconfirmed",
    errorOutside: false,
    exportWarning: null,
    revealError: null,
  };
}
