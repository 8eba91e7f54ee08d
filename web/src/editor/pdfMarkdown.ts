// PDF text to Markdown, on the page: a page's text items (as the PDF reader hands them out, with
// their marked-content roles) are rebuilt into lines, then into headings, lists, code blocks,
// paragraphs and ruled tables by their positions and sizes, and the pages are assembled into one
// document with machine-readable page markers that reads back into its pages. Nothing here
// touches the DOM or the reader itself: the dialog feeds it what the reader gave.

import { translateUi } from '../core/lang';
import { layoutBlocks } from './pdfLayouts';

/** A text item as the PDF reader gives it (a text run with its transform at scale 1). */
export interface TextItemLike {
  str: string;
  dir?: string;
  transform: number[];
  width: number;
  height: number;
  hasEOL?: boolean;
}

/** A marked-content boundary among the text items. */
export interface MarkedContentLike {
  type: 'beginMarkedContent' | 'beginMarkedContentProps' | 'endMarkedContent';
  id?: string;
  tag?: string;
}

export type PageItem = TextItemLike | MarkedContentLike;

/** A rule (straight line) of the page, in page coordinates with y pointing down. */
export interface Rule {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

/** A rectangle of the page (y down). */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What the conversion needs of one page. */
export interface PageText {
  /** The page's size at scale 1, rotation ignored. */
  width: number;
  height: number;
  items: PageItem[];
  /** Marked-content id → structure role (from the structure tree), when there is one. */
  roles?: Record<string, string>;
  /** Horizontal and vertical rules drawn on the page. */
  rules?: Rule[];
  /** Where pictures are painted. */
  images?: Rect[];
}

export interface Run {
  text: string;
  x: number;
  right: number;
  y: number;
  height: number;
  tag: string | null;
}

export interface Line {
  y: number;
  height: number;
  runs: Run[];
}

export interface Block {
  y: number;
  markdown: string;
}

/** One converted page: its Markdown and whether it had any text. */
export interface PageMarkdown {
  page: number;
  markdown: string;
  /** No extractable text (or only a page number): the OCR flow is offered for it. */
  missing: boolean;
  /** Little text beside a large picture: OCR is advised. */
  sparse?: boolean;
  /** The figures worth cutting out, in reading order. */
  figures?: Rect[];
  /** The page's blocks, for placing the figures among them. */
  blocks?: Block[];
}

/** The painted pictures large enough to be figures, without near copies and nested ones. */
export function figuresOf(images: Rect[], pageWidth: number, pageHeight: number): Rect[] {
  const area = (r: Rect) => r.width * r.height;
  const big = images.filter(
    (r) =>
      r.width >= 0.14 * pageWidth &&
      r.height >= 0.055 * pageHeight &&
      area(r) >= 0.021 * pageWidth * pageHeight,
  );
  const inside = (a: Rect, b: Rect) =>
    a.x >= b.x - 2 &&
    a.y >= b.y - 2 &&
    a.x + a.width <= b.x + b.width + 2 &&
    a.y + a.height <= b.y + b.height + 2;
  const kept: Rect[] = [];
  for (const r of big) {
    const near = kept.some((k) =>
      [k.x - r.x, k.y - r.y, k.width - r.width, k.height - r.height].every((d) => Math.abs(d) <= 3),
    );
    const nested = big.some((o) => o !== r && area(o) > 1.05 * area(r) && inside(r, o));
    if (!near && !nested) kept.push(r);
  }
  return kept.sort((a, b) => a.y - b.y || a.x - b.x);
}

/** The figure's place in a page: "![Page n picture k][name]". */
export const figureBlock = (page: number, k: number, name: string) =>
  `![${escapeMarkdown(translateUi('第 {0} 頁圖片 {1}', String(page), String(k)))}][${name}]`;

/**
 * The page's visual section: its text section with each embedded figure's block put before the
 * first block whose top is not above the figure's. `names[k]` is figure k's reference, or null
 * for a figure that could not be embedded.
 */
export function visualMarkdown(p: PageMarkdown, names: (string | null)[]): string {
  if (!p.blocks || !p.figures || names.every((n) => n === null)) return p.markdown;
  const items = p.blocks.map((b) => ({ y: b.y, markdown: b.markdown }));
  p.figures.forEach((f, i) => {
    const name = names[i];
    if (!name) return;
    let at = items.findIndex((b) => !(b.y < f.y));
    if (at < 0) at = items.length;
    items.splice(at, 0, { y: f.y, markdown: figureBlock(p.page, i + 1, name) });
  });
  return [pageHeading(p.page), ...items.map((b) => b.markdown)].join('\n\n');
}

const ROLE_SET = new Set([
  'H',
  'H1',
  'H2',
  'H3',
  'H4',
  'H5',
  'H6',
  'P',
  'LI',
  'LBody',
  'Lbl',
  'Code',
  'Caption',
]);

interface StructNode {
  role?: string;
  type?: string;
  id?: string;
  children?: StructNode[];
}

/** Every marked-content id of a structure tree with the nearest enclosing role of interest. */
export function rolesOfStructTree(tree: StructNode | null | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  const walk = (node: StructNode, role: string | null) => {
    const here = node.role && ROLE_SET.has(node.role) ? node.role : role;
    if (node.type === 'content' && node.id && here) out[node.id] = here;
    for (const child of node.children ?? []) walk(child, here);
  };
  if (tree) walk(tree, null);
  return out;
}

const ESCAPED = new Set('\\`*_{}[]()#+.!|<>~&-');

/** Text as it goes into Markdown: trimmed, every Markdown character behind a backslash. */
export function escapeMarkdown(text: string): string {
  let out = '';
  for (const ch of text.trim()) out += ESCAPED.has(ch) ? `\\${ch}` : ch;
  return out;
}

const isText = (item: PageItem): item is TextItemLike => 'str' in item;

/** The page's plain text: the items' strings, a line feed after each that ends a line. */
export function pageTextOf(items: PageItem[]): string {
  let out = '';
  for (const item of items) if (isText(item)) out += item.str + (item.hasEOL ? '\n' : '');
  return out.trim();
}

/** The page's text line by line, escaped, with Markdown hard breaks. */
export function fallbackMarkdown(text: string): string {
  return text.split('\n').map(escapeMarkdown).join('  \n');
}

/** The runs of a page, or null when some item is not plain left-to-right horizontal text. */
export function runsOf(page: PageText): Run[] | null {
  const runs: Run[] = [];
  const open: (string | null)[] = [];
  for (const item of page.items) {
    if (!isText(item)) {
      if (item.type === 'endMarkedContent') open.pop();
      else open.push(item.id ? (page.roles?.[item.id] ?? null) : null);
      continue;
    }
    if (item.str.trim() === '') continue;
    const [, b, c, d, e, f] = item.transform;
    const height = Math.hypot(c, d) || item.height;
    const values = [e, f, item.width, height, b];
    if ((item.dir && item.dir !== 'ltr') || Math.abs(b) > 0.1 || !values.every(Number.isFinite))
      return null;
    const tag = [...open].reverse().find((t) => t !== null) ?? null;
    runs.push({ text: item.str, x: e, right: e + item.width, y: page.height - f, height, tag });
  }
  return runs;
}

/** Runs gathered into lines by their baselines. */
export function linesOf(runs: Run[]): Line[] {
  const sorted = [...runs].sort((a, b) => a.y - b.y || a.x - b.x);
  const lines: Line[] = [];
  for (const run of sorted) {
    const line = lines[lines.length - 1];
    const near =
      line &&
      run.y - line.y <= Math.max(1.5, Math.min(3.5, 0.4 * Math.min(run.height, line.height)));
    if (near) {
      line.runs.push(run);
      line.height = Math.max(line.height, run.height);
    } else {
      lines.push({ y: run.y, height: run.height, runs: [run] });
    }
  }
  for (const line of lines) line.runs.sort((a, b) => a.x - b.x);
  return lines;
}

const KANGXI = /[\u2F00-\u2FD5]/gu;

/** A line's text: runs left to right, a space where they stand apart. */
export function lineText(line: Line): string {
  let out = '';
  let prev: Run | null = null;
  for (const run of line.runs) {
    if (prev) {
      const gap = run.x - prev.right;
      const apart = gap > Math.max(0.75, 0.15 * Math.min(run.height, prev.height));
      if (apart && !/\s$/u.test(out) && !/^\s/u.test(run.text)) out += ' ';
    }
    out += run.text;
    prev = run;
  }
  return out.trim().replace(KANGXI, (ch) => ch.normalize('NFKC'));
}

/** The type size most of the page's text is set in. */
export function bodySize(runs: Run[]): number {
  const weights = new Map<number, number>();
  let total = 0;
  for (const run of runs) {
    const h = Math.round(run.height * 2) / 2;
    const w = [...run.text].length;
    weights.set(h, (weights.get(h) ?? 0) + w);
    total += w;
  }
  if (total === 0) return 10;
  let sum = 0;
  for (const h of [...weights.keys()].sort((a, b) => a - b)) {
    sum += weights.get(h) ?? 0;
    if (sum >= total / 2) return h;
  }
  return 10;
}

const PAGE_ONLY =
  /^(?:[-—–]\s*)?(?:(?:page|第)\s*)?[\p{Nd}]+(?:\s*[/／]\s*[\p{Nd}]+)?\s*(?:頁|\u9875|[-—–])?$/iu;
const HEADER_FOOTER =
  /(?:^|[\s(])(?:page|p\.|第)\s*[\p{Nd}]+|[\p{Nd}]+\s*(?:of|\/|／)\s*[\p{Nd}]+\s*$|^\s*[-—–]?\s*[\p{Nd}]+\s*[-—–]?\s*$|[\p{Nd}]+\s*頁/iu;

function wideGapIn(line: Line, t: number, pageWidth: number): number {
  const wide = Math.max(2.8 * t, 0.04 * pageWidth);
  let gaps = 0;
  for (let i = 1; i < line.runs.length; i++)
    if (line.runs[i].x - line.runs[i - 1].right > wide) gaps++;
  return gaps;
}

/** The heading level of a line (3 to 6), or null for body text. */
export function headingLevel(line: Line, t: number, pageWidth: number): number | null {
  for (const run of line.runs) {
    if (run.tag === 'H') return 4;
    const m = /^H([1-6])$/.exec(run.tag ?? '');
    if (m) return Math.min(6, Number(m[1]) + 2);
  }
  if (line.runs.some((r) => r.tag === 'P' || r.tag === 'Caption')) return null;
  const text = lineText(line);
  if (/[。！？；!?;]$/u.test(text) || [...text].length > 110 || !/\p{L}/u.test(text)) return null;
  if (/^[\p{Nd}][\p{Nd}.,]*\s*\p{L}{0,3}$/u.test(text)) return null;
  if (wideGapIn(line, t, pageWidth) > 0) return null;
  const section = /^\d+(?:\.\d+)+\s/u.test(text) || /^第.{1,10}[章節]/u.test(text);
  const factor = section ? 1.16 : 1.35;
  const large = line.runs.filter((r) => r.height >= 1.35 * t).length;
  const big = line.runs.some((r) => [...r.text.trim()].length >= 2 && r.height >= factor * t);
  if (!big && large < 3) return null;
  return line.height >= 1.8 * t ? 3 : 4;
}

const CJK_EDGE = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}、。，：；！？]/u;

