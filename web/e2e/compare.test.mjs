// The folder compare in chromium against the loopback page host, on two real folders: Shift+F2
// opens the dialog with the panels' folders, the compare job's verdicts come back as the summary
// and the table, Enter on a row goes to the item in both panels, and the differences can be
// selected in the panels. In the English window every reason reads in English.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  cursorOf,
  eventually,
  folderPair,
  openMainWindowOn,
  selectedOf,
  useHostAndBrowser,
} from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-compare-'));
const { l, r } = folderPair(
  root,
  'pair',
  { 'a.txt': 'left only', 'same.txt': 'same', 'changed.txt': 'one' },
  { 'b.txt': 'right only', 'same.txt': 'same', 'changed.txt': 'two' },
);
// Equal times on both sides: only the contents tell changed.txt apart.
for (const dir of [l, r])
  for (const name of ['same.txt', 'changed.txt'])
    utimesSync(join(dir, name), 1_700_000_000, 1_700_000_000);
// For the English window: one pair that differs in size, one in content only.
const english = folderPair(
  root,
  'english',
  { 'size.txt': 'ab', 'content.txt': 'one' },
  { 'size.txt': 'abc', 'content.txt': 'two' },
);
for (const dir of [english.l, english.r])
  for (const name of ['size.txt', 'content.txt'])
    utimesSync(join(dir, name), 1_700_000_000, 1_700_000_000);

describe('folder compare', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('compare');
  after(() => rmSync(root, { recursive: true, force: true }));

  it('compares the panels, goes to an item and selects the differences', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, { left: l, right: r });
    try {
      await page.locator('#tw-pane-0 [data-name="a.txt"]').waitFor();
      await page.locator('#tw-pane-1 [data-name="b.txt"]').waitFor();
      await page.keyboard.press('Shift+F2');
      assert.equal(await page.locator('#tw-compare-left').inputValue(), l);
      assert.equal(await page.locator('#tw-compare-right').inputValue(), r);

      // Quick mode: the equal-sized pair with equal times passes as the same.
      await page.locator('#tw-compare-start').click();
      await page.locator('#tw-compare-summary').waitFor();
      assert.equal(await page.locator('#tw-compare-summary').innerText(), '2 個有差異。');
      const rels = () =>
        page
          .locator('#tw-compare-table tr[data-rel]')
          .evaluateAll((rows) => rows.map((row) => row.getAttribute('data-rel')));
      assert.deepEqual(await rels(), ['a.txt', 'b.txt']);

      // By content: changed.txt differs, same.txt is proven the same.
      await page.locator('#tw-compare-content').check();
      await page.locator('#tw-compare-start').click();
      await eventually(rels, ['a.txt', 'b.txt', 'changed.txt'], 'rows by content');
      const row = page.locator('#tw-compare-table tr[data-rel="changed.txt"]');
      assert.match(await row.innerText(), /不同/);
      assert.equal(await row.getAttribute('title'), '內容不同');
      assert.match(await page.locator('.compare-same').innerText(), /相同 1\(已比對內容\)/);

      // Hiding a class leaves its rows out.
      await page.locator('.compare-classes [data-verdict="onlyLeft"]').click();
      await eventually(rels, ['b.txt', 'changed.txt'], 'rows without the left-only class');

      // The arrow keys move the current row; Enter shows the item in both panels.
      await page.locator('#tw-compare-table tr[data-rel="b.txt"]').click();
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await page.locator('#tw-compare-table').waitFor({ state: 'detached' });
      await eventually(() => cursorOf(page, 0), 'changed.txt', 'left cursor');
      await eventually(() => cursorOf(page, 1), 'changed.txt', 'right cursor');

      // The differences of the top level are selected on the sides that have them.
      await page.keyboard.press('Shift+F2');
      await page.locator('#tw-compare-content').check();
      await page.locator('#tw-compare-start').click();
      await page.locator('#tw-compare-summary').waitFor();
      await page.locator('#tw-compare-select').click();
      await eventually(() => selectedOf(page, 0), ['a.txt', 'changed.txt'], 'left selection');
      await eventually(() => selectedOf(page, 1), ['b.txt', 'changed.txt'], 'right selection');

      assert.deepEqual(
        problems.filter((p) => p.startsWith('page error')),
        [],
      );
    } finally {
      await context.close();
    }
  });

  it('gives the reasons in English in the English window', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: english.l,
      right: english.r,
      locale: 'en-US',
    });
    try {
      await page.locator('#tw-pane-0 [data-name="size.txt"]').waitFor();
      await page.keyboard.press('Shift+F2');
      await page.locator('#tw-compare-content').check();
      await page.locator('#tw-compare-start').click();
      await page.locator('#tw-compare-summary').waitFor();
      const row = (rel) => page.locator(`#tw-compare-table tr[data-rel="${rel}"]`);
      assert.equal(await row('size.txt').getAttribute('title'), 'Sizes differ');
      assert.equal(await row('content.txt').getAttribute('title'), 'Contents differ');
      assert.match(await row('content.txt').innerText(), /Contents differ/);
      assert.doesNotMatch(
        await page.locator('[role="dialog"]').last().innerText(),
        /\p{Script=Han}/u,
      );
      assert.deepEqual(
        problems.filter((p) => p.startsWith('page error')),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
