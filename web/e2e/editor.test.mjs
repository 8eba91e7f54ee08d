// The editor window's text mode in chromium against the loopback page host running the editor
// program: a Big5 file made by iconv is opened with Ctrl+O, edited and saved with Ctrl+S, and
// comes back in Big5 with the edit; a file of mixed line ends asks before its save and keeps a
// ZIP backup; a file another program changed asks before it is overwritten.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { eventually, useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-editor-'));
const big5 = (text) => execFileSync('iconv', ['-f', 'UTF-8', '-t', 'BIG5'], { input: text });
const original = '繁體中文的文字檔,用來測試編輯器。\n第二行也是中文內容。\n'.repeat(3);

describe('the editor window', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('editor', { args: ['--program', 'twedit'] });
  after(() => rmSync(root, { recursive: true, force: true }));

  async function openEditor() {
    const { host } = harness;
    const opened = await harness.openPage(`${host.origin}/editor.html?token=${host.token}`, {
      context: { locale: 'zh-TW', viewport: { width: 1100, height: 760 } },
      watch: watchFaults,
    });
    // Started without a file, the window asks for one.
    await opened.page.locator('#tw-editor-path:focus').waitFor();
    return opened;
  }

  async function openByKeys(page, path) {
    const field = page.locator('#tw-editor-path');
    if (!(await field.isVisible())) await page.keyboard.press('Control+o');
    await page.locator('#tw-editor-path:focus').waitFor();
    await field.fill(path);
    await page.keyboard.press('Enter');
    await page.locator('#tw-editor-text:focus').waitFor();
  }

  const status = (page) => page.locator('#tw-editor-status');

  it('edits a Big5 file and saves it back in Big5', async () => {
    const path = join(root, 'big5.txt');
    writeFileSync(path, big5(original));
    const { context, page, problems } = await openEditor();
    try {
      await openByKeys(page, path);
      assert.equal(await page.locator('#tw-editor-encoding').inputValue(), 'Big5');
      assert.equal(await page.locator('#tw-editor-text').inputValue(), original);
      await page.keyboard.press('Control+End');
      await page.keyboard.type('新增的一行。');
      assert.match(await page.title(), /^● big5\.txt/);
      await page.keyboard.press('Control+s');
      await status(page).filter({ hasText: '已儲存' }).waitFor();
      assert.match(await page.title(), /^big5\.txt/);
      assert.deepEqual(readFileSync(path), big5(`${original}新增的一行。`));

      // Opened again, the edit is there.
      await page.keyboard.press('Control+o');
      await openByKeys(page, path);
      assert.equal(await page.locator('#tw-editor-text').inputValue(), `${original}新增的一行。`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('asks before a save makes mixed line ends one, and keeps a backup', async () => {
    const path = join(root, 'mixed.txt');
    writeFileSync(path, 'one\r\ntwo\nthree\r\n');
    const { context, page } = await openEditor();
    try {
      await openByKeys(page, path);
      await page.keyboard.press('Control+s');
      // The default answer has the focus: Enter backs up and replaces.
      await page.locator('#tw-editor-lossy-replace:focus').waitFor();
      await page.keyboard.press('Enter');
      await status(page).filter({ hasText: '已儲存' }).waitFor();
      assert.equal(readFileSync(path, 'utf8'), 'one\r\ntwo\r\nthree\r\n');
      const archive = (await status(page).textContent()).replace(/^.*備份在 /, '').trim();
      assert.ok(existsSync(archive), archive);
      execFileSync('unzip', ['-tq', archive]);
    } finally {
      await context.close();
    }
  });

  it('asks before it overwrites what another program wrote', async () => {
    const path = join(root, 'shared.txt');
    writeFileSync(path, 'mine\n');
    const { context, page } = await openEditor();
    try {
      await openByKeys(page, path);
      writeFileSync(path, 'theirs\n');
      utimesSync(path, new Date(1_000_000_000), new Date(1_000_000_000));
      await page.keyboard.press('Control+End');
      await page.keyboard.type('edited');
      await page.keyboard.press('Control+s');
      const dialog = page.getByRole('dialog');
      await dialog.filter({ hasText: '檔案已被其他程式變更' }).waitFor();
      // Escape keeps the other program's file.
      await page.keyboard.press('Escape');
      await eventually(() => dialog.count(), 0, 'the question closes');
      assert.equal(readFileSync(path, 'utf8'), 'theirs\n');

      await page.keyboard.press('Control+s');
      await page.locator('#tw-editor-changed-overwrite').waitFor();
      await page.keyboard.press('Shift+Tab');
      await page.locator('#tw-editor-changed-overwrite:focus').waitFor();
      await page.keyboard.press('Enter');
      await status(page).filter({ hasText: '已儲存' }).waitFor();
      assert.equal(readFileSync(path, 'utf8'), 'mine\nedited');
    } finally {
      await context.close();
    }
  });
});
