// The transfer queue in chromium against the loopback page host, on real folders: copies put
// into the queue from the copy dialog, the queue panel with its pause, resume and remove, the
// run of the items one after the other, and the question asked when the window is closed while
// items wait.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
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

describe('transfer queue', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('queue');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-queue-'));
  after(() => rmSync(root, { recursive: true, force: true }));

  /** Makes a fresh pair of folders with the given files ({name: text}). */
  const folders = (name, left, right) => folderPair(root, name, left, right);

  const unit = unitOf;
  const row = (page, qid) => page.locator(`#tw-queue-item-${qid}`);

  /** Calls a test route of the page host with the test's token. */
  async function testRoute(path, body) {
    const { host } = harness;
    const res = await fetch(`${host.origin}${path}`, {
      method: 'POST',
      headers: { 'X-Tw-Token': host.token, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    const text = await res.text();
    assert.equal(res.status, 200, `${path}: ${text}`);
    return JSON.parse(text);
  }

  /** Opens the main window with the panes on `left` and `right`; failed answers are collected. */
  async function open(left, right, firstName) {
    // The commands the page calls, with their answers' status.
    const called = [];
    const watch = (page) => {
      page.on('response', (res) => {
        const path = new URL(res.url()).pathname;
        if (path.startsWith('/ipc/')) called.push(`${path.slice(5)} ${res.status()}`);
      });
      return watchFaults(page);
    };
    const opened = await openMainWindowOn(harness, { left, right, watch });
    await unit(opened.page, 0, firstName).waitFor();
    return { ...opened, called };
  }

  /** The queue panel, opened from the palette (it has no key of its own). */
  async function openPanel(page) {
    await page.keyboard.press('F1');
    await page.locator('.palette-row[data-action="tool.queue"]').click();
    await page.locator('#tw-queue-pause').waitFor();
  }

  async function closePanel(page) {
    await page.locator('#tw-queue-close').click();
    await page.locator('#tw-queue-pause').waitFor({ state: 'detached' });
  }

  /**
   * Puts the file `name` of the left pane into the queue with F5 and F2; with conflicts, the
   * conflict stage's button `choice` picks the policy.
   */
  async function enqueue(page, name, choice = null) {
    await unit(page, 0, name).click();
    await page.keyboard.press('F5');
    const dest = page.locator('#tw-transfer-dest');
    await dest.waitFor();
    await page.keyboard.press('F2');
    if (choice) {
      await page.locator('.tw-dialog-sub', { hasText: '1 個衝突 · 選擇後加入佇列' }).waitFor();
      await page.locator(choice).click();
    }
    await dest.waitFor({ state: 'detached' });
    await page.locator('.tw-dialog-title').waitFor({ state: 'detached' });
  }

  /** The qids of the panel's rows, in queue order, with their state labels. */
  async function rows(page) {
    return page
      .locator('#tw-queue-list > li')
      .evaluateAll((items) =>
        items.map((li) => [
          Number(li.id.replace('tw-queue-item-', '')),
          li.querySelector('.queue-state').textContent,
        ]),
      );
  }

  it('runs queued copies one after another under the panel’s control', async () => {
    const { l, r } = folders(
      'run',
      { 'a.txt': 'new a', 'b.txt': 'bee', 'c.txt': 'sea', 'd.txt': 'dee' },
      { 'a.txt': 'old a' },
    );
    const { context, page, problems } = await open(l, r, 'a.txt');
    try {
      // Paused while empty, so the items added next are all seen waiting.
      await openPanel(page);
      assert.match(await page.locator('.tw-dialog').textContent(), /佇列是空的。/);
      await page.locator('#tw-queue-pause').click();
      await page.locator('#tw-queue-pause', { hasText: '繼續佇列' }).waitFor();
      assert.match(
        await page.locator('.tw-dialog').textContent(),
        /佇列已暫停:按「繼續佇列」才會開始下一個項目。/,
      );
      await closePanel(page);

      // a.txt meets its namesake and is to ask about it: that holds it running until answered.
      await enqueue(page, 'a.txt', '#tw-transfer-ask');
      await page.locator('.toast', { hasText: '已加入佇列:複製 a.txt → right' }).first().waitFor();
      for (const name of ['b.txt', 'c.txt', 'd.txt']) await enqueue(page, name);
      const badge = page.locator('#tw-queue-badge');
      await badge.filter({ hasText: '佇列 4(暫停)' }).waitFor();

      await badge.click();
      await page.locator('.tw-dialog-sub', { hasText: '已暫停 · 4 個等待中' }).waitFor();
      const queued = await rows(page);
      assert.deepEqual(
        queued.map(([, state]) => state),
        ['等待中', '等待中', '等待中', '等待中'],
      );
      const [qa, qb, qc, qd] = queued.map(([qid]) => qid);
      assert.match(await row(page, qa).textContent(), /複製 a\.txt → right/);
      assert.equal(await page.locator(`#tw-queue-item-${qa}-up`).isDisabled(), true);
      assert.equal(await page.locator(`#tw-queue-item-${qd}-down`).isDisabled(), true);

      // c.txt goes ahead of b.txt; the last one is taken out again.
      await page.locator(`#tw-queue-item-${qc}-up`).click();
      await page.waitForFunction(
        ([b, c]) => document.querySelector(`#tw-queue-item-${c} + #tw-queue-item-${b}`) !== null,
        [qb, qc],
      );
      await page.locator(`#tw-queue-item-${qd}-remove`).click();
      await row(page, qd).waitFor({ state: 'detached' });
      await page.locator('.tw-dialog-sub', { hasText: '已暫停 · 3 個等待中' }).waitFor();

      // Resumed: a.txt runs and asks; c.txt and b.txt wait behind it.
      await page.locator('#tw-queue-pause').click();
      const prompt = page.locator('#tw-conflict-prompt');
      await prompt.waitFor();
      await row(page, qa).locator('.queue-state', { hasText: '執行中' }).waitFor();
      await page.locator(`#tw-queue-item-${qa}-progress`).waitFor();
      assert.deepEqual(await rows(page), [
        [qa, '執行中'],
        [qc, '等待中'],
        [qb, '等待中'],
      ]);
      assert.match(await badge.textContent(), /^佇列 3$/);
      // The running job is followed in the activity tray with the item's label.
      assert.match(
        await page.locator('[id^="tw-job-"]').first().textContent(),
        /複製 a\.txt → right/,
      );
      assert.equal(existsSync(join(r, 'c.txt')), false, 'c.txt waits');

      // Answered: the three run to their end in order and the queue reports them in one toast.
      const overwrite = page.locator('#cp-overwrite');
      await page.waitForFunction(() => !document.querySelector('#cp-overwrite')?.disabled);
      await overwrite.click();
      await prompt.waitFor({ state: 'detached' });
      await page.locator('.toast', { hasText: '佇列完成:3 個項目' }).waitFor();
      assert.deepEqual(await rows(page), [
        [qa, '完成'],
        [qc, '完成'],
        [qb, '完成'],
      ]);
      assert.equal(await badge.count(), 0);
      for (const [name, text] of [
        ['a.txt', 'new a'],
        ['b.txt', 'bee'],
        ['c.txt', 'sea'],
      ])
        assert.equal(readFileSync(join(r, name), 'utf8'), text);
      assert.equal(existsSync(join(r, 'd.txt')), false, 'the removed item never ran');

      await page.locator('#tw-queue-clear').click();
      await page.locator('#tw-queue-list').waitFor({ state: 'detached' });
      assert.match(await page.locator('.tw-dialog-sub').textContent(), /^0 個等待中$/);
      await closePanel(page);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('asks before the window closes while items wait, and leaves only when told', async () => {
    const { l, r } = folders('exit', { 'e.txt': 'eee' });
    const { context, page, problems, called } = await open(l, r, 'e.txt');
    try {
      await openPanel(page);
      await page.locator('#tw-queue-pause').click();
      await page.locator('#tw-queue-pause', { hasText: '繼續佇列' }).waitFor();
      await closePanel(page);
      await enqueue(page, 'e.txt');
      await page.locator('#tw-queue-badge', { hasText: '佇列 1(暫停)' }).waitFor();

      // The close is held back and the page asks, naming the count.
      const dialog = page.locator('.tw-dialog', { hasText: '佇列裡還有傳輸' });
      const closeWindow = () => testRoute('/test/close-window', {});
      assert.deepEqual(await closeWindow(), { closed: false });
      await dialog.waitFor();
      assert.match(await dialog.textContent(), /1 個項目/);
      assert.match(await dialog.textContent(), /佇列不會保存:/);
      // Back: nothing changes, the item still waits.
      await page.locator('#tw-exit-queue-stay').click();
      await dialog.waitFor({ state: 'detached' });
      await page.locator('#tw-queue-badge', { hasText: '佇列 1(暫停)' }).waitFor();

      // Asked again, the queue can be looked at from the question.
      assert.deepEqual(await closeWindow(), { closed: false });
      await page.locator('#tw-exit-queue-open').click();
      await page.locator('#tw-queue-list > li', { hasText: 'e.txt' }).waitFor();
      await closePanel(page);

      // Giving up the queue tells the back end, whose guard then lets the window close.
      assert.deepEqual(await closeWindow(), { closed: false });
      await page.locator('#tw-exit-queue-quit').click();
      for (let i = 0; i < 100 && !called.includes('app_exit_confirmed 200'); i++)
        await page.waitForTimeout(50);
      assert.ok(called.includes('app_exit_confirmed 200'), called.join(', '));
      assert.deepEqual(await closeWindow(), { closed: true });
      assert.equal(existsSync(join(r, 'e.txt')), false, 'the waiting item never ran');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
