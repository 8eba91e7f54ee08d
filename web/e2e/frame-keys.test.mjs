// The main window's keyboard in chromium against the loopback page host, on a real folder: the
// function-key bar follows the held modifiers, the key hints show while Alt is held, the palette
// finds and runs an action, and the command line runs a command in the pane's folder.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindow, typePathOf, useHostAndBrowser } from './support.mjs';

const tree = mkdtempSync(join(tmpdir(), 'tw-e2e-keys-'));
writeFileSync(join(tree, 'notes.txt'), 'n');
writeFileSync(join(tree, '.secret'), 's');
writeFileSync(join(tree, "it's a-b.txt"), 'q');

describe('frame keyboard', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('frame-keys');
  after(() => rmSync(tree, { recursive: true, force: true }));

  const row = (page, name) => page.locator(`#tw-pane-0 .file-row[data-name="${name}"]`);
  const fkey = (page, n) => page.locator(`#tw-fkey-bar .fkey[data-key="F${n}"]`);

  async function open() {
    const { context, page, problems } = await openMainWindow(harness);
    // Page faults only; commands that are not built yet answer 400 on purpose.
    const faults = () => problems.filter((p) => p.startsWith('page error'));
    await page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();
    await typePathOf(page, 0, tree);
    await row(page, 'notes.txt').waitFor();
    await row(page, 'notes.txt').click();
    return { context, page, faults };
  }

  it('shows the function-key layers and the key hints of the held modifiers', async () => {
    const { context, page, faults } = await open();
    try {
      assert.equal(await page.locator('#tw-fkey-bar .fkey').count(), 10);
      assert.equal(await fkey(page, 5).textContent(), 'F5複製');
      assert.equal(await fkey(page, 4).isDisabled(), false);

      await page.keyboard.down('Shift');
      await page.waitForFunction(
        () => document.querySelector('#tw-fkey-bar')?.getAttribute('data-layer') === 'shift',
      );
      assert.equal(await fkey(page, 4).textContent(), 'F4新增檔案');
      assert.equal(await fkey(page, 1).isDisabled(), true);
      await page.keyboard.up('Shift');

      await page.keyboard.down('Alt');
      const hints = page.locator('#tw-key-hints');
      await hints.waitFor();
      assert.equal(await hints.locator('.key-hints-head').textContent(), 'Alt +');
      assert.match(await hints.locator('li[data-action="nav.mirror"]').textContent(), /^M/);
      // Alt+F1 is on the bar, not in the hints.
      assert.equal(await hints.locator('li[data-action="nav.drives"]').count(), 0);
      assert.equal(await fkey(page, 1).textContent(), 'F1左側磁碟');
      await page.keyboard.up('Alt');
      await hints.waitFor({ state: 'detached' });

      // A function key without an action of its own never reaches the web view (no reload).
      await page.evaluate(() => (window.__stillHere = true));
      await page.keyboard.press('F11');
      assert.equal(await page.evaluate(() => window.__stillHere), true);
      assert.deepEqual(faults(), []);
    } finally {
      await context.close();
    }
  });

  it('finds an action in the palette and runs it', async () => {
    const { context, page, faults } = await open();
    try {
      assert.equal(await row(page, '.secret').count(), 0);
      await page.keyboard.press('F1');
      const search = page.locator('#tw-command-search');
      await search.waitFor();
      // Browse mode shows the keyed actions by group and those without keys.
      assert.ok((await page.locator('.palette-row[data-action="nav.hidden"]').count()) === 1);
      assert.ok((await page.locator('.palette-row[data-action="tool.cmdline"]').count()) === 1);

      await search.fill('隱藏檔');
      const first = page.locator('.palette-row').first();
      assert.equal(await first.getAttribute('data-action'), 'nav.hidden');
      assert.match(await first.getAttribute('class'), /\bhighlight\b/);
      await search.press('Enter');
      await search.waitFor({ state: 'detached' });
      await row(page, '.secret').waitFor();

      // A pasted folder is offered first and goes there.
      await page.keyboard.press('Control+Shift+P');
      await search.fill('/');
      assert.match(await page.locator('.palette-row').first().textContent(), /^前往 \//);
      await search.press('Escape');
      await search.waitFor({ state: 'detached' });
      assert.deepEqual(faults(), []);
    } finally {
      await context.close();
    }
  });

  it('runs a command in the pane’s folder and inserts names quoted for the shell', async () => {
    const { context, page, faults } = await open();
    try {
      const line = page.locator('#tw-cmdline');
      assert.equal(await page.locator('.cmdline-prompt').textContent(), `${tree}>`);

      // Ctrl+Enter puts the cursor's name in, in single quotes.
      await row(page, "it's a-b.txt").click();
      await page.keyboard.press('Control+Enter');
      assert.equal(await line.inputValue(), `'it'\\''s a-b.txt' `);
      await line.press('Escape');
      assert.equal(await line.inputValue(), '');

      await line.click();
      await line.fill('touch x');
      await line.press('Enter');
      assert.equal(await line.inputValue(), '');
      for (let i = 0; !existsSync(join(tree, 'x')); i++) {
        if (i === 100) assert.fail('touch x never ran in the folder');
        await new Promise((done) => setTimeout(done, 50));
      }
      // The pane shows the new file (by the folder watch, or after a refresh with F2).
      try {
        await row(page, 'x').waitFor({ timeout: 3000 });
      } catch {
        await page.keyboard.press('F2');
        await row(page, 'x').waitFor();
      }

      // The command went into the history: ↑ in the line brings it back.
      await line.click();
      await line.press('ArrowUp');
      assert.equal(await line.inputValue(), 'touch x');
      await line.press('Escape');
      assert.deepEqual(faults(), []);
    } finally {
      await context.close();
    }
  });
});
