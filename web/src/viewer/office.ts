// The viewer's built-in Office preview, as plain logic the view calls: the notes it shows for
// the back end's hints, the zoom of the Word pages, the frame document around them and the
// page's own pagination of those pages (headers and footers of every page after the first,
// section margins, page numbers and the split of an overflowing page). Kept apart from the
// view so it can be tested.

import { formatNumber } from '../core/formats';
import { translateUi } from '../core/lang';

/** The error the readers answer for a document past what the built-in preview parses. */
export const OFFICE_PREVIEW_LIMIT = 'OFFICE_PREVIEW_LIMIT';

/** The page zooms its Word frame so that one page and a little room fit its width. */
export function wordZoom(frameWidth: number, widthPt: number | null | undefined): number {
  const width = widthPt ?? 612;
  return Math.min(1, Math.max(0.2, (frameWidth - 8) / ((width * 96) / 72 + 16)));
}

export interface HintFacts {
  hints: string[];
  truncated: boolean;
  savedPages?: number | null;
  pages?: number;
  maxRows?: number;
  maxCols?: number;
  missingResults?: number;
}

/** The notes the view shows for a result's hints, in the hints' order. */
export function hintNotes(facts: HintFacts): string[] {
  const out: string[] = [];
  for (const hint of facts.hints) {
    if (hint === 'noPageBreaks')
      out.push(translateUi('這份文件沒有 Word 存下的分頁位置，內容一路往下排，分頁和 Word 不同。'));
    else if (hint === 'pageCount') {
      if (facts.savedPages != null && facts.pages != null)
        out.push(
          translateUi(
            'Word 記錄這份文件有 {0} 頁，預覽分成 {1} 頁，有些分頁位置和 Word 不同。',
            formatNumber(facts.savedPages),
            formatNumber(facts.pages),
          ),
        );
    } else if (hint === 'sections')
      out.push(translateUi('這份文件有不同紙張大小的章節，預覽一律用第一種大小。'));
    else if (hint === 'limit')
      out.push(
        translateUi(
          '內建預覽只顯示前 {0} 列、{1} 欄。',
          formatNumber(facts.maxRows ?? 3000),
          formatNumber(facts.maxCols ?? 200),
        ),
      );
    else if (hint === 'formulas')
      out.push(
        translateUi(
          '有 {0} 個公式沒有存下計算結果，顯示為空白(內建預覽不會重新計算)。',
          formatNumber(facts.missingResults ?? 0),
        ),
      );
    else if (hint === 'volatile')
      out.push(translateUi('用到 TODAY、NOW、RAND 等會變動的函數，顯示的是上次存檔時的結果。'));
    else if (hint === 'drawings')
      out.push(translateUi('這個工作表有些圖表、圖片、圖案或交叉分析篩選器無法顯示。'));
    else if (hint === 'conditional')
      out.push(translateUi('設定格式化的條件(依數值變色等)不會套用。'));
    else if (hint === 'notes') out.push(translateUi('儲存格的附註與註解不會顯示。'));
  }
  if (facts.truncated && !facts.hints.includes('limit'))
    out.push(translateUi('內建預覽只顯示部分內容。'));
  return out;
}

/**
 * The hints once the page has counted its own pages: the back end's page-break guesses give way
 * to "pageCount" when Word's stored count differs from the page's.
 */
export function hintsAfterPagination(
  hints: string[],
  savedPages: number | null,
  pages: number,
): string[] {
  const out = hints.filter((h) => h !== 'noPageBreaks' && h !== 'pageCount');
  if (savedPages !== null && savedPages !== pages) {
    const at = out.indexOf('sections');
    out.splice(at < 0 ? out.length : at + 1, 0, 'pageCount');
  }
  return out;
}

/**
 * The frame's whole document: no scripts and no outside references may run or load in it, so
 * its policy allows only inline styles and pictures given as data.
 */
export function wordFrameDocument(fragment: string, background: string): string {
  return (
    '<!DOCTYPE html><html><head><meta charset="utf-8">' +
    '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; ' +
    "style-src 'unsafe-inline'; img-src data:\">" +
    `<style>html,body{margin:0;background:${background}}</style></head><body>` +
    fragment +
    '</body></html>'
  );
}

/** The page boxes the page makes at most, however long the document. */
export const MAX_PAGE_BOXES = 2000;

/** A section marker's eight numbers: top bottom left right hdr ftr width height, in points. */
export type SectionMarker = [number, number, number, number, number, number, number, number];

