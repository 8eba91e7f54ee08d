// The viewer's built-in Office preview through real keys against the loopback page host, on
// documents pandoc makes at test time: F3 on a Word report lays it out as many pages as its
// explicit page breaks make (its picture embedded), its plain text is one check box away, and
// a presentation's slides are drawn as pictures the slide keys move through, in full screen too.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindowOn, useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-office-'));
const pageBreak = '\n```{=openxml}\n<w:p><w:r><w:br w:type="page"/></w:r></w:p>\n```\n';
// A 1 x 1 GIF for the report's one picture, two inches by one.
const dot = Buffer.from('R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==', 'base64');
writeFileSync(join(root, 'dot.gif'), dot);
const report = [
  '# Quarterly report',
  'The first page of the report.',
  `![](${join(root, 'dot.gif')}){width=2in height=1in}`,
  pageBreak,
  '| Region | Sales |\n|---|---|\n| North | 12 |\n| South | 34 |',
  pageBreak,
  'The last page.',
].join('\n\n');
writeFileSync(join(root, 'report.md'), report);
// No page breaks at all: 150 paragraphs and a table of 120 rows that the page splits itself.
const rows = Array.from({ length: 120 }, (_, i) => `| row ${i + 1} | ${i * 7} |`).join('\n');
const paragraphs = Array.from({ length: 150 }, (_, i) => `Paragraph ${i + 1} of the long text.`);
// One paragraph longer than a page.
writeFileSync(
  join(root, 'essay.md'),
  `${Array.from({ length: 900 }, (_, i) => `word${i}`).join(' ')} the final words.\n`,
);
writeFileSync(
  join(root, 'long.md'),
  `${paragraphs.join('\n\n')}\n\n| Name | Value |\n|---|---|\n${rows}\n`,
);
writeFileSync(
  join(root, 'deck.md'),
  '# First slide\n\nOpening words\n\n# Second slide\n\nClosing words\n\n# Third slide\n\n- a\n- b\n',
);
for (const [from, to] of [
  ['report.md', 'report.docx'],
  ['deck.md', 'deck.pptx'],
  ['long.md', 'long.docx'],
  ['essay.md', 'essay.docx'],
])
  execFileSync('pandoc', [join(root, from), '-o', join(root, to)]);
// The same deck with its second slide hidden in a show.
execFileSync('python3', [
  '-c',
  `import sys, zipfile
src, dst = sys.argv[1:3]
with zipfile.ZipFile(src) as a, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as b:
    for item in a.infolist():
        data = a.read(item.filename)
        if item.filename == 'ppt/slides/slide2.xml':
            data = data.replace(b'<p:sld ', b'<p:sld show="0" ', 1)
        b.writestr(item, data)`,
  join(root, 'deck.pptx'),
  join(root, 'hidden.pptx'),
]);

