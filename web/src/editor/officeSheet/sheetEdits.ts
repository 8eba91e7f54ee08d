// The workbook editor's changes as the page keeps them: at most one entry per cell (sheet
// position, row, column), merging the user's successive changes, holding only what differs from
// the file, and sent to the back end as the cell edits of one save.

import type { SheetGrid } from '../../core/contract.gen';

export type GridCell = SheetGrid['rows'][number]['cells'][number];
export type Align = '' | 'left' | 'center' | 'right';

export interface CellLook {
  bold: boolean;
  italic: boolean;
  color: string | null;
  fill: string | null;
  align: string;
}

export interface Pending {
  input?: string;
  bold?: boolean;
  italic?: boolean;
  color?: string;
  fill?: string;
  align?: string;
}

export type EditMap = ReadonlyMap<string, Pending>;

export interface CellEditOut {
  sheet: number;
  cell: string;
  input?: string;
  style?: { bold?: boolean; italic?: boolean; color?: string; fill?: string; align?: string };
}

/** Column letters of a column index from 0: 0 is A, 26 is AA. */
export function columnName(c: number): string {
  let n = c + 1;
  let out = '';
  while (n > 0) {
    const d = (n - 1) % 26;
    out = String.fromCharCode(65 + d) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

export function cellKey(sheet: number, r: number, c: number): string {
  return `${sheet}:${r}:${c}`;
}

/** The look a cell of the file has; an empty position has the plain look. */
export function fileLook(cell: GridCell | undefined): CellLook {
  return cell
    ? {
        bold: cell.bold,
        italic: cell.italic,
        color: cell.color,
        fill: cell.fill,
        align: cell.align,
      }
    : { bold: false, italic: false, color: null, fill: null, align: '' };
}

function withoutEmpty(map: Map<string, Pending>, key: string, p: Pending): Map<string, Pending> {
  if (Object.keys(p).length === 0) map.delete(key);
  else map.set(key, p);
  return map;
}

/** The map with a typed input: kept only while it differs from the cell's input in the file. */
export function setInput(
  edits: EditMap,
  sheet: number,
  r: number,
  c: number,
  cell: GridCell | undefined,
  text: string,
): Map<string, Pending> {
  const key = cellKey(sheet, r, c);
  const next = new Map(edits);
  const p: Pending = { ...(edits.get(key) ?? {}) };
  if (text === (cell?.input ?? '')) delete p.input;
  else p.input = text;
  return withoutEmpty(next, key, p);
}

type Aspect = 'bold' | 'italic' | 'color' | 'fill' | 'align';

/** The map with one aspect of a cell's look set; setting it back to the file's look drops it.
 * Colours are "#rrggbb", or "" for automatic colour and no fill. */
export function setLook(
  edits: EditMap,
  sheet: number,
  r: number,
  c: number,
  cell: GridCell | undefined,
  aspect: Aspect,
  value: boolean | string,
): Map<string, Pending> {
  const key = cellKey(sheet, r, c);
  const next = new Map(edits);
  const p: Pending = { ...(edits.get(key) ?? {}) };
  const file = fileLook(cell);
  const fileValue =
    aspect === 'color' || aspect === 'fill' ? (file[aspect] ?? '').toLowerCase() : file[aspect];
  const given = typeof value === 'string' ? value.toLowerCase() : value;
  if (given === fileValue) delete p[aspect];
  else (p as Record<Aspect, boolean | string>)[aspect] = given;
  return withoutEmpty(next, key, p);
}

/** What the grid shows for a cell: the file's look with the pending changes over it. */
export function shownLook(cell: GridCell | undefined, p: Pending | undefined): CellLook {
  const look = fileLook(cell);
  if (!p) return look;
  return {
    bold: p.bold ?? look.bold,
    italic: p.italic ?? look.italic,
    color: p.color === undefined ? look.color : p.color === '' ? null : p.color,
    fill: p.fill === undefined ? look.fill : p.fill === '' ? null : p.fill,
    align: p.align ?? look.align,
  };
}

/** The CSS text-align of a shown alignment: general aligns numbers right, the rest left. */
export function textAlign(align: string, kind: string): 'left' | 'center' | 'right' {
  if (align === 'left' || align === 'center' || align === 'right') return align;
  return kind === 'n' ? 'right' : 'left';
}

/** The cell edits of one save, in sheet, row and column order. */
export function cellEdits(edits: EditMap): CellEditOut[] {
  const out: { at: [number, number, number]; edit: CellEditOut }[] = [];
  for (const [key, p] of edits) {
    const [sheet, r, c] = key.split(':').map(Number) as [number, number, number];
    const edit: CellEditOut = { sheet, cell: `${columnName(c)}${r}` };
    if (p.input !== undefined) edit.input = p.input;
    const style: NonNullable<CellEditOut['style']> = {};
    for (const aspect of ['bold', 'italic', 'color', 'fill', 'align'] as const)
      if (p[aspect] !== undefined) (style as Record<Aspect, unknown>)[aspect] = p[aspect];
    if (Object.keys(style).length > 0) edit.style = style;
    out.push({ at: [sheet, r, c], edit });
  }
  out.sort((a, b) => a.at[0] - b.at[0] || a.at[1] - b.at[1] || a.at[2] - b.at[2]);
  return out.map((e) => e.edit);
}

/** The positions a merged cell covers (its own top-left excluded), as "r:c". */
export function coveredCells(grid: SheetGrid): Set<string> {
  const covered = new Set<string>();
  const rowIndex = new Map(grid.rows.map((row, i) => [row.r, i]));
  const colIndex = new Map(grid.cols.map((col, i) => [col.c, i]));
  for (const row of grid.rows) {
    for (const cell of row.cells) {
      if (cell.rs <= 1 && cell.cs <= 1) continue;
      const ri = rowIndex.get(row.r) ?? 0;
      const ci = colIndex.get(cell.c) ?? 0;
      for (let dr = 0; dr < cell.rs; dr++) {
        for (let dc = 0; dc < cell.cs; dc++) {
          if (dr === 0 && dc === 0) continue;
          const rr = grid.rows[ri + dr]?.r;
          const cc = grid.cols[ci + dc]?.c;
          if (rr !== undefined && cc !== undefined) covered.add(`${rr}:${cc}`);
        }
      }
    }
  }
  return covered;
}
