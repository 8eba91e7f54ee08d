// The open gate through real keys against the loopback page host: Enter on a file whose bytes
// are not what its name says is refused before any program sees it, and the refusal reads in
// English; a picture renamed to another picture format is refused the same way.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { cursorOf, openMainWindowOn, useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-open-gate-'));
// A program's bytes under a document's name, and a PNG's signature under a JPEG's name.
writeFileSync(join(root, 'report.pdf'), Buffer.concat([Buffer.from('MZ'), Buffer.alloc(300)]));
writeFileSync(
  join(root, 'photo.jpg'),
  Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(64)]),
);

describe('the open gate', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('open-gate');
  after(() => rmSync(root, { recursive: true, force: true }));

  it('refuses Enter on files that are not what their names say', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: root,
      locale: 'en-US',
      watch: watchFaults,
    });
    try {
      for (const name of ['report.pdf', 'photo.jpg']) {
        await page.locator(`#tw-pane-0 [data-name="${name}"]`).click();
        const before = await page.locator('.toast').count();
        await page.keyboard.press('Enter');
        await page.waitForFunction((n) => document.querySelectorAll('.toast').length > n, before);
        const toast = page.locator('.toast').last();
        assert.equal(await toast.innerText(), 'The file did not pass the format check.', name);
        assert.equal(await cursorOf(page, 0), name);
      }
      // The two refusals are the only error answers.
      assert.deepEqual(
        problems.filter((p) => !/\/ipc\/open_path: OPEN_FORMAT_REFUSED$/.test(p)),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
