// The folder trees of the main window in chromium against the loopback page host, on a real
// folder tree: the tree pane follows the active panel and sends it to a folder, and the tree
// dialog filters the loaded folders and sends the panel to the chosen one.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindow, typePathOf, useHostAndBrowser } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-tree-'));
mkdirSync(join(root, 'alpha', 'inner'), { recursive: true });
mkdirSync(join(root, 'beta', 'deep', 'bottomq7'), { recursive: true });
writeFileSync(join(root, 'alpha', 'inner', 'in.txt'), 'i');
writeFileSync(join(root, 'beta', 'deep', 'bottomq7', 'found.txt'), 'f');
writeFileSync(join(root, 'top.txt'), 't');

describe('folder trees', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('tree-views');
  after(() => rmSync(root, { recursive: true, force: true }));

  const fileRow = (page, name) => page.locator(`#tw-pane-0 .file-row[data-name="${name}"]`);
  const treeRow = (scope, path) => scope.locator(`.tree-row[data-path="${path}"]`);

  async function open(start = root) {
    const { context, page, problems } = await openMainWindow(harness, { width: 1400 });
    const faults = () => problems.filter((p) => p.startsWith('page error'));
    await page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();
    await typePathOf(page, 0, start);
    await page.locator(`#tw-pane-0 .file-row[data-name]:not([data-name=".."])`).first().click();
    return { context, page, faults };
  }

  it('the tree pane follows the panel and sends it to a folder', async () => {
    const { context, page, faults } = await open();
    try {
      await page.keyboard.press('Control+Shift+F8');
      const pane = page.locator('#tw-tree-pane-shared');
      await pane.waitFor();
      // The pane opens the way down to the panel's folder and selects it.
      await treeRow(pane, root).and(page.locator('[aria-selected="true"]')).waitFor();
      await treeRow(pane, join(root, 'alpha')).waitFor();

      // A click on a folder sends the panel there.
      await treeRow(pane, join(root, 'alpha')).click();
      await fileRow(page, 'inner').waitFor();

      // The panel moves on: the tree follows and selects the new folder.
      await fileRow(page, 'inner').dblclick();
      await fileRow(page, 'in.txt').waitFor();
      await treeRow(pane, join(root, 'alpha', 'inner'))
        .and(page.locator('[aria-selected="true"]'))
        .waitFor();

      // With the keyboard: up to alpha, Enter opens it in the panel.
      await page.locator('#tw-tree-pane-shared .tree-pane-head').click();
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Enter');
      await fileRow(page, 'inner').waitFor();

      // The mode cycles to one pane per panel, then off.
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+Shift+F8');
      await page.locator('#tw-tree-pane-left').waitFor();
      await page.locator('#tw-tree-pane-right').waitFor();
      await page.keyboard.press('Control+Shift+F8');
      await page.locator('#tw-tree-pane-left').waitFor({ state: 'detached' });
      assert.deepEqual(faults(), []);
    } finally {
      await context.close();
    }
  });

  it('the in-pane tree opens a folder in the other panel', async () => {
    const { context, page, faults } = await open();
    try {
      await page.keyboard.press('Control+F8');
      const tree = page.locator('#tw-panel-tree-left');
      await treeRow(tree, join(root, 'beta')).waitFor();
      await page.keyboard.press('b');
      await page.keyboard.press('Enter');
      await page.locator('#tw-pane-1 .file-row[data-name="deep"]').waitFor();
      await page.keyboard.press('Escape');
      await fileRow(page, 'top.txt').waitFor();
      assert.deepEqual(faults(), []);
    } finally {
      await context.close();
    }
  });

  it('the tree dialog filters the loaded folders and sends the panel to the choice', async () => {
    const { context, page, faults } = await open(join(root, 'beta', 'deep'));
    try {
      await page.keyboard.press('Alt+F10');
      const filter = page.locator('#tw-tree-filter');
      await filter.waitFor();
      // The whole disk is this tree's root: a full load runs long enough to be stopped.
      const loadAll = page.locator('#tw-tree-load-all');
      await loadAll.click();
      await page
        .locator('#tw-tree-status')
        .getByText(/正在載入子資料夾/)
        .waitFor();
      assert.equal(await loadAll.textContent(), '停止');
      await loadAll.click();
      await page.locator('#tw-tree-load-all', { hasText: '載入全部子資料夾' }).waitFor();
      // A name no system folder has: the load may have reached folders named like "bottle".
      await filter.fill('bottomq');
      await page
        .locator('.tree-dialog-body .tree-row[aria-selected="true"]')
        .getByText('bottomq7')
        .waitFor();
      await filter.press('Enter');
      await filter.waitFor({ state: 'detached' });
      await fileRow(page, 'found.txt').waitFor();
      assert.deepEqual(faults(), []);
    } finally {
      await context.close();
    }
  });
});
