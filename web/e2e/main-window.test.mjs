// The main window in chromium against the loopback page host, on a real folder tree: two panes
// list folders, the path bar navigates, tabs open and close, the language switches, the exit
// guard asks, and a restart (a new page, then a new host on the same data folder) restores the
// panes.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  editPathOf,
  NOT_BUILT,
  openMainWindow,
  startPagehost,
  useHostAndBrowser,
} from './support.mjs';

const tree = mkdtempSync(join(tmpdir(), 'tw-e2e-tree-'));
mkdirSync(join(tree, 'alpha'));
mkdirSync(join(tree, 'beta', 'inner'), { recursive: true });
writeFileSync(join(tree, 'notes.txt'), 'x'.repeat(2048));
writeFileSync(join(tree, 'beta', 'inner', 'deep.txt'), 'deep');

/**
 * Collects faults of a page. Answers of commands whose part is not built yet are expected, and so
 * are failures whose text matches one of the patterns given at the end.
 */
function watch(page) {
  const problems = [];
  const failures = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('response', (res) => {
    if (res.status() >= 400)
      failures.push(res.text().then((text) => ({ url: res.url(), status: res.status(), text })));
  });
  const consoleErrors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push({ text: m.text(), url: m.location().url });
  });
  return async (...allowed) => {
    const expected = new Set();
    for (const { url, status, text } of await Promise.all(failures)) {
      const fine = url.includes('/ipc/') && [NOT_BUILT, ...allowed].some((re) => re.test(text));
      if (fine) expected.add(url);
      else problems.push(`answer ${status} for ${url}: ${text}`);
    }
    for (const { text, url } of consoleErrors)
      if (!(expected.has(url) && /status of 400/.test(text)))
        problems.push(`console error: ${text}`);
    return problems;
  };
}

