// The English interface through real keys: the operation history (Ctrl+Shift+Z) and the undo
// confirmation show the back end's stored labels in English with counts of one in the singular,
// the archive test names its problems in English, and the archive and lock marks are drawn as
// the page's icons rather than emoji faces a desktop may lack.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  folderPair,
  openMainWindowOn,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

const han = /\p{Script=Han}/u;
const markFaces = /[📦🔒🔎]/u;

describe('the English interface', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('english-texts');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-english-texts-'));
  after(() => rmSync(root, { recursive: true, force: true }));

  const open = (l, r) =>
    openMainWindowOn(harness, { left: l, right: r, locale: 'en-US', watch: watchFaults });

  it('lists a move and a compress in English and asks to undo one item', async () => {
    const { l, r } = folderPair(root, 'log', { 'c.log': 'log', 'docs.txt': 'docs' });
    const { context, page, problems } = await open(l, r);
    try {
      await unitOf(page, 0, 'c.log').click();
      await page.keyboard.press('F6');
      const dest = page.locator('#tw-transfer-dest');
      await dest.waitFor();
      await dest.press('Enter');
      await unitOf(page, 1, 'c.log').waitFor();

      await unitOf(page, 0, 'docs.txt').click();
      await page.keyboard.press('Alt+F5');
      const start = page.locator('#tw-compress-start');
      await start.waitFor();
      const archive = (await page.locator('#tw-compress-path').inputValue()).split('/').pop();
      await page.keyboard.press('Enter');
      await unitOf(page, 1, archive).waitFor();

      await page.keyboard.press('Control+Shift+Z');
      const list = page.locator('#tw-journal-list');
      await list.waitFor();
      assert.deepEqual(await list.locator('.history-label').allTextContents(), [
        `Compress to ${archive}`,
        'Move c.log',
      ]);
      const undo = page.locator('#tw-journal-undo');
      await page.waitForFunction(() =>
        document.querySelector('#tw-journal-undo')?.textContent?.startsWith('Undo 1 '),
      );
      assert.equal(await undo.textContent(), 'Undo 1 item…');
      const dialog = page.locator('.tw-dialog');
      assert.doesNotMatch(await dialog.innerText(), han);

      // Enter asks to undo the selected record: the newest, the compress.
      await page.keyboard.press('Enter');
      const confirm = page.locator('#tw-undo-confirm');
      await confirm.waitFor();
      assert.match(await page.locator('.tw-dialog-sub').textContent(), /^Compress to .* · /);
      assert.equal(await confirm.textContent(), 'Undo 1 item');
      assert.doesNotMatch(await dialog.innerText(), han);
      await page.keyboard.press('Escape');
      await list.waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('names the problems of one damaged archive in English', async () => {
    const { l, r } = folderPair(root, 'damaged', { 'a.txt': 'AAAAfirst', 'b.txt': 'BBBBsecond' });
    execFileSync('7zz', ['a', '-bd', '-bso0', '-mx0', 'bad.7z', 'a.txt', 'b.txt'], { cwd: l });
    const file = join(l, 'bad.7z');
    const bytes = readFileSync(file);
    bytes[bytes.indexOf(Buffer.from('BBBB'))] ^= 0xff;
    writeFileSync(file, bytes);
    const { context, page, problems } = await open(l, r);
    try {
      await unitOf(page, 0, 'bad.7z').click();
      await page.keyboard.press('Alt+Shift+F9');
      const item = page.locator('#tw-archive-test-list > li');
      await item.and(page.locator('[data-state="report"]')).waitFor();
      assert.equal(await page.locator('.tw-dialog-sub').textContent(), 'Archives with problems: 1');
      const bad = page.locator('.archive-test-bad');
      // A list inside the archive's block: plain bullets, not the hollow second-level ones.
      assert.equal(await bad.evaluate((el) => getComputedStyle(el).listStyleType), 'disc');
      assert.doesNotMatch(await page.locator('.tw-dialog').innerText(), han);
      await page.keyboard.press('Escape');
      await item.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('draws the archive and lock marks as icons inside an encrypted zip', async () => {
    const { l, r } = folderPair(root, 'locked', { 's.txt': 'secret text' });
    execFileSync('7zz', ['a', '-bd', '-bso0', '-tzip', '-psecret', 'locked.zip', 's.txt'], {
      cwd: l,
    });
    const { context, page, problems } = await open(l, r);
    try {
      await unitOf(page, 0, 'locked.zip').click();
      await page.keyboard.press('Enter');
      const row = unitOf(page, 0, 's.txt');
      await row.waitFor();
      await row.locator('.mark.lock svg[data-mark="🔒"]').waitFor();
      const pane = page.locator('#tw-pane-0');
      // The crumb of the archive's top and the footer's archive note.
      assert.equal(await pane.locator('svg.mark-icon[data-mark="📦"]').count(), 2);
      const crumb = pane.locator('.crumb svg[data-mark="📦"]');
      assert.equal(await crumb.getAttribute('aria-label'), 'Inside archive');
      assert.doesNotMatch(await page.evaluate(() => document.body.innerText), markFaces);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
