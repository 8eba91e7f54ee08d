// Undo, the operation history and the batch rename in chromium against the loopback page host,
// on real folders: Ctrl+Z takes back a copy, the history lists and previews the records, and the
// batch rename previews and applies its rows (and is taken back with Ctrl+Z in turn).

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { callHost, openMainWindow, typePathOf, useHostAndBrowser } from './support.mjs';

describe('undo and batch rename', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('undo');
  // Under the private home's volume, so the recycle bin takes copies back by a rename.
  const trees = [];
  after(() => trees.forEach((t) => rmSync(t, { recursive: true, force: true })));

  function newTree(files) {
    const tree = mkdtempSync(join(harness.dataHome, 'tree-'));
    trees.push(tree);
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(join(tree, path, '..'), { recursive: true });
      if (path.endsWith('/')) mkdirSync(join(tree, path), { recursive: true });
      else writeFileSync(join(tree, path), text);
    }
    return tree;
  }

  const call = (command, args) => callHost(harness.host, command, args);

  async function until(check, what, ms = 10_000) {
    const end = Date.now() + ms;
    for (;;) {
      const value = await check();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((done) => setTimeout(done, 50));
    }
  }

  /** Copies through the command layer, as the copy dialog does, and waits for its record. */
  async function copy(sources, dest) {
    const before = (await call('journal_list')).length;
    const id = await call('run_copy', { sources, dest, policy: 'skip' });
    await call('job_ready', { id });
    return until(async () => {
      const records = await call('journal_list');
      return records.length > before && records[0];
    }, 'the copy record');
  }

  const row = (page, name) => page.locator(`#tw-pane-0 .file-row[data-name="${name}"]`);

  async function open(folder, first) {
    const { context, page, problems } = await openMainWindow(harness);
    const faults = () => problems.filter((p) => p.startsWith('page error'));
    await page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();
    await typePathOf(page, 0, folder);
    await row(page, first).click();
    return { context, page, faults };
  }

  it('takes back a copy made with F5 with Ctrl+Z after showing what it will do', async () => {
    const tree = newTree({ 'src/report.txt': 'r', 'dst/keep.txt': 'k' });
    const copied = join(tree, 'dst', 'report.txt');
    const { context, page, faults } = await open(join(tree, 'src'), 'report.txt');
    try {
      await page.locator('#tw-pane-1 [data-name]').first().waitFor();
      await typePathOf(page, 1, join(tree, 'dst'));
      await page.locator('#tw-pane-1 [data-name="keep.txt"]').waitFor();
      await row(page, 'report.txt').click();
      await page.keyboard.press('F5');
      const dest = page.locator('#tw-transfer-dest');
      await dest.waitFor();
      assert.equal(await dest.inputValue(), join(tree, 'dst'));
      await dest.press('Enter');
      await page.locator('#tw-pane-1 [data-name="report.txt"]').waitFor();
      assert.ok(existsSync(copied));
      await until(async () => (await call('journal_list')).length > 0, 'the copy record');

      await page.keyboard.press('Control+z');
      const confirm = page.locator('#tw-undo-confirm');
      await confirm.waitFor();
      assert.equal(await page.locator('.tw-dialog-title').textContent(), '確定要復原嗎?');
      assert.deepEqual(await page.locator('.history-lines li').allTextContents(), [
        `把複製出來的項目移到資源回收筒:${copied}`,
      ]);
      assert.equal(await confirm.textContent(), '復原這 1 項');
      await confirm.click();
      await confirm.waitFor({ state: 'detached' });
      await page.locator('#tw-pane-1 [data-name="report.txt"]').waitFor({ state: 'detached' });
      assert.equal(existsSync(copied), false);
      assert.ok(existsSync(join(tree, 'src', 'report.txt')), 'the source stays');
      assert.ok(existsSync(join(tree, 'dst', 'keep.txt')));

      // The record is gone: a second Ctrl+Z has nothing of this copy left to take back.
      const records = await call('journal_list');
      assert.ok(!records.some((r) => JSON.stringify(r.action).includes(copied)));
      assert.deepEqual(faults(), []);
    } finally {
      await context.close();
    }
  });

  it('lists the records newest first and previews the selected one', async () => {
    const tree = newTree({ 'one.txt': '1', 'two.txt': '2', 'to/': '' });
    const first = await copy([join(tree, 'one.txt')], join(tree, 'to'));
    const second = await copy([join(tree, 'two.txt')], join(tree, 'to'));

    const { context, page, faults } = await open(tree, 'one.txt');
    try {
      await page.keyboard.press('Control+Shift+Z');
      const list = page.locator('#tw-journal-list');
      await list.waitFor();
      const labels = await list.locator('.history-label').allTextContents();
      assert.deepEqual(labels.slice(0, 2), [second.label, first.label]);
      const preview = page.locator('#tw-journal-preview li');
      await preview.first().waitFor();
      assert.deepEqual(await preview.allTextContents(), [
        `把複製出來的項目移到資源回收筒:${join(tree, 'to', 'two.txt')}`,
      ]);

      await list.locator('#tw-journal-row-1').click();
      await page.waitForFunction(
        (path) => document.querySelector('#tw-journal-preview li')?.textContent?.endsWith(path),
        join(tree, 'to', 'one.txt'),
      );
      assert.equal(await page.locator('#tw-journal-undo').textContent(), '復原這 1 項…');
      await page.keyboard.press('Escape');
      await list.waitFor({ state: 'detached' });
      // Looking changes nothing.
      assert.deepEqual(readdirSync(join(tree, 'to')).sort(), ['one.txt', 'two.txt']);
      assert.deepEqual(faults(), []);
    } finally {
      await context.close();
    }
  });

  it('previews a batch rename, applies it, and takes it back with Ctrl+Z', async () => {
    const tree = newTree({ 'a.txt': 'a', 'b.txt': 'b', 'c.md': 'c' });
    const { context, page, faults } = await open(tree, 'a.txt');
    try {
      // Insert selects the cursor item and moves down: a.txt and b.txt.
      await page.keyboard.press('Insert');
      await page.keyboard.press('Insert');
      await page.keyboard.press('Control+m');
      const mask = page.locator('#tw-rename-name-mask');
      await mask.waitFor();
      const statuses = page.locator('#tw-rename-rows .rename-state');
      await page.waitForFunction(
        () => document.querySelectorAll('#tw-rename-rows .rename-state').length === 2,
      );
      assert.deepEqual(await statuses.allTextContents(), ['不變', '不變']);
      assert.equal(await page.locator('#tw-rename-apply').isDisabled(), true);

      // A name another item already has is refused before anything happens.
      await mask.fill('c');
      await page.locator('#tw-rename-ext-mask').fill('md');
      await page.waitForFunction(() =>
        [...document.querySelectorAll('#tw-rename-rows .rename-state')].every(
          (e) => e.textContent !== '不變' && e.textContent !== '會改名',
        ),
      );
      assert.equal(await page.locator('#tw-rename-apply').isDisabled(), true);

      await page.locator('#tw-rename-ext-mask').fill('[E]');
      await mask.fill('doc_[C]');
      await page.locator('#tw-rename-counter-digits').fill('2');
      await page.waitForFunction(
        () =>
          [...document.querySelectorAll('#tw-rename-rows .rename-new')]
            .map((e) => e.value)
            .join() === 'doc_01.txt,doc_02.txt',
      );
      assert.deepEqual(await statuses.allTextContents(), ['會改名', '會改名']);
      const apply = page.locator('#tw-rename-apply');
      await page.waitForFunction(
        () => document.querySelector('#tw-rename-apply')?.disabled === false,
      );
      await apply.click();
      await mask.waitFor({ state: 'detached' });
      await row(page, 'doc_01.txt').waitFor();
      assert.deepEqual(readdirSync(tree).sort(), ['c.md', 'doc_01.txt', 'doc_02.txt']);
      assert.ok(
        (await page.locator('.toast').allTextContents()).includes(
          '已重新命名 2 個項目(Ctrl+Z 可復原)',
        ),
      );

      await row(page, 'doc_01.txt').click();
      await page.keyboard.press('Control+z');
      const confirm = page.locator('#tw-undo-confirm');
      await confirm.waitFor();
      assert.match(await page.locator('.tw-dialog-sub').textContent(), /^批次重新命名 2 個項目 · /);
      await confirm.click();
      await row(page, 'a.txt').waitFor();
      assert.deepEqual(readdirSync(tree).sort(), ['a.txt', 'b.txt', 'c.md']);
      assert.deepEqual(faults(), []);
    } finally {
      await context.close();
    }
  });
});
