// Where a drag inside the main window, or a drop of files from another program, sends its items.
// Plain rules: the page finds the pane and row under the pointer and asks here.

import { joinPath } from './paths';
import { sameLocation } from './store/tabQueries';

/** A copy (or move) for the transfer flow to confirm: the same request the copy key makes. */
export interface TransferRequest {
  paths: string[];
  dest: string;
  move: boolean;
  /** The side the items come from; the drop target's side for files from other programs. */
  side: number;
}

export interface InternalDrop {
  sourceSide: number;
  sourcePath: string;
  names: readonly string[];
  targetSide: number;
  targetPath: string;
  /** The folder row under the pointer in the target pane, if any. */
  folder: string | null;
  move: boolean;
}

/**
 * A drop of a drag that started in a pane. The destination is the target pane's location, or the
 * folder row under the pointer (never ".."). Nothing happens when the items would land where they
 * are, or when a dragged folder would go into itself.
 */
export function internalDrop(drop: InternalDrop): TransferRequest | null {
  if (drop.names.length === 0) return null;
  const dest =
    drop.folder !== null && drop.folder !== '..'
      ? joinPath(drop.targetPath, drop.folder)
      : drop.targetPath;
  if (drop.targetSide === drop.sourceSide && sameLocation(dest, drop.sourcePath)) return null;
  const paths = drop.names.map((n) => joinPath(drop.sourcePath, n));
  if (paths.some((p) => sameLocation(p, dest))) return null;
  return { paths, dest, move: drop.move, side: drop.sourceSide };
}

/** A shell drag-and-drop event: type, the dropped local paths and a point in device pixels. */
export interface ShellDragEvent {
  type: string;
  paths: string[];
  x: number;
  y: number;
}

/** Reads the shell's event payload; null for anything malformed. */
export function readShellDragEvent(payload: unknown): ShellDragEvent | null {
  if (payload === null || typeof payload !== 'object') return null;
  const p = payload as { type?: unknown; paths?: unknown; position?: unknown };
  if (typeof p.type !== 'string') return null;
  const paths = Array.isArray(p.paths)
    ? p.paths.filter((x): x is string => typeof x === 'string')
    : [];
  const pos = (p.position ?? {}) as { x?: unknown; y?: unknown };
  const x = typeof pos.x === 'number' && Number.isFinite(pos.x) ? pos.x : 0;
  const y = typeof pos.y === 'number' && Number.isFinite(pos.y) ? pos.y : 0;
  return { type: p.type, paths, x, y };
}

/** A point in device pixels in page pixels (a missing or odd ratio counts as 1). */
export function pagePoint(x: number, y: number, ratio: number): { x: number; y: number } {
  const r = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  return { x: x / r, y: y / r };
}

/**
 * Files dropped from another program: copied into the pane under the point, or into the active
 * side when the point is outside both panes.
 */
export function externalDrop(
  paths: readonly string[],
  paneUnder: number | null,
  activeSide: number,
  locations: readonly string[],
): TransferRequest | null {
  if (paths.length === 0) return null;
  const side = paneUnder ?? activeSide;
  const dest = locations[side];
  if (dest === undefined) return null;
  return { paths: [...paths], dest, move: false, side };
}
