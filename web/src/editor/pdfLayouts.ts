// The special layouts of a page's text that the plain line-by-line conversion would garble: a
// ranking (rank, item, number per row), four large figures in a grid of cards, a key-value
// listing, and two columns side by side. Each finder looks at a stretch of lines and, when its
// layout is there, answers which lines it covers and the Markdown it makes of them.

import { translateUi } from '../core/lang';
import {
  escapeMarkdown,
  lineText,
  markdownTable,
  plainBlocks,
  type Block,
  type Line,
  type Run,
} from './pdfMarkdown';

/** A layout found in lines[from, to). */
interface Found {
  from: number;
  to: number;
  block: Block;
}

const NUMERIC = /^[\d,.%]*\d[\d,.%]*$/u;
const wideGap = (t: number, pageWidth: number) => Math.max(2.8 * t, 0.04 * pageWidth);
const lineOf = (runs: Run[], y: number): Line => ({
  y,
  height: Math.max(0, ...runs.map((r) => r.height)),
  runs: [...runs].sort((a, b) => a.x - b.x),
});
const textOf = (runs: Run[], y = 0) => (runs.length === 0 ? '' : lineText(lineOf(runs, y)));
/** The lines whose y lies in [top, bottom), as index range. */
function linesBetween(lines: Line[], top: number, bottom: number): [number, number] {
  let from = lines.findIndex((l) => l.y >= top);
  if (from < 0) from = lines.length;
  let to = from;
  while (to < lines.length && lines[to].y < bottom) to++;
  return [from, to];
}

interface RankRow {
  rank: Run;
  value: Run;
}

/** Ranks 1, 2, 3, … down the left edge, each with a number at the right edge of its row. */
export function findRanking(lines: Line[], t: number, W: number): Found | null {
  const runs = lines.flatMap((l) => l.runs);
  const valueOf = (rank: Run) =>
    runs.find(
      (r) =>
        r !== rank &&
        NUMERIC.test(r.text.trim()) &&
        r.right >= 0.77 * W &&
        Math.abs(r.y - rank.y) <= 1.05 * t,
    ) ?? null;
  const ranks = runs.filter((r) => /^\d{1,3}$/u.test(r.text.trim()) && r.x < 0.15 * W);
  let best: RankRow[] = [];
  for (const first of ranks) {
    const firstValue = valueOf(first);
    if (!firstValue) continue;
    const chain: RankRow[] = [{ rank: first, value: firstValue }];
    for (;;) {
      const prev = chain[chain.length - 1].rank;
      const want = Number(prev.text.trim()) + 1;
      const next = ranks.find(
        (r) =>
          Number(r.text.trim()) === want &&
          Math.abs(r.x - prev.x) <= 0.6 * t &&
          r.y - prev.y >= 1.5 * t,
      );
      const value = next ? valueOf(next) : null;
      if (!next || !value) break;
      const rights = [...chain.map((c) => c.value.right), value.right];
      if (Math.max(...rights) - Math.min(...rights) > 1.2 * t) break;
      chain.push({ rank: next, value });
    }
    if (chain.length > best.length) best = chain;
  }
  if (best.length < 3) return null;
  const spacing = (best[best.length - 1].rank.y - best[0].rank.y) / (best.length - 1);
  const top = best[0].rank.y - 1.1 * t;
  const bottom = best[best.length - 1].rank.y + 0.6 * spacing;
  const rows: string[][] = [];
  for (let i = 0; i < best.length; i++) {
    const { rank, value } = best[i];
    const rowTop = rank.y - 1.1 * t;
    const rowBottom = i + 1 < best.length ? best[i + 1].rank.y - 1.1 * t : bottom;
    const [a, b] = linesBetween(lines, rowTop, rowBottom);
    const cut = value.x - 1.1 * t;
    const items: string[] = [];
    const values: string[] = [];
    for (const line of lines.slice(a, b)) {
      const rest = line.runs.filter((r) => r !== rank);
      const item = textOf(
        rest.filter((r) => r.x < cut),
        line.y,
      );
      const number = textOf(
        rest.filter((r) => r.x >= cut),
        line.y,
      );
      if (item) items.push(item);
      if (number) values.push(number);
    }
    if (items.length === 0 || values.length === 0) return null;
    rows.push([rank.text.trim(), items.join(' — '), values.join(' ')]);
  }
  const [from, to] = linesBetween(lines, top, bottom + 1e-9);
  if (to <= from) return null;
  const header = [translateUi('排名'), translateUi('項目'), translateUi('數值')];
  return { from, to, block: { y: lines[from].y, markdown: markdownTable(rows, header) } };
}

