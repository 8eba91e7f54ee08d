// The viewer's sheet mode through real keys against the loopback page host, on a workbook
// openpyxl writes at test time: F3 draws the first worksheet as a grid in a frame that runs no
// scripts, with its chart and picture over their cells, its frozen rows and the column headers
// stay in place while it scrolls, Ctrl+PageDown and Ctrl+PageUp move between the worksheets (the
// chart sheet between them takes no place), a table shows its style's header fill, the hints say
// what the grid leaves out, and "純文字" shows the plain texts.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindowOn, useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-sheet-'));
// Debian's own Python, which holds Debian's openpyxl.
execFileSync('/usr/bin/python3', [
  '-c',
  `import io, struct, sys, zlib
from openpyxl import Workbook
from openpyxl.chart import BarChart, Reference
from openpyxl.drawing.image import Image
from openpyxl.styles import Font, PatternFill
wb = Workbook()
ws = wb.active
ws.title = "Sales"
ws.append(["Region", "Amount", "When"])
for i in range(1, 200):
    ws.append([f"Region {i}", i * 1234.5, 45292 + i])
    ws.cell(row=i + 1, column=2).number_format = "#,##0.00"
    ws.cell(row=i + 1, column=3).number_format = "yyyy-mm-dd"
ws["A1"].font = Font(bold=True, color="FFC00000")
ws["B1"].fill = PatternFill("solid", fgColor="FFFFFF00")
ws.freeze_panes = "B2"
ws["E2"] = "=B2*2"
over = BarChart()
over.title = "Amounts"
over.add_data(Reference(ws, min_col=2, min_row=1, max_row=6), titles_from_data=True)
over.width, over.height = 8, 5
ws.add_chart(over, "G3")
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
png = (b"\\x89PNG\\r\\n\\x1a\\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(b"\\x00\\xff\\x00\\x00\\x00\\xff\\x00" * 2)) + chunk(b"IEND", b""))
picture = Image(io.BytesIO(png))
picture.width, picture.height = 48, 24
ws.add_image(picture, "E5")
chart = wb.create_chartsheet("Chart")
bar = BarChart()
bar.add_data(Reference(ws, min_col=2, min_row=1, max_row=10), titles_from_data=True)
chart.add_chart(bar)
notes = wb.create_sheet("Notes")
notes["A1"] = "second worksheet"
notes.merge_cells("A1:C1")
from openpyxl.worksheet.table import Table, TableStyleInfo
for row in [["Key", "Value"], ["k1", 1], ["k2", 2]]:
    notes.append(row)
styled = Table(displayName="Keys", ref="A2:B4")
styled.tableStyleInfo = TableStyleInfo(name="TableStyleMedium2", showRowStripes=True)
notes.add_table(styled)
wb.save(sys.argv[1])`,
  join(root, 'book.xlsx'),
]);

