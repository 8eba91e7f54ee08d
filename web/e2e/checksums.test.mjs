// Checksum files and duplicates in chromium against the loopback page host, through real keys on
// a real folder: Alt+G writes a checksum file that md5sum accepts, its verification finds a file
// changed afterwards, Alt+H checks a checksum file under the cursor, and the duplicate finder
// (from the palette) groups copies and re-checks them before the delete dialog. In the English
// window a checksum file of thousands of lines streams its entries into the dialog, which tells
// every status in English.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  eventually,
  inMainWindow,
  selectedOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

const tree = mkdtempSync(join(tmpdir(), 'tw-e2e-checksums-'));
const top = join(tree, 'top');
mkdirSync(join(top, 'sub'), { recursive: true });
writeFileSync(join(top, 'a.txt'), 'alpha');
writeFileSync(join(top, 'sub', 'b.txt'), 'beta');
const dupes = join(tree, 'dupes');
mkdirSync(dupes);
for (const name of ['one.bin', 'two.bin', 'three.bin'])
  writeFileSync(join(dupes, name), 'x'.repeat(3000));
writeFileSync(join(dupes, 'other.bin'), 'y'.repeat(3000));
// 2,500 entries that match, naming five files in turn, then one of each problem.
const many = join(tree, 'many');
mkdirSync(join(many, 'folder'), { recursive: true });
const md5 = (text) => createHash('md5').update(text).digest('hex');
const lines = [];
for (let i = 0; i < 5; i++) writeFileSync(join(many, `f${i}.txt`), `file ${i}`);
for (let i = 0; i < 2500; i++) lines.push(`${md5(`file ${i % 5}`)} *f${i % 5}.txt`);
lines.push(`${md5('other')} *f0.txt`, `${md5('x')} *gone.txt`, `${md5('x')} *folder`);
writeFileSync(join(many, 'list.md5'), lines.join('\n') + '\n');