export function markerOf(el: Element): SectionMarker | null {
  const parts = (el.getAttribute('data-m') ?? '').trim().split(/\s+/).map(Number);
  if (parts.length !== 8 || parts.some((n) => !Number.isFinite(n))) return null;
  return parts as SectionMarker;
}

function applyMarker(paper: HTMLElement, m: SectionMarker) {
  const [top, bottom, left, right, hdr, ftr, width, height] = m;
  const page = paper.querySelector<HTMLElement>(':scope > .page');
  if (!page) return;
  page.style.padding = `${hdr}pt ${right}pt ${ftr}pt ${left}pt`;
  const h = page.querySelector<HTMLElement>(':scope > .hdr');
  const f = page.querySelector<HTMLElement>(':scope > .ftr');
  if (h) h.style.minHeight = `${Math.max(0, top - hdr)}pt`;
  if (f) f.style.minHeight = `${Math.max(0, bottom - ftr)}pt`;
  if (width > 0 && height > 0) {
    paper.style.width = `${width}pt`;
    paper.style.minHeight = `${height}pt`;
  }
}

/** The first paragraph down the chain of first children, stopping at a table. */
function firstParagraph(body: Element): HTMLElement | null {
  let el: Element | null = body.firstElementChild;
  while (el && el.tagName !== 'TABLE') {
    if (el.classList.contains('p')) return el as HTMLElement;
    el = el.firstElementChild;
  }
  return null;
}

function templateCopy(doc: Document, id: string, fallbackClass: string): HTMLElement {
  const tpl = doc.getElementById(id) as HTMLTemplateElement | null;
  const first = tpl?.content.firstElementChild;
  if (first) return first.cloneNode(true) as HTMLElement;
  const empty = doc.createElement('div');
  empty.className = fallbackClass;
  return empty;
}

/** The start page number: 1 without the element, 0 when its number does not read. */
export function firstPageNumber(doc: Document): number {
  const el = doc.getElementById('pgfirst');
  if (!el) return 1;
  const n = Number.parseInt(el.getAttribute('data-n') ?? '', 10);
  return Number.isFinite(n) ? n : 0;
}

/**
 * Splits a table at the first row that ends below `bottom`: that row and the rest move into a
 * copy of the table (its column group and leading header rows repeated); null when the table
 * cannot be split there.
 */
function splitTable(table: HTMLTableElement, bottom: number): HTMLTableElement | null {
  const rows = Array.from(table.rows);
  let headers = 0;
  while (headers < rows.length && rows[headers].getAttribute('data-th') === '1') headers++;
  const at = rows.findIndex((r, i) => i > headers && r.getBoundingClientRect().bottom > bottom);
  if (at < 0) return null;
  const copy = table.cloneNode(false) as HTMLTableElement;
  const group = table.querySelector(':scope > colgroup');
  if (group) copy.append(group.cloneNode(true));
  for (const r of rows.slice(0, headers)) copy.append(r.cloneNode(true));
  for (const r of rows.slice(at)) copy.append(r);
  return copy;
}

/**
 * Splits a paragraph container before its first line that starts below `bottom`: the rest moves
 * into a continuation (class `cont`, no indent, no top margin); null when the whole paragraph
 * stays together (kept lines, or no line fits or all of them do).
 */
function splitParagraph(p: HTMLElement, bottom: number): HTMLElement | null {
  if ((p.getAttribute('data-k') ?? '').includes('l')) return null;
  const doc = p.ownerDocument;
  const walker = doc.createTreeWalker(p, NodeFilter.SHOW_TEXT);
  const range = doc.createRange();
  let firstTop: number | null = null;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent ?? '';
    for (let i = 0; i < text.length; i++) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getBoundingClientRect();
      if (rect.height === 0) continue;
      if (firstTop === null) {
        // Not even the first line fits: the paragraph moves whole.
        if (rect.bottom > bottom) return null;
        firstTop = rect.top;
      }
      if (rect.top <= firstTop + 0.5 || rect.bottom <= bottom) continue;
      const rest = doc.createRange();
      rest.setStart(node, i);
      rest.setEnd(p, p.childNodes.length);
      const cont = p.cloneNode(false) as HTMLElement;
      cont.classList.add('cont');
      cont.style.textIndent = '0';
      cont.style.marginTop = '0';
      cont.append(rest.extractContents());
      return cont;
    }
  }
  return null;
}

