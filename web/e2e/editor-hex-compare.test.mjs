// The editor window in chromium against the loopback page host serving the editor program,
// through real keys on real files: a "--compare" start shows two text files line by line and F8
// and Shift+F8 step through their differences; a binary document opens in the hex view, where
// Ctrl+F finds bytes, Ctrl+G goes to an offset, typed digits patch two bytes and Ctrl+S writes
// exactly those to the file.

import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { eventually, useHostAndBrowser } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-editor-'));
after(() => rmSync(root, { recursive: true, force: true }));

const left = join(root, 'left.txt');
const right = join(root, 'right.txt');
const lines = Array.from({ length: 60 }, (_, i) => `line ${i}`);
writeFileSync(left, `${lines.join('\n')}\n`);
// Three runs of differences: one changed line, two lines added, one line removed.
const changed = [...lines];
changed[5] = 'line five, changed';
changed.splice(30, 0, 'added one', 'added two');
changed.splice(52, 1);
writeFileSync(right, `${changed.join('\n')}\n`);

const blob = join(root, 'blob.bin');
const bytes = Buffer.alloc(4096);
for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;
bytes[0] = 0;
Buffer.from([0x4d, 0x5a, 0x90]).copy(bytes, 0x123);
writeFileSync(blob, bytes);

async function openEditor(harness) {
  const { context, page, problems } = await harness.openPage(
    `${harness.host.origin}/editor.html?token=${harness.host.token}`,
    { context: { locale: 'zh-TW', viewport: { width: 1280, height: 800 } } },
  );
  return { context, page, problems };
}

describe('the compare window', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('editor-compare', {
    args: ['--program', 'twedit', '--', '--compare', left, right],
  });

  it('steps through the differences with F8 and Shift+F8', async () => {
    const { context, page, problems } = await openEditor(harness);
    try {
      const summary = page.getByTestId('compare-summary');
      await summary.waitFor();
      assert.equal(await summary.textContent(), '新增 2 行,刪除 1 行,修改 1 行');
      const current = page.locator('tr.ed-row-current');
      const at = async () => [
        await current.getAttribute('data-kind'),
        (await current.locator('td').nth(0).textContent()) ||
          (await current.locator('td').nth(2).textContent()),
      ];
      await page.keyboard.press('F8');
      assert.deepEqual(await at(), ['changed', '6']);
      await page.keyboard.press('F8');
      assert.deepEqual(await at(), ['right', '31']);
      await page.keyboard.press('F8');
      assert.deepEqual(await at(), ['left', '51']);
      // At the last difference F8 stays; Shift+F8 goes back.
      await page.keyboard.press('F8');
      assert.deepEqual(await at(), ['left', '51']);
      await page.keyboard.press('Shift+F8');
      assert.deepEqual(await at(), ['right', '31']);
      assert.match(await page.getByTestId('compare-step').textContent(), /^差異 2 \/ 3/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('the hex view', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('editor-hex', {
    args: ['--program', 'twedit', '--', blob],
  });

  it('finds bytes, goes to an offset, patches two bytes and saves them', async () => {
    const { context, page, problems } = await openEditor(harness);
    try {
      const status = page.getByTestId('hex-status');
      await status.waitFor();
      await page.locator('.ed-hex-grid').focus();

      await page.keyboard.press('Control+f');
      await page.keyboard.type('4d 5a 90');
      await page.keyboard.press('Enter');
      await eventually(() => status.textContent(), '位移 00000123 / 大小 4096', 'the found offset');

      await page.keyboard.press('Control+g');
      await page.keyboard.type('10');
      await page.keyboard.press('Enter');
      await eventually(
        () => status.textContent(),
        '位移 00000010 / 大小 4096',
        'the offset gone to',
      );

      await page.keyboard.type('abcd');
      await eventually(
        () => status.textContent(),
        '位移 00000012 / 大小 4096 · 2 個位元組未儲存',
        'two edited bytes',
      );
      await page.keyboard.press('Control+s');
      await eventually(() => page.getByTestId('hex-message').textContent(), '已存檔', 'the save');

      const want = Buffer.from(bytes);
      want[0x10] = 0xab;
      want[0x11] = 0xcd;
      assert.ok(readFileSync(blob).equals(want), 'only the two bytes changed');

      // Another program writes the file meanwhile: the save asks first, Enter writes anyway.
      const other = readFileSync(blob);
      other[0x200] = 0x77;
      writeFileSync(blob, other);
      utimesSync(blob, new Date(), new Date(Date.now() + 5000));
      // The saved pages are read again before a byte can be typed over.
      const cell = page.locator('.ed-hex-cell[data-offset="18"]');
      await eventually(() => cell.textContent(), '12', 'the byte at 0x12 read again');
      await page.keyboard.type('ee');
      await page.keyboard.press('Control+s');
      const overwrite = page.getByRole('button', { name: '仍要寫入' });
      await overwrite.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), '仍要寫入');
      await page.keyboard.press('Enter');
      // The first save's message still stands while the forced one runs: wait for the file.
      other[0x12] = 0xee;
      await eventually(
        () => readFileSync(blob).equals(other),
        true,
        'the other write and the new byte both stand',
      );
      assert.equal(await page.getByTestId('hex-message').textContent(), '已存檔');
      // The refused first save is the only error answer (and the browser's note of it).
      assert.deepEqual(
        problems.filter((p) => !/answer 400 for .*\/ipc\/bin_write\b|status of 400/.test(p)),
        [],
      );
      assert.equal(problems.filter((p) => /answer 400 for .*\/ipc\/bin_write\b/.test(p)).length, 1);
    } finally {
      await context.close();
    }
  });
});