/** Four large numbers in two rows of two, each heading a card of text below it. */
export function findFourFigures(lines: Line[], t: number, W: number): Found | null {
  const big = lines
    .flatMap((l) => l.runs)
    .filter((r) => NUMERIC.test(r.text.trim().replace(/[+\-−]/gu, '')) && r.height >= 2 * t);
  if (big.length !== 4) return null;
  const partnered = big.every((r) =>
    big.some((o) => o !== r && Math.abs(o.y - r.y) <= 0.45 * t && Math.abs(o.x - r.x) > 0.23 * W),
  );
  if (!partnered) return null;
  const byY = [...big].sort((a, b) => a.y - b.y);
  const rowA = byY.slice(0, 2).sort((a, b) => a.x - b.x);
  const rowB = byY.slice(2).sort((a, b) => a.x - b.x);
  if (Math.abs(rowA[0].y - rowA[1].y) > 0.45 * t || Math.abs(rowB[0].y - rowB[1].y) > 0.45 * t)
    return null;
  if (Math.abs(rowA[0].x - rowB[0].x) > t || Math.abs(rowA[1].x - rowB[1].x) > t) return null;
  const rowDistance = rowB[0].y - rowA[0].y;
  if (rowDistance < 4 * t) return null;
  const split = Math.min(rowA[1].x, rowB[1].x) - 2 * t;
  const spans: [number, number][] = [
    [rowA[0].y - 0.6 * t, rowB[0].y - t],
    [rowB[0].y - 0.6 * t, rowB[0].y + 0.62 * rowDistance],
  ];
  const items: string[] = [];
  for (const [top, bottom] of spans) {
    for (const onLeft of [true, false]) {
      const texts = lines
        .filter((l) => l.y >= top && l.y < bottom)
        .map((l) =>
          textOf(
            l.runs.filter((r) => (onLeft ? r.right <= split : r.x >= split)),
            l.y,
          ),
        )
        .filter((s) => s !== '');
      if (texts.length < 2) return null;
      const [head, ...rest] = texts;
      items.push(`- **${escapeMarkdown(head)}** — ${rest.map(escapeMarkdown).join(' — ')}`);
    }
  }
  const [from, to] = linesBetween(lines, spans[0][0], spans[1][1]);
  return { from, to, block: { y: lines[from].y, markdown: items.join('\n') } };
}

/** Consecutive lines of a short key, one wide gap and a short value, aligned at the gap. */
export function findKeyValue(lines: Line[], t: number, W: number): Found | null {
  const wide = wideGap(t, W);
  const pairOf = (line: Line) => {
    const gaps = line.runs
      .map((r, i) => (i > 0 ? r.x - line.runs[i - 1].right : 0))
      .map((g, i) => (g > wide ? i : -1))
      .filter((i) => i > 0);
    if (gaps.length !== 1) return null;
    const key = textOf(line.runs.slice(0, gaps[0]), line.y);
    const value = textOf(line.runs.slice(gaps[0]), line.y);
    if ([...key].length > 48 || !/\p{L}/u.test(key) || [...value].length > 32) return null;
    return { key, value, at: line.runs[gaps[0]].x };
  };
  for (let i = 0; i < lines.length; i++) {
    const first = pairOf(lines[i]);
    if (!first) continue;
    const rows = [[first.key, first.value]];
    let j = i + 1;
    while (j < lines.length) {
      const next = pairOf(lines[j]);
      if (!next || Math.abs(next.at - first.at) > 1.5 * t) break;
      if (lines[j].y - lines[j - 1].y > 2.4 * t) break;
      rows.push([next.key, next.value]);
      j++;
    }
    if (rows.length >= 2)
      return { from: i, to: j, block: { y: lines[i].y, markdown: markdownTable(rows) } };
  }
  return null;
}