/** Moves what overflows the box's minimum height into a new box after it; false when nothing did. */
function splitOverflow(paper: HTMLElement, body: HTMLElement): boolean {
  const limit = paper.getBoundingClientRect().height;
  const min = Number.parseFloat(getComputedStyle(paper).minHeight);
  if (!(min > 0) || limit <= min + 0.5 || body.style.columnCount) return false;
  const children = Array.from(body.children) as HTMLElement[];
  const page = paper.querySelector<HTMLElement>(':scope > .page');
  const footer = page?.querySelector<HTMLElement>(':scope > .ftr');
  const padding = page ? Number.parseFloat(getComputedStyle(page).paddingBottom) || 0 : 0;
  const bottom =
    paper.getBoundingClientRect().top +
    min -
    padding -
    (footer ? footer.getBoundingClientRect().height : 0);
  const first = children.findIndex((c) => c.getBoundingClientRect().bottom > bottom);
  if (first < 0) return false;
  let moved: Element[];
  if (children[first].tagName === 'TABLE') {
    const rest = splitTable(children[first] as HTMLTableElement, bottom);
    if (rest) moved = [rest, ...children.slice(first + 1)];
    else if (first > 0) moved = children.slice(first);
    else return false;
  } else if (
    children[first].classList.contains('p') &&
    !(children[first].getAttribute('data-k') ?? '').includes('n')
  ) {
    const cont = splitParagraph(children[first], bottom);
    if (cont) moved = [cont, ...children.slice(first + 1)];
    else if (first > 0) moved = children.slice(first);
    else return false;
  } else {
    // A block kept with the next one takes the split point along.
    let at = first;
    while (at > 1 && (children[at - 1].getAttribute('data-k') ?? '').includes('n')) at--;
    if (at < 1) return false;
    moved = children.slice(at);
  }
  const next = paper.cloneNode(true) as HTMLElement;
  const nextBody = next.querySelector<HTMLElement>(':scope > .page > .body');
  if (!nextBody) return false;
  nextBody.replaceChildren(...moved);
  next
    .querySelectorAll(':scope > .page > .notes, :scope > .page > .cms')
    .forEach((n) => n.remove());
  paper.after(next);
  return true;
}

/**
 * The page's own pagination of the Word pages in `doc`; answers the number of page boxes.
 * Every box after the first takes the header and footer of its parity, each box the section
 * margins in force, an overflowing box gives its rest to a new one, and page numbers are filled.
 */
export function paginateWordPages(doc: Document): number {
  const start = firstPageNumber(doc);
  let marker: SectionMarker | null = null;
  for (let index = 0; index < MAX_PAGE_BOXES; index++) {
    const papers = doc.querySelectorAll<HTMLElement>('.paper');
    const paper = papers[index];
    if (!paper) break;
    const page = paper.querySelector<HTMLElement>(':scope > .page');
    const body = page?.querySelector<HTMLElement>(':scope > .body');
    if (!page || !body) continue;
    if (index > 0) {
      const first = firstParagraph(body);
      if (first) first.style.marginTop = '0';
      const odd = index % 2 === 1;
      page
        .querySelector(':scope > .hdr')
        ?.replaceWith(templateCopy(doc, odd ? 'tpl-h1' : 'tpl-h0', 'hdr'));
      page
        .querySelector(':scope > .ftr')
        ?.replaceWith(templateCopy(doc, odd ? 'tpl-f1' : 'tpl-f0', 'ftr'));
    }
    paper.querySelectorAll('.fpg').forEach((el) => (el.textContent = String(start + index)));
    paper.querySelectorAll('.fpn').forEach((el) => (el.textContent = '00'));
    // Markers at the start of this body override the one in force from the pages before.
    for (const child of Array.from(body.children)) {
      if (!child.classList.contains('sm')) break;
      marker = markerOf(child) ?? marker;
    }
    if (marker) applyMarker(paper, marker);
    splitOverflow(paper, body);
    const last = Array.from(body.querySelectorAll(':scope > .sm')).pop();
    if (last) marker = markerOf(last) ?? marker;
  }
  const papers = Array.from(doc.querySelectorAll<HTMLElement>('.paper'));
  papers.forEach((p, i) => (p.id = `pg${i + 1}`));
  doc.querySelectorAll('.fpn').forEach((el) => (el.textContent = String(papers.length)));
  return papers.length;
}

/** How far a key moves through the slides of a presentation; null for a key it leaves alone. */
export function officeSlideKey(key: string): number | null {
  const turns: Record<string, number> = {
    ArrowRight: 1,
    ArrowDown: 1,
    PageDown: 1,
    ' ': 1,
    ArrowLeft: -1,
    ArrowUp: -1,
    PageUp: -1,
    Backspace: -1,
    Home: -Infinity,
    End: Infinity,
  };
  return key in turns ? turns[key] : null;
}