describe('checksum files and duplicates', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('checksums');
  after(() => rmSync(tree, { recursive: true, force: true }));

  const row = (page, name) => page.locator(`#tw-pane-0 [data-name="${name}"]`);

  const inWindow = (path, at, steps) =>
    inMainWindow(harness, { left: path, width: 1400, watch: watchFaults }, async (page) => {
      await row(page, at).click();
      await steps(page);
    });

  it('creates a checksum file with Alt+G and verifies it with Alt+H', async () => {
    await inWindow(top, 'sub', async (page) => {
      // Both items selected: the proposed name is the folder's.
      await page.keyboard.press('Insert');
      await page.keyboard.press('Insert');
      await page.keyboard.press('Alt+G');
      const name = page.locator('#tw-create-name');
      await name.waitFor();
      assert.equal(await name.inputValue(), 'top.sha256');
      await page.locator('#tw-create-formats [data-algo="md5"]').click();
      assert.equal(await name.inputValue(), 'top.md5');
      // A name with a separator is refused and starts nothing.
      await name.fill('a/b.md5');
      await name.press('Enter');
      await page.locator('#tw-create-error').waitFor();
      await name.fill('sums.md5');
      await name.press('Enter');
      await page.locator('#tw-create-heading', { hasText: '已建立校驗檔' }).waitFor();
      assert.match(await page.locator('#tw-create-line').textContent(), /^sums\.md5 · 2 個檔案/);
      assert.equal(readFileSync(join(top, 'sums.md5'), 'utf8').split('\n').length, 3);
      execFileSync('md5sum', ['--quiet', '-c', 'sums.md5'], { cwd: top });

      // Verified at once: all match.
      await page.locator('#tw-create-verify').click();
      await page.locator('#tw-verify-heading', { hasText: '全部相符' }).waitFor();
      await page.keyboard.press('Escape');
      await page.locator('#tw-verify-heading').waitFor({ state: 'detached' });

      // A file changed afterwards is found; its name can be selected in the panel.
      writeFileSync(join(top, 'sub', 'b.txt'), 'BETA');
      await row(page, 'sums.md5').waitFor();
      await row(page, 'sums.md5').click();
      await page.keyboard.press('Alt+H');
      await page.locator('#tw-verify-heading', { hasText: '發現 1 個問題' }).waitFor();
      const problem = page.locator('#tw-verify-problems li');
      assert.equal(await problem.count(), 1);
      assert.equal(await problem.getAttribute('data-status'), 'mismatch');
      assert.equal(await page.locator('#tw-verify-mosaic .checksum-cell').count(), 2);
      await page.locator('#tw-verify-select').click();
      await page.locator('#tw-verify-heading').waitFor({ state: 'detached' });
      await eventually(() => selectedOf(page, 0), ['sub'], 'the problem names');

      // Alt+H on a file that is no checksum file only says so.
      await row(page, 'a.txt').click();
      await page.keyboard.press('Alt+H');
      await page.getByText('請把游標移到校驗檔(.sfv / .md5 / .sha1 / .sha256)上').waitFor();
    });
  });

  it('finds duplicates from the palette and re-checks them before deleting', async () => {
    await inWindow(dupes, 'one.bin', async (page) => {
      await page.keyboard.press('F1');
      const search = page.locator('#tw-command-search');
      await search.waitFor();
      await search.fill('尋找重複檔案');
      await search.press('Enter');
      const root = page.locator('#tw-dupes-root');
      await root.waitFor();
      assert.equal(await root.inputValue(), dupes);
      await page.keyboard.press('Enter');
      await page.locator('#tw-dupes-summary', { hasText: '1 組重複' }).waitFor();
      assert.equal(await page.locator('#tw-dupes-groups input[type="checkbox"]').count(), 3);

      await page.locator('#tw-dupes-oldest').click();
      assert.equal(await page.locator('#tw-dupes-groups input:checked').count(), 2);
      // A checked copy that changes after the scan is refused and unchecked.
      const checked = await page
        .locator('#tw-dupes-groups input:checked')
        .first()
        .getAttribute('data-path');
      writeFileSync(checked, 'z'.repeat(3000));
      await page.locator('#tw-dupes-delete').click();
      await page.locator('#tw-dupes-refused', { hasText: '內容和保留的檔案不同了' }).waitFor();
      assert.equal(await page.locator('#tw-dupes-groups input:checked').count(), 1);

      // The rest goes to the ordinary delete dialog; nothing is deleted before it.
      await page.locator('#tw-dupes-delete').click();
      await page.locator('#tw-delete-trash').waitFor();
      for (const name of ['one.bin', 'two.bin', 'three.bin'])
        assert.ok(existsSync(join(dupes, name)));
      await page.keyboard.press('Escape');
    });
  });

  it('shows what the AI keep advice would send before it asks, and opens the gate without a key', async () => {
    await inWindow(dupes, 'one.bin', async (page) => {
      await page.keyboard.press('F1');
      const search = page.locator('#tw-command-search');
      await search.waitFor();
      await search.fill('尋找重複檔案');
      await search.press('Enter');
      await page.locator('#tw-dupes-root').press('Enter');
      await page.locator('#tw-dupes-summary', { hasText: '1 組重複' }).waitFor();
      await page.locator('#tw-dupes-ai').focus();
      await page.keyboard.press('Enter');
      await page
        .locator('#tw-dupes-ai-preview', { hasText: /會送出 1 組、\d 個檔案的路徑和日期/ })
        .waitFor();
      await page.locator('#tw-dupes-ai-send:focus').waitFor();
      await page.keyboard.press('Enter');
      await page.getByText('讓 Tarnwright Desk 幫你動腦').waitFor();
      await page.keyboard.press('Escape');
      await page.getByText('讓 Tarnwright Desk 幫你動腦').waitFor({ state: 'detached' });
    });
  });

  it('stays after a delete: the deleted files leave their groups, the other groups stay', async () => {
    const kept = join(tree, 'kept');
    mkdirSync(kept);
    for (const name of ['a1.bin', 'a2.bin']) writeFileSync(join(kept, name), 'p'.repeat(3000));
    for (const name of ['b1.bin', 'b2.bin', 'b3.bin'])
      writeFileSync(join(kept, name), 'q'.repeat(3000));
    await inWindow(kept, 'a1.bin', async (page) => {
      await page.keyboard.press('F1');
      const search = page.locator('#tw-command-search');
      await search.waitFor();
      await search.fill('尋找重複檔案');
      await search.press('Enter');
      // Enter in the folder field starts the search.
      await page.locator('#tw-dupes-root').press('Enter');
      await page.locator('#tw-dupes-summary', { hasText: '2 組重複' }).waitFor();
      const a2 = join(kept, 'a2.bin');
      await page.locator(`#tw-dupes-groups input[data-path="${a2}"]`).check();
      await page.locator('#tw-dupes-delete').click();
      const trash = page.locator('#tw-delete-trash');
      await trash.waitFor();
      // The confirmation opens on the trash button; Enter sends the file there.
      await page.keyboard.press('Enter');
      await trash.waitFor({ state: 'detached' });
      await page.locator('#tw-dupes-summary', { hasText: '1 組重複' }).waitFor();
      assert.ok(!existsSync(a2));
      const paths = await page
        .locator('#tw-dupes-groups input[type="checkbox"]')
        .evaluateAll((boxes) => boxes.map((b) => b.getAttribute('data-path')));
      assert.deepEqual(
        paths.sort(),
        ['b1.bin', 'b2.bin', 'b3.bin'].map((n) => join(kept, n)),
      );
      assert.ok(await page.locator('#tw-dupes-root').isVisible(), 'the dialog stays');
      // Escape closes the confirmation alone; a second one closes the dialog.
      await page.locator(`#tw-dupes-groups input[data-path="${join(kept, 'b3.bin')}"]`).check();
      await page.locator('#tw-dupes-delete').click();
      await trash.waitFor();
      await page.keyboard.press('Escape');
      await trash.waitFor({ state: 'detached' });
      assert.ok(await page.locator('#tw-dupes-root').isVisible(), 'Escape left the dialog');
      await page.keyboard.press('Escape');
      await page.locator('#tw-dupes-root').waitFor({ state: 'detached' });
      assert.ok(existsSync(join(kept, 'b3.bin')));
    });
  });

  it('streams thousands of entries into the verify dialog and names them in English', async () => {
    await inMainWindow(
      harness,
      { left: many, width: 1400, locale: 'en-US', watch: watchFaults },
      async (page) => {
        await row(page, 'list.md5').click();
        await page.keyboard.press('Alt+H');
        await page.locator('#tw-verify-heading', { hasText: '3 problems found' }).waitFor();
        const pills = await page.locator('#tw-verify-counts .checksum-pill').allInnerTexts();
        assert.deepEqual(pills, ['Match 2,500', 'Mismatch 1', 'Missing 1', 'Unchecked 1']);
        // One cell for every three entries.
        assert.equal(await page.locator('#tw-verify-mosaic .checksum-cell').count(), 835);
        const problem = page.locator('#tw-verify-problems li');
        assert.deepEqual(
          await problem.evaluateAll((items) => items.map((li) => li.getAttribute('data-status'))),
          ['mismatch', 'missing', 'error'],
        );
        assert.match(await problem.nth(2).innerText(), /^Unchecked folder This is not a file/);
        await page.getByRole('button', { name: 'All problems 3' }).waitFor();
        const dialog = page.locator('[role="dialog"]').last();
        assert.doesNotMatch(await dialog.innerText(), /\p{Script=Han}/u);
        await page.keyboard.press('Escape');
        await page.locator('#tw-verify-heading').waitFor({ state: 'detached' });
      },
    );
  });
});