/** Two lines of one paragraph joined: CJK text runs on without a space. */
export function joinParagraph(a: string, b: string): string {
  const last = [...a].pop() ?? '';
  const first = [...b][0] ?? '';
  return CJK_EDGE.test(last) && CJK_EDGE.test(first) ? a + b : `${a} ${b}`;
}

/** A Markdown table: header row (or empty cells), separator, body rows. */
export function markdownTable(rows: string[][], header?: string[]): string {
  const width = header?.length ?? rows[0]?.length ?? 0;
  const head = header ?? Array.from({ length: width }, () => '');
  const row = (cells: string[]) => `| ${cells.map(escapeMarkdown).join(' | ')} |`;
  const sep = `| ${head.map(() => '---').join(' | ')} |`;
  return [row(head), sep, ...rows.map(row)].join('\n');
}

const NUMBERED = /^(\d{1,3})[.)、]\s+(.*)$/su;
const BULLET = /^(?:[•●▪◦‣]\s*|[-*]\s+)(.*)$/su;

function percentile(values: number[], p: number): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1) + 0.5))];
}

const left = (line: Line) => line.runs[0].x;
const right = (line: Line) => line.runs[line.runs.length - 1].right;

/** The plain conversion of a stretch of lines into blocks. */
export function plainBlocks(lines: Line[], t: number, pageWidth: number): Block[] {
  if (lines.length === 0) return [];
  const m = Math.min(...lines.map(left));
  const w80 = percentile(
    lines.map((l) => right(l) - left(l)),
    0.8,
  );
  const blocks: Block[] = [];
  type Open =
    | { kind: 'code'; y: number; lines: string[] }
    | { kind: 'list'; y: number; items: string[]; last: Line }
    | { kind: 'para'; y: number; text: string; last: Line };
  let open: Open | null = null;
  const close = () => {
    if (!open) return;
    if (open.kind === 'code') {
      const longest = Math.max(
        0,
        ...open.lines.map((l) => Math.max(0, ...[...l.matchAll(/`+/g)].map((x) => x[0].length))),
      );
      const fence = '`'.repeat(Math.max(3, longest + 1));
      blocks.push({ y: open.y, markdown: [fence, ...open.lines, fence].join('\n') });
    } else if (open.kind === 'list') {
      blocks.push({ y: open.y, markdown: open.items.join('\n') });
    } else {
      blocks.push({ y: open.y, markdown: open.text });
    }
    open = null;
  };
  for (const line of lines) {
    const text = lineText(line);
    if (text === '') continue;
    if (line.runs.some((r) => r.tag === 'Code')) {
      const indent = ' '.repeat(
        Math.min(40, Math.max(0, Math.floor((left(line) - m) / (0.55 * t)))),
      );
      if (open?.kind !== 'code') {
        close();
        open = { kind: 'code', y: line.y, lines: [] };
      }
      open.lines.push(indent + text);
      continue;
    }
    const level = headingLevel(line, t, pageWidth);
    if (level !== null) {
      close();
      blocks.push({ y: line.y, markdown: `${'#'.repeat(level)} ${escapeMarkdown(text)}` });
      continue;
    }
    const numbered = NUMBERED.exec(text);
    const bullet = numbered ? null : BULLET.exec(text);
    if (numbered || bullet) {
      const depth = Math.min(2, Math.max(0, Math.floor((left(line) - m) / (1.6 * t))));
      const item =
        '    '.repeat(depth) +
        (numbered
          ? `${numbered[1]}. ${escapeMarkdown(numbered[2])}`
          : `- ${escapeMarkdown(bullet?.[1] ?? '')}`);
      if (open?.kind === 'list' && line.y - open.last.y <= 2.6 * t) {
        open.items.push(item);
        open.last = line;
      } else {
        close();
        open = { kind: 'list', y: line.y, items: [item], last: line };
      }
      continue;
    }
    if (open?.kind === 'para') {
      const prev: Line = open.last;
      const continues =
        line.y - prev.y < 1.75 * t &&
        Math.abs(line.height - prev.height) < 0.3 * t &&
        Math.abs(left(line) - left(prev)) < 2.5 * t &&
        right(prev) - left(prev) >= 0.78 * w80 &&
        wideGapIn(line, t, pageWidth) === 0;
      if (continues) {
        open.text = joinParagraph(open.text, escapeMarkdown(text));
        open.last = line;
        continue;
      }
    }
    close();
    open = { kind: 'para', y: line.y, text: escapeMarkdown(text), last: line };
  }
  close();
  return blocks;
}

/** The column splits of the ruled tables of a page, and which lines each table takes. */
interface TableBand {
  top: number;
  bottom: number;
  splits: number[];
}

const horizontal = (r: Rule) => Math.abs(r.y2 - r.y1) <= 1.25 && Math.abs(r.x2 - r.x1) > 12;
const vertical = (r: Rule) => Math.abs(r.x2 - r.x1) <= 1.25 && Math.abs(r.y2 - r.y1) > 6;

/** The table bands that the rules draw around text lines (none when bands overlap). */
export function tableBands(lines: Line[], rules: Rule[]): TableBand[] {
  const hs = rules.filter(horizontal).map((r) => ({
    y: (r.y1 + r.y2) / 2,
    x1: Math.min(r.x1, r.x2),
    x2: Math.max(r.x1, r.x2),
  }));
  const vs = rules.filter(vertical).map((r) => ({
    x: (r.x1 + r.x2) / 2,
    y1: Math.min(r.y1, r.y2),
    y2: Math.max(r.y1, r.y2),
  }));
  if (hs.length < 2 || vs.length < 1) return [];
  const bands: TableBand[] = [];
  for (const line of lines) {
    const top = line.y - line.height;
    const mid = line.y - line.height / 2;
    const above = hs.filter((h) => h.y <= top + 1.25).sort((a, b) => b.y - a.y);
    const below = hs.filter((h) => h.y >= line.y - 1.25).sort((a, b) => a.y - b.y);
    const inside = (x: number) =>
      x > left(line) - 1.25 &&
      x < right(line) + 1.25 &&
      !line.runs.some((r) => x > r.x + 1.25 && x < r.right - 1.25);
    const crossing = vs.filter((v) => v.y1 <= mid && v.y2 >= mid && inside(v.x));
    if (crossing.length === 0 || !above[0] || !below[0]) continue;
    const reaches = (h: { x1: number; x2: number }) =>
      crossing.every((v) => h.x1 <= v.x - 8 && h.x2 >= v.x + 8);
    const a = above.find(reaches);
    const b = below.find(reaches);
    if (!a || !b) continue;
    const splits: number[] = [];
    for (const x of crossing.map((v) => v.x).sort((p, q) => p - q))
      if (splits.length === 0 || x - splits[splits.length - 1] > 1.25) splits.push(x);
    const band = { top: a.y, bottom: b.y, splits };
    const prev = bands[bands.length - 1];
    if (prev && prev.top === band.top && prev.bottom === band.bottom) continue;
    bands.push(band);
  }
  for (let i = 1; i < bands.length; i++) if (bands[i].top < bands[i - 1].bottom - 1.25) return [];
  // Bands that touch with the same splits are one table.
  const merged: TableBand[] = [];
  for (const band of bands) {
    const prev = merged[merged.length - 1];
    const same =
      prev &&
      Math.abs(prev.bottom - band.top) <= 1.25 &&
      prev.splits.length === band.splits.length &&
      prev.splits.every((s, k) => Math.abs(s - band.splits[k]) <= 1.25);
    if (same) prev.bottom = band.bottom;
    else merged.push({ ...band, splits: [...band.splits] });
  }
  return merged;
}

/** The rows of a table: each line of the band cut into cells at the splits. */
function tableRows(lines: Line[], band: TableBand): string[][] {
  return lines.map((line) => {
    const cells: string[][] = Array.from({ length: band.splits.length + 1 }, () => []);
    for (const run of line.runs) {
      let k = band.splits.findIndex((s) => run.x < s + 1.25);
      if (k < 0) k = band.splits.length;
      cells[k].push(run.text.trim());
    }
    return cells.map((c) => c.join(' '));
  });
}

/** The blocks of a page's lines: ruled tables as Markdown tables, the rest by its layouts. */
export function pageBlocks(lines: Line[], t: number, pageWidth: number, rules: Rule[]): Block[] {
  const bands = tableBands(lines, rules);
  const blocks: Block[] = [];
  let plain: Line[] = [];
  let i = 0;
  const flush = () => {
    blocks.push(...layoutBlocks(plain, t, pageWidth));
    plain = [];
  };
  while (i < lines.length) {
    const band = bands.find((b) => lines[i].y > b.top && lines[i].y <= b.bottom + 1.25);
    if (!band) {
      plain.push(lines[i++]);
      continue;
    }
    flush();
    const inBand: Line[] = [];
    while (i < lines.length && lines[i].y > band.top && lines[i].y <= band.bottom + 1.25)
      inBand.push(lines[i++]);
    blocks.push({ y: inBand[0].y, markdown: markdownTable(tableRows(inBand, band)) });
  }
  flush();
  return blocks;
}

/** The heading of a page's Markdown. */
export const pageHeading = (page: number) => `## ${translateUi('第 {0} 頁', String(page))}`;
export const NO_TEXT_PLACEHOLDER = () => translateUi('（此頁沒有可擷取的文字）');

/** One page converted: its Markdown and whether it counts as having no text. */
export function convertPage(page: number, input: PageText): PageMarkdown {
  const text = pageTextOf(input.items);
  const heading = pageHeading(page);
  if (text === '')
    return { page, markdown: `${heading}\n\n${NO_TEXT_PLACEHOLDER()}`, missing: true };
  const fallback = `${heading}\n\n${fallbackMarkdown(text)}`;
  try {
    const runs = runsOf(input);
    if (!runs) return { page, markdown: fallback, missing: false };
    let lines = linesOf(runs);
    const { height: H, width: W } = input;
    const edge = (l: Line) => l.y <= 0.1 * H || l.y >= 0.9 * H;
    if (lines.length > 0 && PAGE_ONLY.test(text) && lines.every(edge))
      return { page, markdown: `${heading}\n\n${NO_TEXT_PLACEHOLDER()}`, missing: true };
    const isHeaderFooter = (l: Line) => {
      const s = lineText(l);
      return (l.y <= 0.07 * H || l.y >= 0.92 * H) && [...s].length <= 120 && HEADER_FOOTER.test(s);
    };
    const kept = lines.filter((l) => !isHeaderFooter(l));
    if (kept.length > 0) lines = kept;
    const t = bodySize(lines.flatMap((l) => l.runs));
    const blocks = pageBlocks(lines, t, W, input.rules ?? []);
    const figures = figuresOf(input.images ?? [], W, H);
    const sparse =
      figures.some((f) => f.width * f.height > 0.28 * W * H) &&
      [...text.replace(/\s/gu, '')].length < 120;
    return {
      page,
      markdown: [heading, ...blocks.map((b) => b.markdown)].join('\n\n'),
      missing: false,
      sparse,
      figures,
      blocks,
    };
  } catch {
    return { page, markdown: fallback, missing: false };
  }
}

export const EXPORT_MARKER_V1 = '<!-- tw-pdf-export:v1 -->';
export const EXPORT_MARKER_V2 = '<!-- tw-pdf-export:v2 -->';
export const END_MARKER = '<!-- tw-pdf-end -->';

/** An embedded figure's definition line. */
export interface FigureDefinition {
  name: string;
  dataUrl: string;
}

/** The saved document: marker, page sections, end marker, figure definitions, a blank line. */
export function assembleDocument(
  pages: { page: number; markdown: string }[],
  figures: FigureDefinition[] = [],
): string {
  const parts = [figures.length > 0 ? EXPORT_MARKER_V2 : EXPORT_MARKER_V1];
  for (const p of pages) parts.push(`<!-- tw-pdf-page:${p.page} -->\n\n${p.markdown}`);
  parts.push(END_MARKER);
  if (figures.length > 0) parts.push(figures.map((f) => `[${f.name}]: ${f.dataUrl}`).join('\n'));
  parts.push('');
  return parts.join('\n\n');
}

/** A document read back into its pages. */
export interface ReadBack {
  pages: { page: number; text: string }[];
  complete: boolean;
}

const PAGE_LINE = /^<!-- tw-pdf-page:([1-9]\d*) -->\r?$/;
const END_LINE = /^<!-- tw-pdf-end -->\r?$/;
const HEADING_PAGE = /^## (?:第\s*(\d+)\s*頁|Page\s+(\d+))\s*\r?$/;

/**
 * Cuts a saved document into its pages: at the page markers of an exported document, or, for a
 * Markdown file without them whose first line is a page heading, at each page heading. Null when
 * the text is neither.
 */
export function readBackDocument(text: string, fileName = ''): ReadBack | null {
  const lines = text.split('\n');
  const marked = text.startsWith(EXPORT_MARKER_V1) || text.startsWith(EXPORT_MARKER_V2);
  if (marked) {
    const pages: { page: number; text: string }[] = [];
    let current: { page: number; lines: string[] } | null = null;
    let complete = false;
    const close = () => {
      if (current) pages.push({ page: current.page, text: current.lines.join('\n').trim() });
      current = null;
    };
    for (const line of lines.slice(1)) {
      const page = PAGE_LINE.exec(line);
      if (page) {
        close();
        current = { page: Number(page[1]), lines: [] };
      } else if (END_LINE.test(line)) {
        close();
        complete = true;
        break;
      } else {
        current?.lines.push(line);
      }
    }
    close();
    return { pages, complete };
  }
  if (!/\.(md|markdown)$/i.test(fileName) || !HEADING_PAGE.test(lines[0] ?? '')) return null;
  const pages: { page: number; text: string }[] = [];
  let current: { page: number; lines: string[] } | null = null;
  for (const line of lines) {
    const m = HEADING_PAGE.exec(line);
    if (m) {
      if (current) pages.push({ page: current.page, text: current.lines.join('\n').trim() });
      current = { page: Number(m[1] ?? m[2]), lines: [line] };
    } else {
      current?.lines.push(line);
    }
  }
  if (current) pages.push({ page: current.page, text: current.lines.join('\n').trim() });
  return { pages, complete: true };
}

/** OCR text merged into a converted page: the placeholder goes, the text follows. */
/**
 * A page with the user's own text, when there is one: it stands for the page as typed, so the
 * page counts as having text unless the text is blank.
 */
export function withEdit(page: PageMarkdown, edit: string | undefined): PageMarkdown {
  if (edit === undefined) return page;
  return { ...page, markdown: edit, missing: edit.trim() === '' };
}

export function mergeOcrText(page: PageMarkdown, ocr: string): PageMarkdown {
  const placeholder = NO_TEXT_PLACEHOLDER();
  let base = page.markdown.replace(`\n\n${placeholder}`, '').replace(placeholder, '').trimEnd();
  base += page.missing ? `\n\n${ocr}` : `\n\n### ${translateUi('OCR 辨識文字')}\n\n${ocr}`;
  return { ...page, markdown: base, missing: false };
}
