// The file list in chromium against the loopback page host, on a real folder tree: cursor keys,
// Insert and Space, Shift and Ctrl clicks, right-button drag selection, sorting by every column,
// thumbnails of a PNG and a JPEG, drags between the panes and files dropped by other programs.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  cursorOf,
  eventually,
  namesInOrder,
  openMainWindowOn,
  selectedOf,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

// Folders come first in every order; the files differ in name, type, size and time so that each
// column gives its own order.
const tree = mkdtempSync(join(tmpdir(), 'tw-e2e-list-'));
const T = Date.parse('2024-05-01T12:00:00Z') / 1000;
const files = [
  ['a.txt', 300, T + 60],
  ['b.log', 100, T + 180],
  ['c.md', 200, T + 120],
];
for (const [name, size] of files) writeFileSync(join(tree, name), 'x'.repeat(size));
mkdirSync(join(tree, 'pics'));
// A PNG with transparency (its thumbnail stays PNG) and an opaque JPEG (its thumbnail is JPEG).
execFileSync('convert', [
  '-size',
  '64x32',
  'xc:none',
  '-fill',
  'red',
  '-draw',
  'circle 16,16 16,4',
  join(tree, 'pics', 'clear.png'),
]);
execFileSync('convert', [
  '-size',
  '80x40',
  'gradient:blue-yellow',
  join(tree, 'pics', 'photo.jpg'),
]);
mkdirSync(join(tree, 'alpha'));
mkdirSync(join(tree, 'beta'));
for (const [name, , time] of files) utimesSync(join(tree, name), time, time);
utimesSync(join(tree, 'alpha'), T, T);
utimesSync(join(tree, 'beta'), T + 30, T + 30);
utimesSync(join(tree, 'pics'), T + 10, T + 10);

