// A switch of the interface language in chromium against the loopback page host: the window
// reloads in the new language, and every tab comes back where it was, with its history (back and
// forward) and its cursor.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { cursorOf, openMainWindowOn, unitOf, useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-language-'));
const top = join(root, 'top');
const other = join(root, 'other');
mkdirSync(join(top, 'sub', 'deep'), { recursive: true });
mkdirSync(join(other, 'inner'), { recursive: true });
for (const name of ['x.txt', 'y.txt', 'z.txt']) writeFileSync(join(top, 'sub', name), name);
writeFileSync(join(top, 'sub', 'deep', 'd.txt'), 'd');
writeFileSync(join(other, 'o.txt'), 'o');

describe('the language switch', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('language');
  after(() => rmSync(root, { recursive: true, force: true }));

  it('keeps every tab’s history and cursor over the reload', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: top,
      right: other,
      locale: 'zh-TW',
      watch: watchFaults,
    });
    try {
      // Left: top → sub → deep, then back to sub, with the cursor on z.txt.
      await unitOf(page, 0, 'sub').click();
      await page.keyboard.press('Enter');
      await unitOf(page, 0, 'deep').click();
      await page.keyboard.press('Enter');
      await unitOf(page, 0, 'd.txt').waitFor();
      await page.keyboard.press('Alt+ArrowLeft');
      await unitOf(page, 0, 'z.txt').waitFor();
      // Right: a second tab inside "inner", the first tab left on "other".
      await unitOf(page, 1, 'inner').click();
      await page.keyboard.press('Control+ArrowUp');
      await page.locator('#tw-pane-1 [role="tab"]').nth(1).waitFor();
      await unitOf(page, 1, '..').waitFor();
      await unitOf(page, 0, 'y.txt').click();
      await page.keyboard.press('ArrowDown');
      assert.equal(await cursorOf(page, 0), 'z.txt');

      await page.keyboard.press('Control+Comma');
      const reloaded = page.waitForEvent('load');
      await page.locator('#tw-setting-lang').selectOption('en');
      await reloaded;
      await unitOf(page, 0, 'z.txt').waitFor();
      assert.match(await page.locator('#tw-fkey-bar').innerText(), /View|Copy|Move/);
      assert.doesNotMatch(await page.locator('#tw-fkey-bar').innerText(), /\p{Script=Han}/u);

      // The left tab: where it was, its cursor, then its forward and back steps.
      assert.equal(await cursorOf(page, 0), 'z.txt');
      await page.keyboard.press('Alt+ArrowRight');
      await unitOf(page, 0, 'd.txt').waitFor();
      await page.keyboard.press('Alt+ArrowLeft');
      await unitOf(page, 0, 'z.txt').waitFor();
      assert.equal(await cursorOf(page, 0), 'deep');
      await page.keyboard.press('Alt+ArrowLeft');
      await unitOf(page, 0, 'sub').waitFor();
      assert.equal(await cursorOf(page, 0), 'sub');

      // The right pane: both tabs, the second one shown, inside "inner".
      const tabs = page.locator('#tw-pane-1 [role="tab"]');
      assert.equal(await tabs.count(), 2);
      assert.equal(await tabs.nth(1).getAttribute('aria-selected'), 'true');
      await unitOf(page, 1, '..').waitFor();
      assert.equal(await unitOf(page, 1, 'o.txt').count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
