// The F3 lister and the content search in chromium against the loopback page host, through real
// keys on real files: a UTF-16 file shows as text, the last window of a 2 GiB file comes at
// once, a find backward reaches a match before the loaded window, the binary and hex views page
// through rows, the hex view finds bytes and draws each character over its bytes' columns, and the search dialog finds
// files by their content.

import assert from 'node:assert/strict';
import {
  closeSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  rmSync,
  writeFileSync,
  writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindowOn, useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-lister-'));
const files = join(root, 'files');
mkdirSync(files);
writeFileSync(
  join(files, 'wide.txt'),
  Buffer.concat([
    Buffer.from([0xff, 0xfe]),
    Buffer.from('wide first line\nsecond wide line\n', 'utf16le'),
  ]),
);
// 2 GiB, sparse: text at its start and at its end, nothing written between.
const huge = join(files, 'huge.log');
{
  const size = 2 ** 31;
  const tail = Array.from({ length: 20000 }, (_, i) => `tail line ${i}\n`).join('');
  const fd = openSync(huge, 'w');
  // More than the 8 KiB the binary test looks at, so the zeros after it do not count.
  writeSync(fd, `head of the huge file\n${'more head text\n'.repeat(1000)}`);
  writeSync(fd, tail, size - Buffer.byteLength(tail));
  closeSync(fd);
}
// 3 MiB: the needle on its first line and on its last, windows of 256 KiB between them.
writeFileSync(
  join(files, 'needles.txt'),
  `the first Needle\n${'padding line of the middle\n'.repeat(120000)}the last needle\n`,
);
writeFileSync(join(files, 'blob.bin'), Buffer.from([0, 1, 2, 3, 0x41, 0x42, 0, 0xff]));
// 256 KiB of binary: its first row holds bytes that UTF-8 would make a CJK character and a
// combining accent of; "MZ\x90" at 0x123 and at 0x30000 (far below the rows shown), the text
// "far needle" at 0x20010.
const hexFindAt = [0x123, 0x30000];
const farNeedleAt = 0x20010;
{
  const bytes = Buffer.alloc(0x40000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) % 0x4d;
  Buffer.from([0x41, 0xe4, 0xb8, 0xad, 0x65, 0xcc, 0x81, 0x00, 0xff, 0x7f, 0x20, 0x7e]).copy(
    bytes,
    0,
  );
  for (const at of hexFindAt) Buffer.from([0x4d, 0x5a, 0x90]).copy(bytes, at);
  Buffer.from('far needle').copy(bytes, farNeedleAt);
  writeFileSync(join(files, 'hexfind.bin'), bytes);
}
const code = join(root, 'code');
mkdirSync(join(code, 'src'), { recursive: true });
writeFileSync(join(code, 'src', 'main.c'), 'int main() {\n  // FIXME later\n}\n');
writeFileSync(join(code, 'src', 'other.c'), 'nothing to see\n');
writeFileSync(join(code, 'src', 'gen.c'), '// FIXME generated\n');
writeFileSync(join(code, '.gitignore'), 'gen.c\n');

describe('the lister and content search', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('lister');
  after(() => rmSync(root, { recursive: true, force: true }));

  const row = (page, name) => page.locator(`#tw-pane-0 [data-name="${name}"]`);

  async function inWindow(left, at, steps) {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left,
      width: 1400,
      watch: watchFaults,
    });
    try {
      await row(page, at).click();
      await steps(page);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }

  const text = (page) => page.locator('#tw-lister-text');
  const status = (page) => page.locator('#tw-lister-status');

  it('shows UTF-16 as text and the end of a 2 GiB file at once', async () => {
    await inWindow(files, 'wide.txt', async (page) => {
      await page.keyboard.press('F3');
      await text(page).filter({ hasText: 'second wide line' }).waitFor();
      assert.match(await status(page).textContent(), /UTF-16 LE/);
      await page.keyboard.press('Escape');
      await text(page).waitFor({ state: 'detached' });

      await row(page, 'huge.log').click();
      await page.keyboard.press('F3');
      await text(page).filter({ hasText: 'head of the huge file' }).waitFor();
      await page.keyboard.press('End');
      await text(page).filter({ hasText: 'tail line 19999' }).waitFor();
      assert.match(await status(page).textContent(), /9\d%/);
      await page.keyboard.press('Home');
      await text(page).filter({ hasText: 'head of the huge file' }).waitFor();
    });
  });

  it('finds backward across the edge of the loaded window', async () => {
    await inWindow(files, 'needles.txt', async (page) => {
      await page.keyboard.press('F3');
      await text(page).filter({ hasText: 'the first Needle' }).waitFor();
      await page.keyboard.press('End');
      await text(page).filter({ hasText: 'the last needle' }).waitFor();
      assert.equal(await text(page).filter({ hasText: 'the first Needle' }).count(), 0);
      await page.keyboard.press('Control+f');
      // The box takes the focus a moment after it is drawn; keys typed before would go elsewhere.
      await page.locator('#tw-lister-find:focus').waitFor();
      await page.keyboard.type('needle');
      await page.keyboard.press('Enter');
      await page.locator('#tw-lister-mark', { hasText: 'needle' }).waitFor();
      // The previous match lies 3 MiB back, outside what is loaded.
      await page.keyboard.press('Shift+Enter');
      await page.locator('#tw-lister-mark', { hasText: 'Needle' }).waitFor();
      await text(page).filter({ hasText: 'the first Needle' }).waitFor();
      // Once more backward goes round the start of the file to its end.
      await page.keyboard.press('Shift+F3');
      await page.locator('#tw-lister-note', { hasText: '已到檔頭,從檔尾繼續' }).waitFor();
      await page.locator('#tw-lister-mark', { hasText: 'needle' }).waitFor();
      await page.keyboard.press('Escape');
      await page.locator('#tw-lister-find').waitFor({ state: 'detached' });
      await page.keyboard.press('Escape');
      await text(page).waitFor({ state: 'detached' });
    });
  });

  it('opens a binary file in hex and switches views and encodings by key', async () => {
    await inWindow(files, 'blob.bin', async (page) => {
      await page.keyboard.press('F3');
      const rows = page.locator('#tw-lister-rows');
      await rows.filter({ hasText: '00000000  00 01 02 03 41 42 00 ff' }).waitFor();
      await page.keyboard.press('2');
      // The hex rows hold "AB" too, so wait until the offsets are gone rather than for the text.
      await page.waitForFunction(
        () => !document.querySelector('#tw-lister-rows')?.textContent?.includes('00000000'),
      );
      await rows.filter({ hasText: 'AB' }).waitFor();
      await page.keyboard.press('1');
      await text(page).waitFor();
      await page.keyboard.press('u');
      await status(page).filter({ hasText: 'UTF-16 LE' }).waitFor();
      await page.keyboard.press('u');
      await status(page).filter({ hasText: '自動' }).waitFor();
    });
  });

  it('finds bytes in hex, whole characters over their bytes, with the status line at the bottom', async () => {
    await inWindow(files, 'hexfind.bin', async (page) => {
      await page.keyboard.press('F3');
      const firstRow = page.locator('.lister-hexrow[data-offset="0"]');
      await firstRow.waitFor();
      // Read as UTF-8: the text view, the UTF-8 key, back to hex.
      await page.keyboard.press('1');
      await text(page).waitFor();
      await page.keyboard.press('8');
      await status(page).filter({ hasText: 'UTF-8' }).waitFor();
      await page.keyboard.press('3');
      await firstRow.waitFor();
      // The character column: a whole character where the bytes make one, padded with spaces
      // to its bytes' columns; a wide character spans two columns, so every row keeps 16.
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('.lister-hexrow')].slice(0, 3).map((row) => {
          const column = row.querySelector('.lister-cells').getBoundingClientRect();
          return [...row.querySelectorAll('.lister-cells .lister-cell')].map((c) => {
            const box = c.getBoundingClientRect();
            return {
              text: c.textContent,
              col: Number(c.getAttribute('data-col')),
              left: box.left - column.left,
              width: box.width,
            };
          });
        }),
      );
      assert.equal(rows.length, 3);
      // A, the three bytes of a UTF-8 CJK character, e, a combining accent's two, 00 ff 7f, a
      // space and a tilde, then four control bytes.
      assert.equal(rows[0].map((c) => c.text).join(''), 'A中 e\u0301 ... ~....');
      const unit = rows[0][0].width;
      const wide = rows[0].find((c) => c.text === '中');
      assert.equal(wide.col, 1);
      assert.ok(Math.abs(wide.width - 2 * unit) < 0.5, 'the wide character spans two columns');
      for (const row of rows) {
        for (const cell of row)
          assert.ok(Math.abs(cell.left - cell.col * unit) < 0.5, `column ${cell.col} in line`);
        const last = row[row.length - 1];
        assert.ok(Math.abs(last.left + last.width - 16 * unit) < 0.5, 'every row 16 columns');
      }
      // The status line sits at the foot of the dialog, not above empty space.
      const gap = await page.evaluate(() => {
        const dialog = document.querySelector('.tw-dialog').getBoundingClientRect();
        const status = document.querySelector('#tw-lister-status').getBoundingClientRect();
        return dialog.bottom - status.bottom;
      });
      assert.ok(gap >= 0 && gap < 40, `status line ${gap}px above the dialog's foot`);

      // F7 opens the find in hex; a hex entry finds the bytes and moves the view to them.
      await page.keyboard.press('F7');
      await page.locator('#tw-lister-find:focus').waitFor();
      await page.keyboard.type('4d 5a 90');
      await page.keyboard.press('Enter');
      const hit = page.locator(
        `.lister-hexrow[data-offset="${hexFindAt[0] & ~15}"] .lister-cell.lister-hit`,
      );
      await hit.nth(2).waitFor();
      assert.equal(await page.locator('.lister-cell.lister-hit').count(), 3);
      assert.deepEqual(await hit.allTextContents(), ['M', 'Z', '.']);
      await page.keyboard.press('Enter');
      await page
        .locator(`.lister-hexrow[data-offset="${hexFindAt[1]}"] .lister-byte.lister-hit`)
        .nth(2)
        .waitFor();
      // Round the end of the file back to the first, and backward round the start to the last.
      await page.keyboard.press('Enter');
      await page.locator('#tw-lister-note', { hasText: '已到檔尾,從頭繼續' }).waitFor();
      await hit.nth(2).waitFor();
      await page.keyboard.press('Shift+Enter');
      await page.locator('#tw-lister-note', { hasText: '已到檔頭,從檔尾繼續' }).waitFor();
      await page
        .locator(`.lister-hexrow[data-offset="${hexFindAt[1]}"] .lister-byte.lister-hit`)
        .first()
        .waitFor();
      // Bytes the file does not hold.
      await page.keyboard.press('Control+a');
      await page.keyboard.type('ee ee ee ee');
      await page.keyboard.press('Enter');
      await page.locator('#tw-lister-note', { hasText: '整個檔案都找不到' }).waitFor();

      // A text entry: off with the hex box by keys, then the text's bytes are found.
      await page.keyboard.press('Tab');
      await page.locator('#tw-lister-hex-entry:focus').waitFor();
      await page.keyboard.press('Space');
      await page.locator('#tw-lister-hex-entry:not(:checked)').waitFor();
      await page.keyboard.press('Shift+Tab');
      await page.locator('#tw-lister-find:focus').waitFor();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('far needle');
      await page.keyboard.press('Enter');
      const needleRow = page.locator(`.lister-hexrow[data-offset="${farNeedleAt & ~15}"]`);
      await needleRow.locator('.lister-cell.lister-hit').nth(9).waitFor();
      assert.equal(
        (await needleRow.locator('.lister-cell.lister-hit').allTextContents()).join(''),
        'far needle'.slice(0, 16 - (farNeedleAt & 15)),
      );
      // Esc closes the find first, then the lister.
      await page.keyboard.press('Escape');
      await page.locator('#tw-lister-find').waitFor({ state: 'detached' });
      await page.keyboard.press('Escape');
      await page.locator('#tw-lister-rows').waitFor({ state: 'detached' });
    });
  });

  it('searches file contents from the search dialog, with ignore files when asked', async () => {
    await inWindow(code, 'src', async (page) => {
      await page.keyboard.press('Alt+F7');
      await page.locator('#tw-search-name').waitFor();
      await page.locator('#tw-search-content').fill('fixme');
      await page.locator('#tw-search-respectGitignore').check();
      await page.locator('#tw-search-content').press('Enter');
      const hit = page.locator(`#tw-pane-0 [data-name="${join(code, 'src', 'main.c')}"]`);
      await hit.waitFor();
      await page.locator('#tw-pane-0 .tab').nth(1).waitFor();
      // Once the search has ended, the ignored file is not among the hits, and a file without
      // the text is not either.
      await page.locator('#tw-results-bar-0 .results-hint', { hasText: '清單快照' }).waitFor();
      assert.equal(
        await page.locator(`#tw-pane-0 [data-name="${join(code, 'src', 'gen.c')}"]`).count(),
        0,
      );
      assert.equal(
        await page.locator(`#tw-pane-0 [data-name="${join(code, 'src', 'other.c')}"]`).count(),
        0,
      );
      // F3 on a hit opens it in the lister.
      await hit.click();
      await page.keyboard.press('F3');
      await text(page).filter({ hasText: 'FIXME later' }).waitFor();
    });
  });
});
