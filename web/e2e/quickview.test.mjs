// The quick view in chromium against the loopback page host, on real files: the other pane shows
// the head of the text file under the cursor, as the back end read and decoded it.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindow, typePathOf, useHostAndBrowser } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-quick-'));
writeFileSync(join(root, 'notes.txt'), 'Quick view head\nsecond line\n');
// UTF-16 with its mark: zero bytes everywhere, still text.
writeFileSync(
  join(root, 'wide.txt'),
  Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('wide text', 'utf16le')]),
);
// Big5 without any mark: the back end's detector finds the legacy encoding.
writeFileSync(
  join(root, 'big5.txt'),
  Buffer.from(
    'a4a4a4e5c0c9aed7a657bad92fb3f8a769aed1b8eaaec6a7a82fa4a4a4e5c0c9aed7a657bad9',
    'hex',
  ),
);
writeFileSync(join(root, 'long.txt'), `${'line of a long file\n'.repeat(20000)}`);

describe('quick view', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('quickview');
  after(() => rmSync(root, { recursive: true, force: true }));

  it("shows a text file's head", async () => {
    const { context, page, problems } = await openMainWindow(harness, { width: 1400 });
    try {
      await page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();
      await typePathOf(page, 0, root);
      const row = (name) => page.locator(`#tw-pane-0 .file-row[data-name="${name}"]`);
      await row('notes.txt').click();
      await page.keyboard.press('Control+q');
      const text = page.locator('#tw-quick-text');
      await text.waitFor();
      assert.equal(await text.textContent(), 'Quick view head\nsecond line\n');

      // The cursor moves on: the preview follows, decoded from UTF-16.
      await row('wide.txt').click();
      await page.locator('#tw-quick-text', { hasText: 'wide text' }).waitFor();

      await row('big5.txt').click();
      await page
        .locator('#tw-quick-text', { hasText: '中文檔案名稱/報告書資料夾/中文檔案名稱' })
        .waitFor();

      // A file longer than the preview reads shows its head and says so.
      await row('long.txt').click();
      await page.locator('#tw-quick-text', { hasText: '只顯示開頭' }).waitFor();
      const shown = await text.textContent();
      assert.ok(shown.startsWith('line of a long file\n'));
      assert.ok(shown.length < 20 * 20000);
      assert.deepEqual(
        problems.filter((p) => p.startsWith('page error')),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
