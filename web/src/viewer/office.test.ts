// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import {
  hintNotes,
  hintsAfterPagination,
  officeSlideKey,
  paginateWordPages,
  wordFrameDocument,
  wordZoom,
} from './office';

describe('the Word frame', () => {
  it.each([
    // The page width and a little room fit the frame; never above 1 nor below 0.2.
    [840, 612, 1],
    [424, 612, 0.5],
    [100, 612, 0.2],
    [424, null, 0.5],
  ])('zooms a frame %d px wide for a page of %s pt', (frame, width, zoom) => {
    expect(wordZoom(frame, width)).toBeCloseTo(zoom, 5);
  });

  it('allows no script and no outside reference in its document', () => {
    const doc = wordFrameDocument('<div class="paper"></div>', '#000');
    expect(doc).toContain(
      "content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\"",
    );
    expect(doc.endsWith('<div class="paper"></div></body></html>')).toBe(true);
  });
});

describe('the notes of the hints', () => {
  it('says what each hint means, and truncation only without the row limit', () => {
    const notes = hintNotes({
      hints: ['noPageBreaks', 'pageCount', 'sections'],
      truncated: true,
      savedPages: 12,
      pages: 10,
    });
    expect(notes).toHaveLength(4);
    expect(notes[1]).toContain('12');
    expect(notes[1]).toContain('10');
    expect(notes[3]).toBe(hintNotes({ hints: [], truncated: true })[0]);
    expect(hintNotes({ hints: ['limit'], truncated: true })).toEqual([
      hintNotes({ hints: ['limit'], truncated: false })[0],
    ]);
    // Without both counts the page-count note says nothing.
    expect(hintNotes({ hints: ['pageCount'], truncated: false, savedPages: null })).toEqual([]);
  });

  it.each([
    [['noPageBreaks'], 12, 12, []],
    [['noPageBreaks'], 12, 10, ['pageCount']],
    [['sections', 'pageCount'], null, 10, ['sections']],
    [['noPageBreaks', 'sections'], 3, 4, ['sections', 'pageCount']],
  ])('recounts %j with %s saved pages and %d laid out', (hints, saved, pages, want) => {
    expect(hintsAfterPagination(hints, saved, pages)).toEqual(want);
  });
});

describe('the slide keys', () => {
  it.each([
    ['ArrowRight', 1],
    [' ', 1],
    ['Backspace', -1],
    ['Home', -Infinity],
    ['End', Infinity],
    ['x', null],
  ])('%j moves by %s', (key, by) => {
    expect(officeSlideKey(key)).toBe(by);
  });
});

const page = (body: string, hdr = '', ftr = '') =>
  `<div class="paper" id="pg1"><div class="page"><div class="hdr">${hdr}</div>` +
  `<div class="body">${body}</div><div class="ftr">${ftr}</div></div></div>`;

describe("the page's own pagination", () => {
  it('gives later pages the templates of their parity and numbers every page', () => {
    document.body.innerHTML =
      page(
        '<div class="p" style="margin-top:6pt">one</div>',
        'first',
        '<span class="fpg"></span>',
      ) +
      page('<div class="p" style="margin-top:6pt">two</div>') +
      page('<table><tr><td><div class="p" style="margin-top:6pt">three</div></td></tr></table>') +
      '<template id="tpl-h0"><div class="hdr">even</div></template>' +
      '<template id="tpl-h1"><div class="hdr">odd</div></template>' +
      '<template id="tpl-f0"><div class="ftr"><span class="fpg"></span>/<span class="fpn"></span></div></template>' +
      '<template id="tpl-f1"><div class="ftr"><span class="fpg"></span>/<span class="fpn"></span></div></template>' +
      '<div hidden id="pgfirst" data-n="5"></div>';
    expect(paginateWordPages(document)).toBe(3);
    const papers = Array.from(document.querySelectorAll<HTMLElement>('.paper'));
    expect(papers.map((p) => p.id)).toEqual(['pg1', 'pg2', 'pg3']);
    expect(papers.map((p) => p.querySelector('.hdr')?.textContent)).toEqual([
      'first',
      'odd',
      'even',
    ]);
    expect(papers.map((p) => p.querySelector('.ftr')?.textContent)).toEqual(['5', '6/3', '7/3']);
    // The first paragraph of a later page loses its top margin, but not inside a table.
    const firsts = papers.map((p) => p.querySelector<HTMLElement>('.p')?.style.marginTop);
    expect(firsts).toEqual(['6pt', '0px', '6pt']);
  });

  it('applies the section marker in force as the margins of each page', () => {
    document.body.innerHTML =
      page(
        '<div hidden class="sm" data-m="72 72 90 90 36 36 612 792"></div><div class="p">a</div>',
      ) +
      page('<div class="p">b</div><div hidden class="sm" data-m="50 50 50 50 20 20 0 0"></div>') +
      page('<div class="p">c</div>');
    paginateWordPages(document);
    const pads = Array.from(document.querySelectorAll<HTMLElement>('.page')).map(
      (p) => `${p.style.paddingTop} ${p.style.paddingLeft}`,
    );
    expect(pads).toEqual(['36pt 90pt', '36pt 90pt', '20pt 50pt']);
    const first = document.querySelector<HTMLElement>('.paper');
    expect(first?.style.width).toBe('612pt');
    expect(document.querySelector<HTMLElement>('.hdr')?.style.minHeight).toBe('36pt');
  });

  it('counts one page without a start number element', () => {
    document.body.innerHTML = page('<span class="fpg"></span>');
    expect(paginateWordPages(document)).toBe(1);
    expect(document.querySelector('.fpg')?.textContent).toBe('1');
  });
});
