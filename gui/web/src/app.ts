// The page's controller: one state record, a full re-render after every
// change, and the handlers bound to the freshly rendered elements.
import { errorText, type DragDropEvent, type KorvaneBridge } from "./bridge";
import { decideDrop } from "./drop";
import { acceptedExtensions, brandTint, productName, type Manifest } from "./manifest";
import { collectGallery, explainRun, originalShown, readCommandFailure, readExitFailure } from "./report";
import { initialState, type PageState } from "./state";
import { renderPage } from "./view";

export function startPage(root: HTMLElement, m: Manifest, bridge: KorvaneBridge): void {
  let state: PageState = initialState();
  // Nested dragenter/dragleave pairs over the zone's children.
  let dragDepth = 0;
  // The page had the keyboard focus when its control went away in a render
  // (the scan button, once the scan starts), and no later card has offered a
  // main control to take it yet.
  let focusOwed = false;

  const invoke = (command: string, args: Record<string, unknown>) => bridge.invoke(command, args);

  function update(change: Partial<PageState>): void {
    state = { ...state, ...change };
    render();
  }

  // Started and not awaited: the next run wipes the staging folder anyway.
  function discardStaging(): void {
    invoke("discard_preview_staging", {}).catch(() => undefined);
  }

  function dropzone(): HTMLElement | null {
    return root.querySelector<HTMLElement>("#dropzone");
  }

  function highlight(on: boolean): void {
    const zone = dropzone();
    if (!zone) return;
    zone.classList.toggle("drag-over", on);
    if (on) zone.setAttribute("aria-dropeffect", "copy");
    else zone.removeAttribute("aria-dropeffect");
  }

  async function chooseFile(): Promise<void> {
    const exts = acceptedExtensions(m);
    let picked: string | null;
    try {
      picked = await bridge.openDialog({
        directory: false,
        filters: exts === null ? [] : [{ name: "Supported files", extensions: exts }],
      });
    } catch (e) {
      console.warn(`[dialog] the file dialog failed: ${errorText(e)}`);
      return;
    }
    if (typeof picked !== "string") return;
    update({ inputPath: picked, phase: "chosen", dropMessage: null });
  }

  function onDragDrop(ev: DragDropEvent): void {
    if (!dropzone()) return;
    if (ev.type === "enter" || ev.type === "over") return highlight(true);
    highlight(false);
    dragDepth = 0;
    if (ev.type === "leave") return;
    const outcome = decideDrop(m, ev.paths);
    if (outcome.kind === "rejected") {
      update({ dropMessage: outcome.message });
      return;
    }
    update({ inputPath: outcome.path, phase: "chosen", dropMessage: outcome.message });
    dropzone()?.focus();
  }

  async function scan(): Promise<void> {
    const inputPath = state.inputPath;
    if (inputPath === null) return;
    update({ phase: "scanning", snippet: null, proof: null });
    let preview;
    try {
      const result = await invoke("run_korvane", { inputPath, exportDir: null, phase: "preview" });
      preview = explainRun(m, result);
    } catch (e) {
      discardStaging();
      const reason = errorText(e);
      // The page's own reading of a report starts with none of the command's
      // own error openings, so it reads as a run that did read the file.
      const failure = readCommandFailure(reason);
      update({
        preview: null,
        phase: "error",
        errorMessage: `In plain terms: the korvane tool couldn't start (${reason}).`,
        original: failure.original,
        errorOutside: failure.outside,
      });
      return;
    }
    if (!preview.ok) {
      discardStaging();
      update({ preview, phase: "error" });
      return;
    }
    let snippet: string | null = null;
    if (preview.snippetPath !== null) {
      try {
        const text = await invoke("read_text_snippet", { path: preview.snippetPath, maxChars: 500 });
        snippet = typeof text === "string" ? text : null;
      } catch {
        snippet = null;
      }
    }
    const proof = await collectGallery(m, preview, invoke);
    if (proof.totalFound > 0) {
      console.log(
        `[preview] visual proof: ${proof.thumbs.length}/${proof.totalFound} thumbnails in ${Math.round(proof.elapsedMs)}ms`,
      );
    }
    // Only now: the snippet and the thumbnails were read from the staging folder.
    discardStaging();
    update({ preview, snippet, proof, phase: "preview" });
  }

  async function exportRun(): Promise<void> {
    const inputPath = state.inputPath;
    if (inputPath === null) return;
    let folder: string | null;
    try {
      folder = await bridge.openDialog({ directory: true, filters: [] });
    } catch (e) {
      console.warn(`[dialog] the folder dialog failed: ${errorText(e)}`);
      return;
    }
    if (typeof folder !== "string") return;
    update({ phase: "exporting" });
    let result: unknown;
    try {
      result = await invoke("run_korvane", { inputPath, exportDir: folder, phase: "export" });
    } catch (e) {
      const reason = errorText(e);
      const failure = readCommandFailure(reason);
      update({
        phase: "error",
        errorMessage: `In plain terms: the export couldn't run (${reason}).`,
        original: failure.original,
        errorOutside: failure.outside,
      });
      return;
    }
    const r = (typeof result === "object" && result !== null ? result : {}) as {
      exitCode?: unknown;
      stderr?: unknown;
      warning?: unknown;
    };
    // Anything but a clean 0 (a missing status included) is not a success.
    if (r.exitCode !== 0) {
      const stderr = typeof r.stderr === "string" ? r.stderr : "";
      const nl = stderr.indexOf("\n");
      const failure = readExitFailure(result);
      update({
        phase: "error",
        errorMessage: `In plain terms: the export run didn't finish cleanly. ${nl < 0 ? stderr : stderr.slice(0, nl)}`,
        original: failure.original,
        errorOutside: failure.outside,
      });
      return;
    }
    // A clean 0 whose exports were not all written in full carries the run's
    // line saying so; the done card shows it.
    const warning = typeof r.warning === "string" && r.warning.trim() !== "" ? r.warning : null;
    update({ exportDir: folder, phase: "done", original: originalShown(result), exportWarning: warning, revealError: null });
  }

  async function reveal(): Promise<void> {
    if (state.exportDir === null) return;
    try {
      await invoke("reveal_in_folder", { path: state.exportDir });
      if (state.revealError !== null) update({ revealError: null });
    } catch (e) {
      // The command's own words: the folder gone, an internal area, or the
      // file manager that could not be started.
      if (state.phase === "done") update({ revealError: errorText(e) });
    }
  }

  function reset(): void {
    discardStaging();
    update({ ...initialState() });
  }

  function bind(): void {
    const zone = dropzone();
    if (zone) {
      zone.addEventListener("click", () => void chooseFile());
      zone.addEventListener("keydown", (e) => {
        if (e.key === "Enter" || e.key === " " || e.key === "Spacebar") {
          e.preventDefault();
          void chooseFile();
        }
      });
      zone.addEventListener("dragenter", (e) => {
        e.preventDefault();
        e.stopPropagation();
        dragDepth += 1;
        highlight(true);
      });
      zone.addEventListener("dragover", (e) => {
        e.preventDefault();
        e.stopPropagation();
        if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
        highlight(true);
      });
      zone.addEventListener("dragleave", (e) => {
        e.preventDefault();
        e.stopPropagation();
        dragDepth -= 1;
        if (dragDepth <= 0) {
          dragDepth = 0;
          highlight(false);
        }
      });
      // The dropped items themselves arrive through the shell's event.
      zone.addEventListener("drop", (e) => {
        e.preventDefault();
        e.stopPropagation();
        dragDepth = 0;
        highlight(false);
      });
    }
    root.querySelector("#scan-btn")?.addEventListener("click", () => void scan());
    root.querySelector("#export-btn")?.addEventListener("click", () => void exportRun());
    root.querySelector("#reveal-btn")?.addEventListener("click", () => void reveal());
    for (const b of root.querySelectorAll(".reset-btn")) b.addEventListener("click", reset);
  }

  // Each phase's main control: where the focus goes when the control that had
  // it is gone. The working cards have none. A preview takes it on its
  // heading, so the user reads it from the top and the next Tab walks its
  // controls in order: no Enter starts an export the user has not seen.
  const MAIN_CONTROL: Record<PageState["phase"], string | null> = {
    idle: "#dropzone",
    chosen: "#scan-btn",
    scanning: null,
    preview: "#preview-heading",
    exporting: null,
    done: "#reveal-btn",
    error: "#reset-btn",
  };

  // A render replaces every element, so the focused control would be lost
  // and the focus would fall back to the body: it is given back to the
  // control with the same id, or else to the new card's main control.
  function render(): void {
    const active = document.activeElement;
    const focusInside = active instanceof HTMLElement && active !== root && root.contains(active);
    const focusedId = focusInside ? active.id : "";
    root.innerHTML = renderPage(m, state);
    bind();
    if (!focusInside && !focusOwed) return;
    const same = focusedId === "" ? null : root.querySelector<HTMLElement>(`[id="${focusedId}"]`);
    const main = MAIN_CONTROL[state.phase];
    const target = same ?? (main === null ? null : root.querySelector<HTMLElement>(main));
    if (target === null || (target instanceof HTMLButtonElement && target.disabled)) {
      focusOwed = true;
      return;
    }
    focusOwed = false;
    // The control is brought into view and marked for the focus ring: a
    // focus moved by script after a mouse click does not match
    // :focus-visible in every engine, and an unseen focus is how the next
    // Enter came to open a dialog the user did not see coming.
    target.setAttribute("data-focus-ring", "");
    target.focus({ preventScroll: true });
    if (target.id === "preview-heading") showFromTop(target.closest<HTMLElement>(".card") ?? target);
    else target.scrollIntoView({ block: "nearest", inline: "nearest" });
  }

  // The card is scrolled to its top when its top or its counts are out of
  // sight; when both are in view it stays where it is, with what stands above
  // it (the checksum line).
  function showFromTop(card: HTMLElement): void {
    const counts = card.querySelector<HTMLElement>(".tallies") ?? card;
    if (card.getBoundingClientRect().top < 0 || counts.getBoundingClientRect().bottom > window.innerHeight) {
      card.scrollIntoView({ block: "start", inline: "nearest" });
    }
  }

  document.title = `${productName(m)} — preview`;
  const tint = brandTint(m);
  if (tint !== null) document.documentElement.style.setProperty("--tint", tint);

  render();

  // Nothing dropped outside the zone may make the web view open the file.
  for (const type of ["dragover", "drop"]) {
    window.addEventListener(type, (e) => {
      e.preventDefault();
      const dt = (e as DragEvent).dataTransfer;
      if (dt) dt.dropEffect = "none";
    });
  }

  try {
    bridge.onDragDrop(onDragDrop);
  } catch (e) {
    console.warn(`[drop] could not subscribe to drag-and-drop events; drops are off: ${errorText(e)}`);
  }
}