describe('main window', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('main-window');
  after(() => rmSync(tree, { recursive: true, force: true }));

  async function open(locale = 'zh-TW') {
    const { context, page, problems } = await openMainWindow(harness, { locale, watch });
    await page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();
    await page.locator('#tw-pane-1 .file-row[data-name]').first().waitFor();
    return { context, page, problems };
  }

  const row = (page, side, name) => page.locator(`#tw-pane-${side} .file-row[data-name="${name}"]`);
  const crumbs = (page, side) => page.locator(`#tw-pane-${side} .crumbs`);
  const tabs = (page, side) => page.locator(`#tw-pane-${side} .tab`);

  /**
   * Starts editing a pane's path: a click on the empty end of the bar while the location leaves
   * room for one, else the edit-path action (a long location fills the bar with crumbs).
   */
  async function editPath(page, side) {
    const bar = page.locator(`#tw-pane-${side} .crumbs`);
    const full = await bar.evaluate((el) => el.scrollWidth > el.clientWidth - 8);
    if (full) return editPathOf(page, side);
    const box = await bar.boundingBox();
    await bar.click({ position: { x: box.width - 4, y: box.height / 2 } });
  }

  async function typePath(page, side, path) {
    await editPath(page, side);
    const input = page.locator(`#tw-pane-path-${side}`);
    await input.waitFor();
    await input.fill(path);
    await input.press('Enter');
  }

  /** The session the store saved in the data folder (written 400 ms after the last change). */
  async function savedSession(expect) {
    const file = join(harness.dataHome, 'tarnwright', 'settings.json');
    for (let i = 0; ; i++) {
      try {
        const session = JSON.parse(readFileSync(file, 'utf8')).session;
        if (expect(session)) return session;
      } catch {
        // Not written yet.
      }
      if (i === 50) assert.fail(`settings.json never held the expected session`);
      await new Promise((done) => setTimeout(done, 100));
    }
  }

  it('lists real folders in two panes and navigates by the path bar, crumbs and up', async () => {
    const { context, page, problems } = await open();
    try {
      // A first start opens the user's folder on the left and Downloads on the right.
      assert.equal(await row(page, 0, 'Downloads').getAttribute('data-dir'), '1');
      assert.equal(await crumbs(page, 1).locator('.crumb.last').textContent(), 'Downloads');
      for (const side of [0, 1]) {
        assert.equal(
          await page.locator(`#tw-pane-${side}`).getAttribute('data-pane'),
          String(side),
        );
      }

      await typePath(page, 0, tree);
      await row(page, 0, 'alpha').waitFor();
      assert.equal(await row(page, 0, 'beta').getAttribute('data-dir'), '1');
      assert.equal(await row(page, 0, 'notes.txt').getAttribute('data-dir'), null);
      assert.equal(await crumbs(page, 0).locator('.crumb.last').textContent(), basename(tree));
      assert.match(
        await page.locator('#tw-pane-0 .foot-status').textContent(),
        /^2 個資料夾 · 1 個檔案 · ≥ 2\.00 KB$/,
      );
      assert.match(
        await page.locator('#tw-pane-0').getAttribute('aria-label'),
        /^左窗格 · 作用中窗格 · 位置 /,
      );

      // Into a folder by a double click, then up again: the cursor lands on the folder left.
      await row(page, 0, 'beta').dblclick();
      await row(page, 0, 'inner').waitFor();
      await page.locator('#tw-pane-0 button[aria-label="上一層 (Backspace)"]').click();
      await row(page, 0, 'alpha').waitFor();
      assert.match(await row(page, 0, 'beta').getAttribute('class'), /\bcur\b/);

      // A crumb goes to its folder; back returns.
      await crumbs(page, 0).locator('.crumb').nth(-2).click();
      await row(page, 0, basename(tree)).waitFor();
      assert.equal(
        await crumbs(page, 0).locator('.crumb.last').textContent(),
        basename(dirname(tree)),
      );
      await page.locator('#tw-pane-0 button[aria-label="上一個位置 (Alt+←)"]').click();
      await row(page, 0, 'alpha').waitFor();

      // A location that does not exist keeps the pane where it was and says why.
      await typePath(page, 0, join(tree, 'missing'));
      await page.locator('.toast.error').first().waitFor();
      await row(page, 0, 'alpha').waitFor();

      // Escape leaves the path input without navigating.
      await editPath(page, 1);
      await page.locator('#tw-pane-path-1').fill(tree);
      await page.locator('#tw-pane-path-1').press('Escape');
      assert.equal(await page.locator('#tw-pane-path-1').count(), 0);
      assert.equal(await row(page, 1, 'alpha').count(), 0);
      assert.deepEqual(await problems(/^找不到路徑: .*missing$/), []);
    } finally {
      await context.close();
    }
  });

  it('opens the location history from its button and closes it by the same button', async () => {
    const { context, page, problems } = await open();
    try {
      // Two places, so the pane has a history whatever the restored session held.
      await typePath(page, 0, tree);
      await row(page, 0, 'alpha').waitFor();
      await typePath(page, 0, join(tree, 'beta'));
      await row(page, 0, 'inner').waitFor();
      const toggle = page.locator('#tw-pane-0 button[aria-label="歷史位置清單 (Alt+↓)"]');
      const menu = page.locator('#tw-pane-0 .history-menu');
      await toggle.click();
      await menu.waitFor();
      const current = menu.locator('.history-item.current .history-path');
      assert.deepEqual(await current.allTextContents(), [join(tree, 'beta')]);
      await toggle.click();
      await menu.waitFor({ state: 'detached' });
      assert.deepEqual(await problems(), []);
    } finally {
      await context.close();
    }
  });

  it('opens, switches and closes tabs, and restores them after a restart', async () => {
    const first = await open();
    const { page } = first;
    try {
      await typePath(page, 0, tree);
      await row(page, 0, 'alpha').waitFor();
      await page.locator('#tw-pane-0 .tab-add').click();
      assert.equal(await tabs(page, 0).count(), 2);
      assert.match(await tabs(page, 0).nth(1).getAttribute('class'), /\bactive\b/);
      await typePath(page, 0, join(tree, 'beta', 'inner'));
      await row(page, 0, 'deep.txt').waitFor();
      assert.deepEqual(await tabs(page, 0).locator('.tab-label').allTextContents(), [
        basename(tree),
        'inner',
      ]);

      // A third tab, closed again by its cross: the tab before it becomes active.
      await page.locator('#tw-pane-0 .tab-add').click();
      assert.equal(await tabs(page, 0).count(), 3);
      await tabs(page, 0).nth(2).locator('.tab-close').click();
      assert.equal(await tabs(page, 0).count(), 2);
      assert.match(await tabs(page, 0).nth(1).getAttribute('class'), /\bactive\b/);

      // Dragging a tab past its neighbour moves it; the moved tab stays the active one.
      const drag = async (from, to) => {
        const a = await tabs(page, 0).nth(from).boundingBox();
        const b = await tabs(page, 0).nth(to).boundingBox();
        await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
        await page.mouse.down();
        await page.mouse.move(a.x + a.width / 2 + (b.x > a.x ? 3 : -3), a.y + a.height / 2);
        await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 5 });
        await page.mouse.up();
      };
      await drag(1, 0);
      assert.deepEqual(await tabs(page, 0).locator('.tab-label').allTextContents(), [
        'inner',
        basename(tree),
      ]);
      assert.match(await tabs(page, 0).nth(0).getAttribute('class'), /\bactive\b/);
      await drag(0, 1);
      assert.deepEqual(await tabs(page, 0).locator('.tab-label').allTextContents(), [
        basename(tree),
        'inner',
      ]);
      assert.match(await tabs(page, 0).nth(1).getAttribute('class'), /\bactive\b/);

      // Switching shows the other tab's listing.
      await tabs(page, 0).nth(0).click();
      await row(page, 0, 'alpha').waitFor();
      await tabs(page, 0).nth(1).click();
      await row(page, 0, 'deep.txt').waitFor();

      // The right pane in list view on the tree, and made the active side.
      await typePath(page, 1, join(tree, 'beta'));
      await row(page, 1, 'inner').waitFor();
      await page.locator('#tw-pane-1 .view-button[aria-label="簡短列表 (Ctrl+F1)"]').click();

      const session = await savedSession((s) => s?.panes?.[1]?.view === 'list');
      assert.deepEqual(session, {
        panes: [
          {
            tabs: [
              { path: tree, sortKey: 'name', desc: false },
              { path: join(tree, 'beta', 'inner'), sortKey: 'name', desc: false },
            ],
            active: 1,
            view: 'detail',
          },
          {
            tabs: [{ path: join(tree, 'beta'), sortKey: 'name', desc: false }],
            active: 0,
            view: 'list',
          },
        ],
        activeSide: 1,
      });
      assert.deepEqual(await first.problems(), []);
    } finally {
      await first.context.close();
    }

    const check = async ({ page, problems }) => {
      await row(page, 0, 'deep.txt').waitFor();
      await row(page, 1, 'inner').waitFor();
      assert.deepEqual(await tabs(page, 0).locator('.tab-label').allTextContents(), [
        basename(tree),
        'inner',
      ]);
      assert.match(await page.locator('#tw-pane-1').getAttribute('class'), /\bactive\b/);
      assert.match(await page.locator('#tw-file-list-1').getAttribute('class'), /\bview-list\b/);
      assert.deepEqual(await problems(), []);
    };

    // A new page load against the same host.
    const again = await open();
    try {
      await check(again);
    } finally {
      await again.context.close();
    }

    // A new host process on the same data folder.
    await harness.host.stop();
    harness.host = await startPagehost();
    const restarted = await open();
    try {
      await check(restarted);
    } finally {
      await restarted.context.close();
    }
  });

  it('switches the interface between Chinese and English and tells the back end', async () => {
    const { context, page, problems } = await open('zh-TW');
    const minimize = page.locator('.tw-window-button').first();
    const listed = () => page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();
    // The language the back end was told (it answers the other windows with it).
    const backendHears = async (code) => {
      for (let i = 0; ; i++) {
        const res = await fetch(`${harness.host.origin}/ipc/ed_lang`, {
          method: 'POST',
          headers: { 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' },
          body: '{}',
        });
        if ((await res.json()) === code) return;
        if (i === 40) assert.fail(`the back end never heard ${code}`);
        await page.waitForTimeout(100);
      }
    };
    try {
      assert.equal(await minimize.getAttribute('aria-label'), '最小化');
      await backendHears('zh-TW');

      // The language choice of the settings page: stored for the window, then a reload.
      await page.evaluate(() => sessionStorage.setItem('tw.lang.session', 'en'));
      await page.reload();
      await listed();
      assert.equal(await minimize.getAttribute('aria-label'), 'Minimize');
      assert.match(
        await page.locator('#tw-pane-0').getAttribute('aria-label'),
        /^Left pane · (Active|Inactive) pane · Location \//,
      );
      // The footer shows the counts once the restored listing has arrived.
      await page.waitForFunction(
        () =>
          !/^Loading/.test(
            document.querySelector('#tw-pane-0 .foot-status')?.textContent ?? 'Loading',
          ),
      );
      assert.match(
        await page.locator('#tw-pane-0 .foot-status').textContent(),
        /^\d+ folders? · \d+ files? · /,
      );
      await backendHears('en');

      await page.evaluate(() => sessionStorage.setItem('tw.lang.session', 'zh-TW'));
      await page.reload();
      await listed();
      assert.equal(await minimize.getAttribute('aria-label'), '最小化');
      await backendHears('zh-TW');
      assert.deepEqual(await problems(), []);
    } finally {
      await context.close();
    }
  });

  it('opens a folder handed over by another start in a new tab, with the cursor on the item', async () => {
    const { context, page, problems } = await open();
    try {
      await page.locator('#tw-pane-0').click({ position: { x: 5, y: 5 } });
      const before = await tabs(page, 0).count();
      const payload = { dir: join(tree, 'beta'), select: 'inner', action: 'open' };
      // The page subscribes when it starts; emit until the event stream has delivered one.
      for (let i = 0; (await tabs(page, 0).count()) === before; i++) {
        if (i === 40) assert.fail('the open request never arrived');
        const res = await fetch(`${harness.host.origin}/test/emit`, {
          method: 'POST',
          headers: { 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' },
          body: JSON.stringify({ event: 'open-path', payload }),
        });
        assert.equal(res.status, 200);
        await page.waitForTimeout(150);
      }
      // The row is drawn first; the cursor is put on it once the listing has settled.
      await page.locator('#tw-pane-0 .cur[data-name="inner"]').waitFor();
      assert.equal(await page.locator('#tw-pane-0 .tab.active .tab-label').textContent(), 'beta');

      // A later page without the token in its address keeps the token of the first load.
      await page.goto(`${harness.host.origin}/index.html`);
      await page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();
      assert.deepEqual(await problems(), []);
    } finally {
      await context.close();
    }
  });

  it('moves, minimises, maximises and closes the window from the title bar', async () => {
    const { context, page, problems } = await open();
    const ops = [];
    page.on('request', (req) => {
      const m = /\/ipc\/__window\/([a-z-]+)$/.exec(req.url());
      if (m) ops.push(m[1]);
    });
    const settle = () => page.waitForTimeout(200);
    try {
      // A press on the bar's empty middle drags; a press on a button does not.
      const spacer = await page.locator('.tw-titlebar-spacer').boundingBox();
      await page.mouse.move(spacer.x + spacer.width / 2, spacer.y + spacer.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      await page.locator('.tw-window-button[aria-label="最小化"]').click();
      await page.locator('.tw-window-button[aria-label="最大化"]').click();
      await page.setViewportSize({ width: 1100, height: 700 });
      await settle();
      await page.locator('.tw-window-button[aria-label="關閉"]').click();
      await settle();
      // A resize may be reported more than once; each asks the window again.
      const asked = ops.filter((op, i) => op !== ops[i - 1]);
      assert.deepEqual(asked, [
        'start-dragging',
        'minimize',
        'toggle-maximize',
        'is-maximized',
        'close',
      ]);
      assert.equal(
        await page.locator('#tw-open-about').getAttribute('aria-label'),
        '關於 Tarnwright Desk',
      );
      assert.deepEqual(await problems(), []);
    } finally {
      await context.close();
    }
  });

  it('asks before exiting with a queue: stays on Esc, ends on the drop button', async () => {
    const { context, page, problems } = await open();
    const emit = async (payload) => {
      const res = await fetch(`${harness.host.origin}/test/emit`, {
        method: 'POST',
        headers: { 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ event: 'confirm-exit-queue', payload }),
      });
      assert.equal(res.status, 200);
    };
    try {
      const dialog = page.locator('[role="dialog"]');
      // The page subscribes when it starts; emit until the event stream has delivered one.
      for (let i = 0; !(await dialog.isVisible()); i++) {
        if (i === 40) assert.fail('the exit question never showed');
        await emit(2);
        await page.waitForTimeout(150);
      }
      assert.equal(await dialog.locator('.tw-dialog-title').textContent(), '佇列裡還有傳輸');
      assert.equal(await dialog.locator('.tw-dialog-sub').textContent(), '2 個項目');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-exit-queue-stay');

      // Tab stays inside the dialog: from the last button it wraps to the first control.
      await page.locator('#tw-exit-queue-quit').focus();
      await page.keyboard.press('Tab');
      assert.equal(
        await page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null),
        true,
      );
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-exit-queue-quit');

      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });

      await emit(3);
      await dialog.waitFor();
      assert.equal(await dialog.locator('.tw-dialog-sub').textContent(), '3 個項目');
      const exit = page.waitForRequest((req) => req.url().endsWith('/ipc/app_exit_confirmed'));
      await page.locator('#tw-exit-queue-quit').click();
      await exit;
      assert.deepEqual(await problems(), []);
    } finally {
      await context.close();
    }
  });
});