describe('file list', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('file-list');
  after(() => rmSync(tree, { recursive: true, force: true }));

  /** Opens the main window with the left pane on `path`; page errors are collected. */
  async function open(path = tree) {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: path,
      watch: watchFaults,
    });
    await page
      .locator(`#tw-pane-0 [data-name="alpha"], #tw-pane-0 [data-name="clear.png"]`)
      .first()
      .waitFor();
    // The drops a pane hands to the transfer flow.
    await page.evaluate(() => {
      window.__transfers = [];
      window.addEventListener('tw:transfer', (e) => window.__transfers.push(e.detail));
    });
    return { context, page, problems };
  }

  const unit = unitOf;

  const order = namesInOrder;
  async function center(locator) {
    const box = await locator.boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  }

  it('moves the cursor and selects by keys and clicks', async () => {
    const { context, page, problems } = await open();
    try {
      assert.deepEqual(await order(page, 0), [
        '..',
        'alpha',
        'beta',
        'pics',
        'a.txt',
        'b.log',
        'c.md',
      ]);
      await unit(page, 0, 'beta').click();
      assert.equal(await cursorOf(page, 0), 'beta');
      assert.equal(
        await page.locator('#tw-file-list-0').getAttribute('aria-activedescendant'),
        'tw-file-0-2',
      );

      const keys = [
        ['ArrowDown', 'pics', []],
        ['ArrowUp', 'beta', []],
        ['End', 'c.md', []],
        ['Home', '..', []],
        // Insert selects and moves down; on ".." it only moves.
        ['Insert', 'alpha', []],
        ['Insert', 'beta', ['alpha']],
        [' ', 'pics', ['alpha', 'beta']],
        ['ArrowUp', 'beta', ['alpha', 'beta']],
        [' ', 'pics', ['alpha']],
        // Shift+↓ takes the entry left behind, Shift+↑ the entry reached as well.
        ['Shift+ArrowDown', 'a.txt', ['alpha', 'pics']],
        ['Shift+ArrowDown', 'b.log', ['a.txt', 'alpha', 'pics']],
        ['Shift+ArrowUp', 'a.txt', ['a.txt', 'alpha', 'b.log', 'pics']],
        ['Shift+End', 'c.md', ['a.txt', 'alpha', 'b.log', 'c.md', 'pics']],
      ];
      for (const [key, at, sel] of keys) {
        await page.keyboard.press(key);
        assert.equal(await cursorOf(page, 0), at, `cursor after ${key}`);
        assert.deepEqual(await selectedOf(page, 0), sel, `selection after ${key}`);
      }

      // A plain click moves only the cursor; Shift makes the selection exactly the range.
      await unit(page, 0, 'alpha').click();
      assert.deepEqual(await selectedOf(page, 0), ['a.txt', 'alpha', 'b.log', 'c.md', 'pics']);
      await unit(page, 0, 'pics').click({ modifiers: ['Shift'] });
      assert.deepEqual(await selectedOf(page, 0), ['alpha', 'beta', 'pics']);
      assert.equal(await cursorOf(page, 0), 'pics');
      // Ctrl toggles one entry; on ".." it only moves the cursor.
      await unit(page, 0, 'beta').click({ modifiers: ['Control'] });
      await unit(page, 0, 'c.md').click({ modifiers: ['Control'] });
      assert.deepEqual(await selectedOf(page, 0), ['alpha', 'c.md', 'pics']);
      await unit(page, 0, '..').click({ modifiers: ['Control'] });
      assert.equal(await cursorOf(page, 0), '..');
      assert.deepEqual(await selectedOf(page, 0), ['alpha', 'c.md', 'pics']);
      assert.match(await page.locator('#tw-pane-0').getAttribute('aria-label'), /已選取 3 個項目$/);

      // Enter opens the folder under the cursor.
      await unit(page, 0, 'pics').click();
      await page.keyboard.press('Enter');
      await unit(page, 0, 'photo.jpg').waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('paints the selection with a right-button drag and opens its own menu on a click', async () => {
    const { context, page, problems } = await open();
    try {
      const from = await center(unit(page, 0, 'alpha'));
      const to = await center(unit(page, 0, 'a.txt'));
      await page.mouse.move(from.x, from.y);
      await page.mouse.down({ button: 'right' });
      await page.mouse.move(from.x, to.y, { steps: 12 });
      await page.mouse.up({ button: 'right' });
      assert.deepEqual(await selectedOf(page, 0), ['a.txt', 'alpha', 'beta', 'pics']);
      assert.equal(await cursorOf(page, 0), 'a.txt');
      // The menu that the button makes is swallowed after a drag.
      await page.waitForTimeout(100);
      assert.equal(await page.locator('.tw-list-menu').count(), 0);

      // Starting on a selected entry unselects the rows passed.
      const back = await center(unit(page, 0, 'beta'));
      await page.mouse.move(back.x, back.y);
      await page.mouse.down({ button: 'right' });
      await page.mouse.move(back.x, to.y, { steps: 12 });
      await page.mouse.up({ button: 'right' });
      assert.deepEqual(await selectedOf(page, 0), ['alpha']);

      // Without movement the list's own menu opens; its view choice works, any key closes it.
      await unit(page, 0, 'c.md').click({ button: 'right' });
      const menu = page.locator('.tw-list-menu');
      await menu.waitFor();
      assert.equal(await cursorOf(page, 0), 'c.md');
      assert.equal(await menu.locator('.menu-column').count(), 2);
      // Every item runs its action through the runner, whose gate answers where it cannot run.
      assert.equal(await menu.locator('[data-action="file.delete"]').isDisabled(), false);
      await menu.locator('[data-action="view.list"]').click();
      assert.equal(await menu.count(), 0);
      assert.match(await page.locator('#tw-file-list-0').getAttribute('class'), /\bview-list\b/);
      await page.mouse.click(600, 700, { button: 'right' });
      await menu.waitFor();
      assert.equal(await menu.locator('.menu-column').count(), 1);
      await page.keyboard.press('Escape');
      assert.equal(await menu.count(), 0);
      // The view is kept in the session: back to the details for the next test.
      await page.locator('#tw-pane-0 .view-button').nth(1).click();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('sorts by every column of the detail view', async () => {
    const { context, page, problems } = await open();
    try {
      const head = (key) => page.locator(`#tw-file-list-0 .head-cell[data-sort="${key}"]`);
      const steps = [
        ['name', '▼', ['..', 'pics', 'beta', 'alpha', 'c.md', 'b.log', 'a.txt']],
        ['ext', '▲', ['..', 'alpha', 'beta', 'pics', 'b.log', 'c.md', 'a.txt']],
        ['size', '▼', ['..', 'pics', 'beta', 'alpha', 'a.txt', 'c.md', 'b.log']],
        ['size', '▲', ['..', 'alpha', 'beta', 'pics', 'b.log', 'c.md', 'a.txt']],
        ['modified', '▼', ['..', 'beta', 'pics', 'alpha', 'b.log', 'c.md', 'a.txt']],
        ['modified', '▲', ['..', 'alpha', 'pics', 'beta', 'a.txt', 'c.md', 'b.log']],
        ['name', '▲', ['..', 'alpha', 'beta', 'pics', 'a.txt', 'b.log', 'c.md']],
      ];
      for (const [key, arrow, want] of steps) {
        await head(key).click();
        await eventually(() => order(page, 0), want, `order after a click on ${key}`);
        assert.ok((await head(key).textContent()).includes(arrow), `${key} shows ${arrow}`);
        assert.match(await head(key).getAttribute('class'), /\bcurrent\b/);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('shows thumbnails of a PNG and a JPEG', async () => {
    const { context, page, problems } = await open(join(tree, 'pics'));
    try {
      // What the back end answered for each picture: PNG bytes start with 137.
      const answers = {};
      page.on('response', async (res) => {
        if (!res.url().endsWith('/ipc/thumbnail')) return;
        const { path, size } = JSON.parse(res.request().postData());
        const body = await res.body();
        answers[path] = { size, png: body[0] === 137 };
      });
      await page.locator('#tw-pane-0 .view-button').nth(2).click();
      for (const name of ['clear.png', 'photo.jpg']) {
        const img = unit(page, 0, name).locator('img');
        await img.waitFor();
        const facts = await img.evaluate(async (el) => {
          if (!el.complete) await new Promise((done) => el.addEventListener('load', done));
          return { src: el.src, width: el.naturalWidth, height: el.naturalHeight };
        });
        assert.match(facts.src, /^blob:/);
        // Asked at 256 px for the normal tile: the longer side is that size, the shape is kept.
        assert.deepEqual([facts.width, facts.height], [256, 128], name);
      }
      await eventually(
        () => answers,
        {
          [join(tree, 'pics', 'clear.png')]: { size: 256, png: true },
          [join(tree, 'pics', 'photo.jpg')]: { size: 256, png: false },
        },
        'the thumbnail answers',
      );
      assert.equal(await unit(page, 0, '..').locator('img').count(), 0);
      await page.locator('#tw-pane-0 .view-button').nth(1).click();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('hands drags between panes and files from other programs to the transfer flow', async () => {
    const { context, page, problems } = await open();
    try {
      const transfers = () => page.evaluate(() => window.__transfers.splice(0));
      // Each drop opens the copy or move dialog with its destination; cancelled here.
      const dialogOpened = async (verb, dest) => {
        const field = page.locator('#tw-transfer-dest');
        await field.waitFor();
        assert.equal(await field.inputValue(), dest);
        assert.equal(await page.locator('.tw-dialog-title').textContent(), verb);
        await page.locator('#tw-transfer-cancel').click();
        await field.waitFor({ state: 'detached' });
      };
      // A first start shows the Downloads folder on the right.
      const downloads = join(harness.dataHome, 'home', 'Downloads');
      // Presses on one entry closer than the double-click time would open it.
      const pause = () => page.waitForTimeout(600);

      // A file dragged onto the other pane, Shift held at the release: a move there.
      const from = await center(unit(page, 0, 'a.txt'));
      const list1 = await center(page.locator('#tw-file-list-1'));
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(list1.x, list1.y + 100, { steps: 10 });
      assert.match(await page.locator('.dragghost').textContent(), /a\.txt$/);
      assert.match(await page.locator('#tw-pane-1').getAttribute('class'), /\bdropping\b/);
      await page.keyboard.down('Shift');
      await page.mouse.move(list1.x, list1.y + 110);
      await page.keyboard.up('Shift');
      await page.keyboard.down('Shift');
      await page.mouse.up();
      await page.keyboard.up('Shift');
      assert.equal(await page.locator('.dragghost').count(), 0);
      assert.doesNotMatch(await page.locator('#tw-pane-1').getAttribute('class'), /\bdropping\b/);
      const [move] = await transfers();
      assert.deepEqual(move.paths, [join(tree, 'a.txt')]);
      assert.equal(move.move, true);
      assert.equal(move.side, 0);
      assert.equal(move.dest, downloads);
      await dialogOpened('移動', downloads);

      // The selection dragged onto a folder row of its own pane: a copy into that folder.
      await unit(page, 0, 'b.log').click();
      await unit(page, 0, 'a.txt').click({ modifiers: ['Control'] });
      await unit(page, 0, 'c.md').click({ modifiers: ['Control'] });
      await pause();
      const start = await center(unit(page, 0, 'a.txt'));
      const onto = await center(unit(page, 0, 'alpha'));
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      await page.mouse.move(onto.x, onto.y, { steps: 10 });
      assert.match(await page.locator('.dragghost').textContent(), /2 個項目$/);
      await page.mouse.up();
      // The paths come in the list's order, which the sort test before may have left otherwise.
      const sortedPaths = (list) => list.map((t) => ({ ...t, paths: [...t.paths].sort() }));
      assert.deepEqual(sortedPaths(await transfers()), [
        {
          paths: [join(tree, 'a.txt'), join(tree, 'c.md')],
          dest: join(tree, 'alpha'),
          move: false,
          side: 0,
        },
      ]);
      await dialogOpened('複製', join(tree, 'alpha'));

      // Dropped on its own location, or a short press: nothing.
      await pause();
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      await page.mouse.move(start.x + 3, start.y + 3);
      await page.mouse.up();
      await pause();
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      await page.mouse.move(start.x + 200, start.y + 200, { steps: 5 });
      await page.mouse.up();
      assert.deepEqual(await transfers(), []);

      // Files another program drops on the right pane: a copy into its folder.
      const { host } = harness;
      const ratio = await page.evaluate(() => window.devicePixelRatio);
      const emit = (payload) =>
        fetch(`${host.origin}/test/emit`, {
          method: 'POST',
          headers: { 'X-Tw-Token': host.token, 'Content-Type': 'application/json' },
          body: JSON.stringify({ event: 'tw:drag-drop', payload, window: 'main' }),
        }).then((res) => assert.equal(res.status, 200));
      const at = { x: Math.round(list1.x * ratio), y: Math.round(list1.y * ratio) };
      await emit({ type: 'enter', paths: ['/elsewhere/x.bin'], position: at });
      await emit({ type: 'drop', paths: ['/elsewhere/x.bin'], position: at });
      await eventually(
        async () => (await page.evaluate(() => window.__transfers)).length,
        1,
        'one drop handed on',
      );
      const [dropped] = await transfers();
      assert.deepEqual(dropped.paths, ['/elsewhere/x.bin']);
      assert.equal(dropped.move, false);
      assert.equal(dropped.side, 1);
      assert.equal(dropped.dest, downloads);
      await dialogOpened('複製', downloads);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