describe('the Office preview', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('office');
  after(() => rmSync(root, { recursive: true, force: true }));

  async function inViewer(name, steps) {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: root,
      width: 1400,
      watch: watchFaults,
    });
    try {
      await page.locator(`#tw-pane-0 [data-name="${name}"]`).click();
      await page.keyboard.press('F3');
      await steps(page);
      await page.keyboard.press('Escape');
      await page.locator('#tw-viewer-own').waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }

  it('lays a Word report out in pages and shows its plain text', async () => {
    await inViewer('report.docx', async (page) => {
      // Two page breaks: three pages, as the page counts them after its own pagination.
      await page.locator('#tw-office-pages', { hasText: /^3 / }).waitFor();
      const frame = page.frameLocator('#tw-office-frame');
      await frame.locator('.paper').nth(2).waitFor();
      assert.equal(await frame.locator('.paper').count(), 3);
      assert.deepEqual(
        await frame.locator('.paper').evaluateAll((papers) => papers.map((p) => p.id)),
        ['pg1', 'pg2', 'pg3'],
      );
      await frame.locator('#pg1', { hasText: 'The first page of the report.' }).waitFor();
      // The picture is embedded, decodes in the sandboxed frame and keeps its stated size.
      const picture = await frame.locator('#pg1 img').evaluate(async (img) => {
        await img.decode();
        return { natural: img.naturalWidth, ratio: img.width / img.height, src: img.src };
      });
      assert.equal(picture.natural, 1);
      assert.equal(picture.ratio, 2);
      assert.match(picture.src, /^data:image\/gif;base64,/);
      await frame.locator('#pg2 table td', { hasText: 'North' }).waitFor();
      await frame.locator('#pg3', { hasText: 'The last page.' }).waitFor();
      // No script runs in the frame and nothing in it reaches the back end.
      assert.equal(await frame.locator('script').count(), 0);
      assert.equal(
        await page.locator('#tw-office-frame').getAttribute('sandbox'),
        'allow-same-origin',
      );
      await page.locator('#tw-office-plain-mode').focus();
      await page.keyboard.press('Space');
      const plain = page.locator('#tw-office-plain');
      await plain.filter({ hasText: 'The first page of the report.' }).waitFor();
      assert.equal(await plain.locator('table td').first().textContent(), 'Region');
      assert.equal(await plain.locator('table tr').count(), 3);
      await page.locator('#tw-viewer-own').focus();
    });
  });

  it("splits pages that overflow their box, repeating a table's header rows", async () => {
    await inViewer('long.docx', async (page) => {
      const frame = page.frameLocator('#tw-office-frame');
      await frame.locator('#pg1').waitFor();
      await page.locator('#tw-office-pages').waitFor();
      const boxes = await frame.locator('.paper').evaluateAll((papers) =>
        papers.map((p) => ({
          id: p.id,
          tall: p.getBoundingClientRect().height / parseFloat(getComputedStyle(p).minHeight),
          headers: p.querySelectorAll('tr[data-th="1"]').length,
          rows: p.querySelectorAll('tr').length,
        })),
      );
      assert.ok(boxes.length >= 5, `${boxes.length} pages`);
      assert.deepEqual(
        boxes.map((b) => b.id),
        boxes.map((_, i) => `pg${i + 1}`),
      );
      // Every box keeps to its paper size; the pages a table continues on repeat its header.
      for (const b of boxes) assert.ok(b.tall < 1.01, `${b.id} is ${b.tall} pages tall`);
      const tablePages = boxes.filter((b) => b.rows > 0);
      assert.ok(tablePages.length >= 2);
      for (const b of tablePages) assert.equal(b.headers, 1, b.id);
      const count = await page.locator('#tw-office-pages').textContent();
      assert.match(count ?? '', new RegExp(`^${boxes.length} `));
    });
  });

  it('splits a paragraph longer than a page between its lines', async () => {
    await inViewer('essay.docx', async (page) => {
      const frame = page.frameLocator('#tw-office-frame');
      await frame.locator('#pg2').waitFor();
      const second = frame.locator('#pg2 .body > .p').first();
      assert.match((await second.getAttribute('class')) ?? '', /\bcont\b/);
      assert.equal(await second.evaluate((el) => el.style.textIndent), '0px');
      await frame.locator('.paper').last().filter({ hasText: 'the final words.' }).waitFor();
      // Every word is there once.
      const text = await frame
        .locator('.body')
        .evaluateAll((bodies) => bodies.map((b) => b.textContent).join(''));
      assert.equal(text.match(/word450 /g)?.length, 1);
    });
  });

  it('draws the slides as pictures and moves through them with the slide keys', async () => {
    await inViewer('deck.pptx', async (page) => {
      const count = page.locator('#tw-office-slide-count');
      const image = page.locator('#tw-office-slide-image');
      // The slide as the picture's pixels show it: its index, size and blob source; the SVG
      // never enters the page's own markup.
      const shown = async (index) => {
        await page
          .locator(`#tw-office-slide[data-index="${index}"] #tw-office-slide-image`)
          .waitFor();
        return image.evaluate(async (img) => {
          await img.decode();
          return { src: img.src, width: img.naturalWidth, height: img.naturalHeight };
        });
      };
      const first = await shown(0);
      assert.match(first.src, /^blob:/);
      assert.deepEqual([first.width, first.height], [960, 540]);
      assert.equal(
        await page.locator('#tw-office-slide svg, #tw-office-slide foreignObject').count(),
        0,
      );
      await count.filter({ hasText: /1\D+3/ }).waitFor();
      for (const [key, index] of [
        ['ArrowRight', 1],
        ['Space', 2],
        ['Backspace', 1],
        ['PageDown', 2],
        ['PageUp', 1],
        ['Home', 0],
        ['End', 2],
        ['ArrowLeft', 1],
        ['ArrowDown', 2],
        ['ArrowUp', 1],
      ]) {
        await page.keyboard.press(key);
        const now = await shown(index);
        assert.match(now.src, /^blob:/, key);
      }
      await count.filter({ hasText: /2\D+3/ }).waitFor();
      // Full screen hides the count; the keys still turn the slides.
      await page.keyboard.press('F11');
      await page.locator('#tw-office-slide.full').waitFor();
      assert.equal(await count.count(), 0);
      await page.keyboard.press('ArrowRight');
      await shown(2);
      await page.keyboard.press('F11');
      await count.filter({ hasText: /3\D+3/ }).waitFor();
    });
  });

  it('notes a slide hidden in a show, except in full screen', async () => {
    await inViewer('hidden.pptx', async (page) => {
      const note = page.locator('#tw-office-slide-hidden');
      await page.locator('#tw-office-slide[data-index="0"] #tw-office-slide-image').waitFor();
      assert.equal(await note.count(), 0);
      await page.keyboard.press('ArrowRight');
      await note.waitFor();
      await page.keyboard.press('F11');
      await page.locator('#tw-office-slide.full').waitFor();
      assert.equal(await note.count(), 0);
      await page.keyboard.press('F11');
      await note.waitFor();
    });
  });
});
