// The F3 lister and the content search in chromium against the loopback page host, through real
// keys on real files: a UTF-16 file shows as text, the last window of a 2 GiB file comes at
// once, a find backward reaches a match before the loaded window, the binary and hex views page
// through rows, and the search dialog finds files by their content.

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
      // The ignored file is not among the hits, and a file without the text is not either.
      await page.waitForTimeout(300);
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