/** Lines set in two columns side by side, from the first line that shows the split. */
export function findTwoColumns(lines: Line[], t: number, W: number): Found | null {
  const wide = wideGap(t, W);
  const crosses = (line: Line, split: number) =>
    line.runs.some((r) => r.x < split && r.right > split);
  for (let i = 0; i < lines.length; i++) {
    const runs = lines[i].runs;
    for (let k = 1; k < runs.length; k++) {
      const gap = runs[k].x - runs[k - 1].right;
      if (runs[k - 1].right >= 0.61 * W || runs[k].x < 0.38 * W || runs[k].x > 0.71 * W) continue;
      if (gap <= wide) continue;
      const split = runs[k].x - Math.min(2.4 * t, gap / 2);
      let j = i;
      while (j < lines.length && !crosses(lines[j], split)) {
        if (j - i >= 4 && lines[j].y - lines[j - 1].y > Math.max(8.5 * t, 0.065 * W)) break;
        j++;
      }
      const span = lines.slice(i, j);
      const side = (onLeft: boolean) =>
        span
          .map((l) =>
            lineOf(
              l.runs.filter((r) => (onLeft ? r.right <= split : r.x >= split)),
              l.y,
            ),
          )
          .filter((l) => l.runs.length > 0);
      const leftLines = side(true);
      const rightLines = side(false);
      if (leftLines.length < 3 || rightLines.length < 3) continue;
      const headed = (l: Line) => {
        const text = lineText(l);
        return l.height >= 1.15 * t && [...text].length <= 65 && /\p{L}/u.test(text);
      };
      const bothHeaded =
        Math.abs(leftLines[0].y - rightLines[0].y) <= 0.7 * t &&
        headed(leftLines[0]) &&
        headed(rightLines[0]);
      const column = (col: Line[]) =>
        bothHeaded
          ? [`#### ${escapeMarkdown(lineText(col[0]))}`, ...blocksOf(col.slice(1))]
          : blocksOf(col);
      const blocksOf = (col: Line[]) => plainBlocks(col, t, W).map((b) => b.markdown);
      const markdown = [...column(leftLines), ...column(rightLines)].join('\n\n');
      return { from: i, to: j, block: { y: lines[i].y, markdown } };
    }
  }
  return null;
}

/**
 * A stretch of lines converted: the first special layout found (ranking, four figures,
 * key-value) with the lines above it by the two-column or plain conversion and the lines below
 * converted again the same way; without one, two columns or the plain conversion.
 */
export function layoutBlocks(lines: Line[], t: number, W: number): Block[] {
  if (lines.length === 0) return [];
  for (const find of [findRanking, findFourFigures, findKeyValue]) {
    let found: Found | null;
    try {
      found = find(lines, t, W);
    } catch {
      found = null;
    }
    if (!found) continue;
    return [
      ...columnsOrPlain(lines.slice(0, found.from), t, W),
      found.block,
      ...layoutBlocks(lines.slice(found.to), t, W),
    ];
  }
  return columnsOrPlain(lines, t, W);
}

function columnsOrPlain(lines: Line[], t: number, W: number): Block[] {
  if (lines.length === 0) return [];
  const found = findTwoColumns(lines, t, W);
  if (!found) return plainBlocks(lines, t, W);
  return [
    ...plainBlocks(lines.slice(0, found.from), t, W),
    found.block,
    ...columnsOrPlain(lines.slice(found.to), t, W),
  ];
}
