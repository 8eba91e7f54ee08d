// Navigation, selection and tool actions in chromium against the loopback page host, through real
// keys on a real folder tree: the name search and its result tab, the selection masks, the
// sideways cursor steps of the list view, type-ahead, the drive menu and the settings dialog.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  cursorOf,
  eventually,
  inMainWindow,
  openMainWindowOn,
  selectedOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

const tree = mkdtempSync(join(tmpdir(), 'tw-e2e-tools-'));
const top = join(tree, 'top');
mkdirSync(join(top, 'sub', 'needle-dir'), { recursive: true });
mkdirSync(join(top, 'sub', 'deep'), { recursive: true });
writeFileSync(join(top, 'sub', 'needle-dir', 'inside.md'), 'i');
writeFileSync(join(top, 'sub', 'deep', 'needle.txt'), 'n');
for (const name of ['a.txt', 'b.txt', 'c.log', 'a-report', 'Report.txt', '.hidden-one'])
  writeFileSync(join(top, name), 'x');
// Enough entries for several columns in the list view.
const many = join(tree, 'many');
mkdirSync(many);
for (let i = 0; i < 90; i++) writeFileSync(join(many, `f${String(i).padStart(3, '0')}.dat`), '');

describe('navigation, selection and tool actions', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('tools');
  after(() => rmSync(tree, { recursive: true, force: true }));

  const row = (page, side, name) => page.locator(`#tw-pane-${side} [data-name="${name}"]`);
  const cursorIndex = async (page, side) =>
    Number(await page.locator(`#tw-file-list-${side} .cur`).getAttribute('data-index'));

  /** Opens the main window with the left pane on `path` and the cursor on `at`. */
  async function open(path, at) {
    const opened = await openMainWindowOn(harness, { left: path, width: 1400, watch: watchFaults });
    await row(opened.page, 0, at).click();
    return opened;
  }

  /** Runs `steps(page)` in a main window opened as `open` does (see `inMainWindow`). */
  const inWindow = (path, at, steps) =>
    inMainWindow(harness, { left: path, width: 1400, watch: watchFaults }, async (page) => {
      await row(page, 0, at).click();
      await steps(page);
    });

  it('finds names with Alt+F7 and goes to a hit', async () => {
    await inWindow(top, 'a.txt', async (page) => {
      await page.keyboard.press('Alt+F7');
      const name = page.locator('#tw-search-name');
      await name.waitFor();
      assert.equal(await page.locator('#tw-search-root').inputValue(), top);
      await page.keyboard.type('needle');
      await page.keyboard.press('Enter');
      // The hits come into a new tab of the side as a result list of full paths.
      const dirHit = join(top, 'sub', 'needle-dir');
      const fileHit = join(top, 'sub', 'deep', 'needle.txt');
      await row(page, 0, dirHit).waitFor();
      await row(page, 0, fileHit).waitFor();
      assert.equal(await page.locator('#tw-pane-0 .tab').count(), 2);
      await page.locator('#tw-results-bar-0').waitFor();

      // Alt+Shift+O shows the file hit in its folder, with the cursor on it.
      await row(page, 0, fileHit).click();
      await page.keyboard.press('Alt+Shift+O');
      await row(page, 0, 'needle.txt').waitFor();
      assert.equal(await cursorOf(page, 0), 'needle.txt');

      // Back in the list, Enter on the folder hit goes into it.
      await page.keyboard.press('Alt+ArrowLeft');
      await row(page, 0, dirHit).click();
      await page.keyboard.press('Enter');
      await row(page, 0, 'inside.md').waitFor();
    });
  });

  it('selects by masks with Num + and Num −, and restores with Num /', async () => {
    await inWindow(top, 'a.txt', async (page) => {
      await page.keyboard.press('NumpadAdd');
      const pattern = page.locator('#tw-selection-pattern');
      await pattern.waitFor();
      assert.equal(await pattern.inputValue(), '*.*');
      // The starting text is selected, so typing replaces it.
      await page.keyboard.type('*.txt');
      await page.keyboard.press('Enter');
      await eventually(() => selectedOf(page, 0), ['Report.txt', 'a.txt', 'b.txt'], 'after Num +');

      await page.keyboard.press('NumpadSubtract');
      await pattern.waitFor();
      await page.keyboard.type('a*;r*');
      await page.keyboard.press('Enter');
      await eventually(() => selectedOf(page, 0), ['b.txt'], 'after Num −');

      await page.keyboard.press('NumpadDivide');
      await eventually(() => selectedOf(page, 0), ['Report.txt', 'a.txt', 'b.txt'], 'after Num /');

      // Alt+Num − takes out the files of the cursor's extension.
      await page.keyboard.press('Alt+NumpadSubtract');
      await eventually(() => selectedOf(page, 0), [], 'after Alt+Num −');
    });
  });

  it('moves a column with ← and → in the list view, and nowhere in the detail view', async () => {
    await inWindow(many, 'f000.dat', async (page) => {
      const start = await cursorIndex(page, 0);
      await page.keyboard.press('ArrowRight');
      assert.equal(await cursorIndex(page, 0), start, 'the detail view keeps the cursor');

      await page.keyboard.press('Control+F1');
      await page.locator('#tw-file-list-0 .row.brief').first().waitFor();
      await page.keyboard.press('ArrowRight');
      const column = (await cursorIndex(page, 0)) - start;
      assert.ok(column > 1, `one column is several rows (${column})`);
      await page.keyboard.press('ArrowRight');
      assert.equal(await cursorIndex(page, 0), start + 2 * column);
      await page.keyboard.press('ArrowLeft');
      assert.equal(await cursorIndex(page, 0), start + column);
      // Shift+← selects the entries passed, the new cursor entry too.
      await page.keyboard.press('Shift+ArrowLeft');
      assert.equal(await cursorIndex(page, 0), start);
      assert.equal((await selectedOf(page, 0)).length, column + 1);
    });
  });

  it('types ahead to a name and forgets the text after a pause', async () => {
    await inWindow(top, 'a.txt', async (page) => {
      // A prefix match wins over an earlier inner match.
      await page.keyboard.type('rep');
      assert.equal(await cursorOf(page, 0), 'Report.txt');
      assert.equal(await page.locator('#tw-pane-0 .quick-text').textContent(), 'rep');
      await page.locator('#tw-pane-0 .quick-text').waitFor({ state: 'detached', timeout: 3000 });
      await page.keyboard.type('b');
      assert.equal(await cursorOf(page, 0), 'b.txt');
      // Space with no typed text left selects the cursor entry.
      await page.locator('#tw-pane-0 .quick-text').waitFor({ state: 'detached', timeout: 3000 });
      await page.keyboard.press(' ');
      assert.deepEqual(await selectedOf(page, 0), ['b.txt']);
    });
  });

  it('opens the drive menu with Alt+F1 and goes to a drive', async () => {
    await inWindow(top, 'a.txt', async (page) => {
      await page.keyboard.press('Alt+F1');
      const menu = page.locator('#tw-drive-menu');
      await menu.waitFor();
      assert.ok((await menu.locator('.drive-group-title').count()) >= 1);
      // Walk to the root file system by keys and pick it.
      await page.keyboard.press('Home');
      for (let i = 0; i < 50; i++) {
        if ((await menu.locator('.drive-item.hot').getAttribute('data-path')) === '/') break;
        await page.keyboard.press('ArrowDown');
      }
      assert.equal(await menu.locator('.drive-item.hot').getAttribute('data-path'), '/');
      await page.keyboard.press('Enter');
      await menu.waitFor({ state: 'detached' });
      await row(page, 0, 'usr').waitFor();

      // The drive button opens the menu too; Escape closes it and leaves the pane alone.
      await page.locator('#tw-drive-button-0').click();
      await menu.waitFor();
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
    });
  });

  it('names the process that holds a file with Alt+L, and opens the history menu with Alt+↓', async () => {
    // A shell that opens the file and then becomes `sleep`, which keeps it open.
    const holder = spawn('sh', ['-c', 'exec 3<"$0"; exec sleep 60', join(top, 'c.log')], {
      stdio: 'ignore',
    });
    try {
      await inWindow(top, 'c.log', async (page) => {
        await page.keyboard.press('Alt+l');
        await page.locator(`#tw-locks-list li[data-pid="${holder.pid}"]`).waitFor();
        assert.match(
          await page.locator(`#tw-locks-list li[data-pid="${holder.pid}"]`).textContent(),
          /sleep/,
        );
        await page.keyboard.press('Escape');
        await page.locator('#tw-locks-list').waitFor({ state: 'detached' });

        await page.keyboard.press('Alt+ArrowDown');
        const menu = page.locator('#tw-pane-0 .history-menu');
        await menu.waitFor();
        assert.equal(await menu.locator('.history-item.current').count(), 1);
        await page.keyboard.press('Escape');
        await menu.waitFor({ state: 'detached' });
      });
    } finally {
      holder.kill();
    }
  });

  it('changes a setting in the settings dialog', async () => {
    await inWindow(top, 'a.txt', async (page) => {
      assert.equal(await row(page, 0, '.hidden-one').count(), 0);
      await page.keyboard.press('Control+Comma');
      const box = page.locator('#tw-setting-hidden');
      await box.waitFor();
      await box.check();
      await row(page, 0, '.hidden-one').waitFor();
      await page.locator('#tw-setting-density').selectOption('compact');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.density), 'compact');
      await page.keyboard.press('Escape');
      await page.locator('#tw-settings').waitFor({ state: 'detached' });

      // The choice is saved: a fresh window shows the hidden file too.
      const again = await open(top, 'a.txt');
      try {
        await row(again.page, 0, '.hidden-one').waitFor();
      } finally {
        await again.context.close();
      }
    });
  });
});
