// The editor's workbook mode through real keys against the loopback page host, on workbooks
// openpyxl writes at test time: a value typed into a cell, bold, a fill and an alignment, a value
// on the second worksheet reached by its tab, Ctrl+S over the file after the replace question
// with its backup box, and Ctrl+Shift+S to a new name. The saved cells read back with openpyxl,
// the workbook asks for recalculation, and a headless conversion to CSV shows the dependent total
// recalculated. A sheet past the editor's limits says how much of it is shown.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-sheet-edit-'));
after(() => rmSync(root, { recursive: true, force: true }));
const book = join(root, 'Book.xlsx');
const big = join(root, 'Big.xlsx');
// Debian's own Python, which holds Debian's openpyxl.
execFileSync('/usr/bin/python3', [
  '-c',
  `import sys
from openpyxl import Workbook
wb = Workbook()
ws = wb.active
ws.title = "Data"
ws["A1"] = 2
ws["A2"] = 3
ws["A3"] = "=A1+A2"
ws["B1"] = "label"
wb.create_sheet("Notes")
wb.save(sys.argv[1])
big = Workbook()
for i in range(1, 3100):
    big.active.cell(row=i, column=1, value=i)
big.save(sys.argv[2])`,
  book,
  big,
]);

/** Cells of the saved workbook as openpyxl reads them. */
function readBack(path) {
  const out = execFileSync(
    '/usr/bin/python3',
    [
      '-c',
      `import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
d, n = wb["Data"], wb["Notes"]
print(json.dumps({"a1": d["A1"].value, "bold": d["A1"].font.b, "b1": d["B1"].value,
  "fill": d["B1"].fill.fgColor.rgb, "align": d["B1"].alignment.horizontal,
  "a3": d["A3"].value, "notes": n["A1"].value}))`,
      path,
    ],
    { encoding: 'utf8' },
  );
  return JSON.parse(out);
}

/** The first worksheet as CSV after a headless office suite opened and recalculated it. */
function recalculatedCsv(path) {
  const home = join(root, 'lo-home');
  const outdir = join(root, 'csv');
  mkdirSync(home, { recursive: true });
  mkdirSync(outdir, { recursive: true });
  execFileSync(
    'libreoffice',
    ['--headless', '--norestore', '--convert-to', 'csv', '--outdir', outdir, path],
    { env: { ...process.env, HOME: home }, stdio: 'ignore', timeout: 120_000 },
  );
  const name = readdirSync(outdir).find((f) => f.endsWith('.csv'));
  return readFileSync(join(outdir, name), 'utf8');
}

const unzipWorkbookXml = (path) =>
  execFileSync('/usr/bin/python3', [
    '-c',
    'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read("xl/workbook.xml").decode())',
    path,
  ]).toString();

describe("the editor's workbook mode", { timeout: 300_000 }, () => {
  const harness = useHostAndBrowser('office-sheet-edit', { args: ['--program', 'twedit'] });

  it('types values and looks into cells and saves them over the file and as a copy', async () => {
    const { host } = harness;
    const { context, page, problems } = await harness.openPage(
      `${host.origin}/editor.html?token=${host.token}`,
      { context: { locale: 'zh-TW', viewport: { width: 1400, height: 900 } }, watch: watchFaults },
    );
    const status = page.locator('#tw-editor-status');
    const grid = page.locator('#tw-sheet-grid');
    const cell = (ref) => page.locator(`#tw-sheet-grid td[data-cell="${ref}"]`);
    const openByKeys = async (path) => {
      const field = page.locator('#tw-editor-path');
      if (!(await field.isVisible())) await page.keyboard.press('Control+o');
      await page.locator('#tw-editor-path:focus').waitFor();
      await field.fill(path);
      await page.keyboard.press('Enter');
    };
    const typeInto = async (text) => {
      await page.keyboard.press('F2');
      await page.locator('#tw-sheet-input:focus').waitFor();
      await page.keyboard.press('Control+a');
      await page.keyboard.type(text);
      await page.keyboard.press('Enter');
      await page.locator('#tw-sheet-grid:focus').waitFor();
    };
    try {
      await openByKeys(book);
      await cell('A1').waitFor();
      assert.equal(await cell('A1').textContent(), '2');

      // A1: a new value, then bold by Ctrl+B.
      await cell('A1').click();
      await typeInto('10');
      assert.equal(await cell('A1').textContent(), '10');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Control+b');
      assert.equal(await page.locator('#tw-sheet-bold').getAttribute('aria-pressed'), 'true');
      // B1: a fill and centred, the select worked by keys.
      await page.keyboard.press('ArrowRight');
      await page.locator('#tw-sheet-fill').fill('#ffff00');
      await page.locator('#tw-sheet-align').focus();
      await page.locator('#tw-sheet-align').selectOption('center');
      await grid.focus();
      // A formula cell is not edited.
      await cell('A3').click();
      await page.keyboard.press('F2');
      await status.filter({ hasText: '公式儲存格' }).waitFor();

      // The second worksheet by its tab.
      await page.getByRole('button', { name: 'Notes' }).click();
      await cell('A1').click();
      await typeInto('hello');

      // Ctrl+S over the file: the replace question with its backup box, Enter replaces.
      await page.keyboard.press('Control+s');
      const run = page.locator('#tw-pdf-run');
      await run.filter({ hasText: '取代舊檔' }).waitFor();
      assert.equal(await page.locator('#tw-pdf-backup').isChecked(), true);
      await page.locator('#tw-pdf-out:focus').waitFor();
      await page.keyboard.press('Enter');
      await status.filter({ hasText: '已儲存' }).waitFor();
      assert.ok(
        readdirSync(root).some((f) => f.endsWith('.zip')),
        'the old file is backed up',
      );

      const saved = readBack(book);
      assert.deepEqual(saved, {
        a1: 10,
        bold: true,
        b1: 'label',
        fill: 'FFFFFF00',
        align: 'center',
        a3: '=A1+A2',
        notes: 'hello',
      });
      assert.match(unzipWorkbookXml(book), /fullCalcOnLoad="1"/);
      const csv = recalculatedCsv(book).split(/\r?\n/);
      assert.equal(csv[2].split(',')[0], '13');

      // The saved file is read again and takes more edits; Ctrl+Shift+S writes them elsewhere.
      await page.getByRole('button', { name: 'Data' }).click();
      await cell('A2').click();
      await typeInto('4');
      await page.keyboard.press('Control+Shift+s');
      const out = page.locator('#tw-pdf-out:focus');
      await out.waitFor();
      const copy = join(root, 'Copy.xlsx');
      await out.fill(copy);
      await page.keyboard.press('Enter');
      await status.filter({ hasText: '已儲存' }).waitFor();
      assert.ok(existsSync(copy));
      assert.equal(readBack(copy).a1, 10);

      // A sheet beyond the editor's limits says what it shows.
      await openByKeys(big);
      const note = page.locator('#tw-sheet-truncated');
      await note.waitFor();
      assert.match(await note.textContent(), /3000/);
      // The replace question comes as the first try's refusal.
      assert.deepEqual(
        problems.filter((p) => !/EXISTS:[0-9a-f]{64}/.test(p)),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
