// Where the file list hands its drops on: the drag record (which pane a drag is over, which the
// pane shows as `dropping`), the copy or move request of a drop, and the files other programs
// drop on the window, which the shell delivers as the event "tw:drag-drop".

import { useEffect, useSyncExternalStore } from 'react';
import { events } from '../../core/api';
import {
  externalDrop,
  pagePoint,
  readShellDragEvent,
  type TransferRequest,
} from '../../core/dropRules';
import { panelStore } from '../../core/panelStore';

/** The page event that carries a drop's copy or move request to the transfer flow. */
export const TRANSFER_EVENT = 'tw:transfer';

/** Opens the copy (or move) flow for a drop, as the copy and move keys do. */
export function requestTransfer(request: TransferRequest): void {
  window.dispatchEvent(new CustomEvent<TransferRequest>(TRANSFER_EVENT, { detail: request }));
}

// --- drag record --------------------------------------------------------------------------------

let over: number | null = null;
const watchers = new Set<() => void>();

/** Sets the pane a drag is over (null: none). */
export function setDragOver(side: number | null): void {
  if (over === side) return;
  over = side;
  for (const w of [...watchers]) w();
}

function watch(listener: () => void): () => void {
  watchers.add(listener);
  return () => watchers.delete(listener);
}

/** True while a drag is over the pane of `side`. */
export function useDropping(side: number): boolean {
  return useSyncExternalStore(watch, () => over === side);
}

/** The side of the pane at a point of the page, or null. */
export function paneAt(x: number, y: number): number | null {
  const el = document.elementFromPoint(x, y)?.closest('[data-pane]');
  const side = Number(el?.getAttribute('data-pane'));
  return el && (side === 0 || side === 1) ? side : null;
}

// --- files from other programs ------------------------------------------------------------------

function onShellDrag(payload: unknown): void {
  const event = readShellDragEvent(payload);
  if (event === null || event.type !== 'drop') return;
  const at = pagePoint(event.x, event.y, window.devicePixelRatio);
  const state = panelStore.get();
  const request = externalDrop(
    event.paths,
    paneAt(at.x, at.y),
    state.side,
    [0, 1].map((side) => panelStore.activeTab(side).path),
  );
  if (request !== null) requestTransfer(request);
}

let users = 0;
let subscription: Promise<() => void> | null = null;

/** Follows the shell's drop events while at least one file list is shown. */
export function useShellDrops(): void {
  useEffect(() => {
    if (users++ === 0) subscription = events.dragDrop(onShellDrag);
    return () => {
      if (--users > 0 || subscription === null) return;
      const ending = subscription;
      subscription = null;
      ending.then(
        (unlisten) => unlisten(),
        () => undefined,
      );
    };
  }, []);
}