describe('the sheet preview', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('office-sheet');
  after(() => rmSync(root, { recursive: true, force: true }));

  it('draws worksheets as grids, moves between them and shows their plain text', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: root,
      width: 1400,
      watch: watchFaults,
    });
    try {
      await page.locator('#tw-pane-0 [data-name="book.xlsx"]').click();
      await page.keyboard.press('F3');
      const frame = page.frameLocator('#tw-office-sheet-frame');
      await frame.locator('table.sh').waitFor();
      assert.equal(
        await page.locator('#tw-office-sheet-frame').getAttribute('sandbox'),
        'allow-same-origin',
      );
      assert.equal(await frame.locator('script').count(), 0);
      // Formatted numbers and dates, the bold red header, the yellow fill.
      await frame.locator('td', { hasText: '1,234.50' }).first().waitFor();
      await frame.locator('td', { hasText: '2024-01-02' }).first().waitFor();
      const header = await frame
        .locator('tbody tr')
        .first()
        .locator('td')
        .first()
        .evaluate((td) => {
          const s = getComputedStyle(td);
          return { weight: s.fontWeight, color: s.color, text: td.textContent };
        });
      assert.deepEqual(header, { weight: '700', color: 'rgb(192, 0, 0)', text: 'Region' });
      // The chart sits over G3 (its image reaches 4 pixels past the anchor on every side), the
      // picture over E5; both have loaded. The collapsed cell borders may shift a cell's edge by
      // a pixel or two.
      const placed = await frame.locator('body').evaluate((body) => {
        const box = (el) => el.getBoundingClientRect();
        const near = (a, b) => Math.abs(a - b) <= 2;
        const column = (letters) =>
          [...body.querySelectorAll('thead th')].find((th) => th.textContent === letters);
        const row = (n) =>
          [...body.querySelectorAll('tbody th')].find((th) => th.textContent === String(n));
        const chart = body.querySelector('img[src^="data:image/svg+xml"]');
        const picture = body.querySelector('img[src^="data:image/png"]');
        return {
          count: body.querySelectorAll('img').length,
          chart: [
            near(box(chart).left + 4, box(column('G')).left),
            near(box(chart).top + 4, box(row(3)).top),
          ],
          picture: [
            near(box(picture).left, box(column('E')).left),
            near(box(picture).top, box(row(5)).top),
          ],
          size: [box(picture).width, box(picture).height],
          loaded: [
            chart.complete && chart.naturalWidth > 0,
            picture.complete && picture.naturalWidth > 0,
          ],
        };
      });
      assert.deepEqual(placed, {
        count: 2,
        chart: [true, true],
        picture: [true, true],
        size: [48, 24],
        loaded: [true, true],
      });
      // The formula written without a stored result is hinted.
      await page.locator('.office-note', { hasText: /1/ }).first().waitFor();
      // The chart and the picture are shown: no hint says they are not.
      assert.equal(await page.locator('.office-note').count(), 1);

      // Scrolled far down, the column headers and the frozen first row stay at the top.
      // (Measuring lays the frame out at once; no script runs in it to wait for a frame.)
      const tops = await frame.locator('body').evaluate((body) => {
        const scroller = body.ownerDocument.scrollingElement;
        scroller.scrollTop = 2000;
        const head = body.querySelector('thead th').getBoundingClientRect().top;
        const frozen = body.querySelector('tbody tr td.f').getBoundingClientRect().top;
        return { scrolled: scroller.scrollTop, head, frozen };
      });
      assert.ok(tops.scrolled > 1000, `scrolled ${tops.scrolled}`);
      assert.equal(tops.head, 0);
      assert.equal(tops.frozen, 20);

      // The chooser counts worksheets only: the chart sheet is not among them.
      const chooser = page.locator('#tw-office-sheets');
      assert.deepEqual(await chooser.locator('option').allTextContents(), ['Sales', 'Notes']);
      await page.locator('#tw-viewer-own').focus();
      await page.keyboard.press('Control+PageDown');
      await frame.locator('td[colspan="3"]', { hasText: 'second worksheet' }).waitFor();
      assert.equal(await chooser.inputValue(), '1');
      // The table's header row in its style: white bold text on the theme's first accent.
      const tableHeader = await frame.locator('td', { hasText: 'Key' }).evaluate((td) => {
        const s = getComputedStyle(td);
        return { weight: s.fontWeight, color: s.color, fill: s.backgroundColor };
      });
      assert.deepEqual(tableHeader, {
        weight: '700',
        color: 'rgb(255, 255, 255)',
        fill: 'rgb(79, 129, 189)',
      });
      await page.keyboard.press('Control+PageUp');
      await frame.locator('td', { hasText: '1,234.50' }).first().waitFor();

      // "純文字": the plain texts of the sheet instead of the grid.
      await page.locator('#tw-office-plain-mode').focus();
      await page.keyboard.press('Space');
      await page.locator('#tw-office-sheet td', { hasText: 'Region 1' }).first().waitFor();
      assert.equal(await page.locator('#tw-office-sheet-frame').count(), 0);
      await page.keyboard.press('Space');
      await frame.locator('table.sh').waitFor();

      await page.locator('#tw-viewer-own').focus();
      await page.keyboard.press('Escape');
      await page.locator('#tw-viewer-own').waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
