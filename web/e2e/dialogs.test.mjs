// Every dialog of the main window, in English, opened by its own key or its palette entry in
// chromium against the loopback page host: no CJK character in what it shows, the focus on its
// first field or its default button (never on the head's close button), Escape closes it and
// gives the keyboard back to the panel. Then the dialogs whose keys failed a user: the folder
// compare starts on Enter, a created checksum file's result closes on Enter, the compress form
// says why Enter does not start, and the conflict question at 1600 px keeps its buttons inside
// its box and calls two files of the same shown time neither newer nor older.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, truncateSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  cursorOf,
  folderPair,
  openMainWindowOn,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

/** Han, kana, hangul, CJK symbols and punctuation, full-width forms. */
const CJK =
  /[\u2E80-\u303F\u3040-\u30FF\u3100-\u31FF\u3200-\u9FFF\uAC00-\uD7AF\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFFEF]/u;

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-dialogs-'));
const left = join(root, 'left');
const right = join(root, 'right');
mkdirSync(join(left, 'sub'), { recursive: true });
mkdirSync(right);
writeFileSync(join(left, 'a.txt'), 'alpha');
writeFileSync(join(left, 'b.txt'), 'beta');
writeFileSync(join(left, 'sub', 'c.txt'), 'gamma');
writeFileSync(join(left, 'photo.jpg'), 'not really a picture');
execFileSync('zip', ['-q', join(left, 'pack.zip'), 'a.txt'], { cwd: left });
writeFileSync(join(left, 'sums.md5'), execFileSync('md5sum', ['a.txt', 'b.txt'], { cwd: left }));

/**
 * The dialogs and how a user opens each: the entry under the cursor, the keys (or the palette
 * entry typed into the palette) and the element that must hold the focus once it is open.
 */
const DIALOGS = [
  { what: 'command palette', keys: ['F1'], focus: '#tw-command-search' },
  { what: 'settings', keys: ['Control+Comma'], focus: 'default' },
  { what: 'folder tree', keys: ['Alt+F10'], focus: '#tw-tree-filter' },
  // Nothing done yet: no record to pick, nothing to undo.
  { what: 'operation log', keys: ['Control+Shift+Z'], focus: 'box' },
  { what: 'batch rename', keys: ['Control+M'], focus: '#tw-rename-name-mask' },
  { what: 'copy', keys: ['F5'], focus: '#tw-transfer-dest' },
  { what: 'move', keys: ['F6'], focus: '#tw-transfer-dest' },
  { what: 'delete to the trash', keys: ['F8'], focus: '#tw-delete-trash' },
  { what: 'delete for good', keys: ['Shift+Delete'], focus: '#tw-delete-permanent' },
  { what: 'compress', keys: ['Alt+F5'], focus: '#tw-compress-path' },
  { what: 'compress and delete', keys: ['Alt+Shift+F5'], focus: '#tw-compress-path' },
  { what: 'extract', at: 'pack.zip', keys: ['Alt+F9'], focus: 'field' },
  {
    what: 'test archives',
    at: 'pack.zip',
    keys: ['Alt+Shift+F9'],
    focus: '#tw-archive-test-close',
  },
  { what: 'select by name', keys: ['NumpadAdd'], focus: '#tw-selection-pattern' },
  { what: 'deselect by name', keys: ['NumpadSubtract'], focus: '#tw-selection-pattern' },
  { what: 'search', keys: ['Alt+F7'], focus: '#tw-search-name' },
  { what: 'lister', keys: ['F3'], focus: '#tw-lister-text' },
  { what: 'quick go to', keys: ['Control+D'], focus: '#tw-goto-text' },
  { what: 'locate', palette: 'Locate item by exact name', focus: 'field' },
  { what: 'who locks it', keys: ['Alt+L'], focus: 'default' },
  { what: 'network drive', keys: ['Control+Shift+N'], focus: '#tw-netdrive-share' },
  { what: 'folder structure', at: 'sub', keys: ['Alt+Shift+F8'], focus: 'default' },
  { what: 'usage map', at: 'sub', keys: ['Alt+Shift+U'], focus: 'default' },
  { what: 'space advisor', at: 'sub', keys: ['Alt+Shift+D'], focus: 'default' },
  { what: 'verify a checksum file', at: 'sums.md5', keys: ['Alt+H'], focus: 'default' },
  { what: 'create a checksum file', keys: ['Alt+G'], focus: '#tw-create-name' },
  { what: 'duplicates', palette: 'Find duplicate files', focus: '#tw-dupes-start' },
  { what: 'folder compare', keys: ['Shift+F2'], focus: '#tw-compare-left' },
  { what: 'new folder', keys: ['F7'], focus: '#tw-name-prompt' },
  { what: 'new file', keys: ['Shift+F4'], focus: '#tw-name-prompt' },
  { what: 'copy beside', keys: ['Shift+F5'], focus: '#tw-name-prompt' },
  {
    what: 'photo clean',
    at: 'photo.jpg',
    palette: 'Remove location and camera info',
    focus: 'field',
  },
  { what: 'system information', keys: ['Alt+Shift+Y'], focus: 'default' },
  { what: 'junk cleaning advisor', keys: ['Alt+Shift+J'], focus: 'default' },
  { what: 'AppData advisor', keys: ['Alt+Shift+A'], focus: 'default' },
  { what: 'transfer queue', palette: 'Transfer queue', focus: 'default' },
  { what: 'screen recording', palette: 'Screen recording', focus: '#tw-capture-target' },
  { what: 'screenshot', palette: 'Screenshot', focus: '#tw-capture-target' },
  // No connection is saved here: the manager opens on the new form.
  { what: 'connection manager', keys: ['Control+F'], focus: '#tw-remotes-name' },
  { what: 'new remote connection', palette: 'New remote connection', focus: '#tw-remotes-name' },
  { what: 'connect to an address', keys: ['Control+N'], focus: '#tw-connect-url-text' },
  { what: 'forget a host key', palette: 'Forget host key', focus: '#tw-hostkey-forget-label' },
  // With a record to take back: a folder made with F7.
  { what: 'undo confirmation', before: makeFolder, keys: ['Control+Z'], focus: 'default' },
  { what: 'operation log with a record', keys: ['Control+Shift+Z'], focus: '#tw-journal-list' },
];

/** Makes the folder "made" in the left pane with F7, as a user does. */
async function makeFolder(page) {
  await page.keyboard.press('F7');
  const name = page.locator('#tw-name-prompt');
  await name.fill('made');
  await name.press('Enter');
  await unitOf(page, 0, 'made').waitFor();
}

/** What the open dialog shows: its text, the texts of its attributes and its options. */
function dialogTexts(box) {
  return box.evaluate((el) => {
    // A language is named in its own script in the language list, for whoever reads it.
    const ownNames = [...el.querySelectorAll('#tw-setting-lang option')].map((o) => o.text);
    const texts = [ownNames.reduce((text, own) => text.split(own).join(''), el.innerText)];
    for (const node of el.querySelectorAll('*')) {
      for (const name of ['title', 'placeholder', 'aria-label'])
        if (node.hasAttribute(name)) texts.push(node.getAttribute(name));
      if (node.tagName === 'OPTION' && !node.closest('#tw-setting-lang')) texts.push(node.text);
    }
    return texts.join('\n');
  });
}

/** Where the focus is: inside the box, and whether it is the element the row expects. */
function focusOf(box, expected) {
  return box.evaluate((el, want) => {
    const now = document.activeElement;
    const inside = el.contains(now);
    const body = el.querySelector(':scope > .tw-dialog-body');
    const footer = el.querySelector(':scope > .tw-dialog-footer');
    const name = now ? `${now.tagName.toLowerCase()}#${now.id}.${now.className}` : 'nothing';
    let ok;
    if (!inside) ok = false;
    else if (now.closest('.tw-dialog-head')) ok = false;
    else if (want === 'field')
      ok =
        now.matches('input, select, textarea') &&
        body.contains(now) &&
        now === body.querySelector('input:not([type="hidden"]), select, textarea');
    else if (want === 'default') ok = now.tagName === 'BUTTON' && !!footer?.contains(now);
    else if (want === 'box') ok = now === el;
    else ok = now.matches(want);
    return { ok, name };
  }, expected);
}

describe('the dialogs of the main window', { timeout: 300_000 }, () => {
  const harness = useHostAndBrowser('dialogs');
  after(() => rmSync(root, { recursive: true, force: true }));

  const open = (options = {}) =>
    openMainWindowOn(harness, {
      left,
      right,
      width: 1600,
      locale: 'en-US',
      watch: watchFaults,
      ...options,
    });

  /** The dialog drawn last (the one on top). */
  const topDialog = (page) => page.locator('[role="dialog"], [role="alertdialog"]').last();

  it('opens every dialog in English with the focus placed and closes it with Escape', async () => {
    const { context, page, problems } = await open();
    const faults = [];
    try {
      for (const row of DIALOGS) {
        const at = row.at ?? 'a.txt';
        await unitOf(page, 0, at).click();
        if (row.before) {
          await row.before(page);
          await unitOf(page, 0, at).click();
        }
        if (row.palette) {
          await page.keyboard.press('F1');
          const search = page.locator('#tw-command-search');
          await search.waitFor();
          await search.fill(row.palette);
          await search.press('Enter');
          await search.waitFor({ state: 'detached' });
        } else {
          for (const key of row.keys) await page.keyboard.press(key);
        }
        const box = topDialog(page);
        try {
          await box.waitFor({ timeout: 3000 });
        } catch {
          faults.push(`${row.what}: no dialog opened`);
          continue;
        }
        // Scans and listings fill the dialog after it opens; their texts count too.
        await page.waitForTimeout(600);
        const text = await dialogTexts(box);
        const cjk = text.split('\n').filter((line) => CJK.test(line));
        if (cjk.length > 0) faults.push(`${row.what}: CJK text ${JSON.stringify(cjk)}`);
        const focus = await focusOf(box, row.focus);
        if (!focus.ok) faults.push(`${row.what}: the focus is on ${focus.name}, not ${row.focus}`);

        await page.keyboard.press('Escape');
        try {
          await page
            .locator('[role="dialog"]')
            .first()
            .waitFor({ state: 'detached', timeout: 2000 });
        } catch {
          faults.push(`${row.what}: Escape left it open`);
          while ((await page.locator('[role="dialog"]').count()) > 0) {
            await page.locator('[role="dialog"] .tw-dialog-close').last().click();
          }
          continue;
        }
        const back = await page.evaluate(() => document.activeElement?.id ?? '');
        if (back !== 'tw-file-list-0') faults.push(`${row.what}: the focus went back to "${back}"`);
      }
      assert.deepEqual(faults, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('starts the folder compare with Enter, and leaves its result on screen', async () => {
    const { context, page, problems } = await open();
    try {
      await page.keyboard.press('Shift+F2');
      const leftField = page.locator('#tw-compare-left');
      await leftField.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-compare-left');
      // Without a left folder the start waits: Enter presses no other button in its place.
      const shown = await leftField.inputValue();
      await leftField.fill('');
      await page.keyboard.press('Enter');
      await page.waitForTimeout(300);
      assert.ok(await leftField.isVisible(), 'Enter on an unfinished form keeps the dialog');
      await leftField.fill(shown);
      await page.keyboard.press('Enter');
      await page.locator('#tw-compare-summary').waitFor();
      assert.ok(await leftField.isVisible(), 'the dialog stays with its result');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('keeps the keyboard in the checksum dialog while it runs, then Enter closes it', async () => {
    // A large sparse file: hashing it takes long enough to look at the running dialog.
    const big = join(left, 'big.bin');
    writeFileSync(big, '');
    truncateSync(big, 512 * 1024 ** 2);
    const { context, page, problems } = await open();
    const focusHere = () =>
      page.evaluate(() => ({
        inside: !!document.activeElement?.closest('[role="dialog"]'),
        head: !!document.activeElement?.closest('.tw-dialog-head'),
      }));
    try {
      await unitOf(page, 0, 'big.bin').click();
      await page.keyboard.press('Alt+G');
      const name = page.locator('#tw-create-name');
      await name.waitFor();
      await name.fill('big.md5');
      await page.keyboard.press('Enter');
      await page.locator('#tw-create-stop, #tw-create-verify').first().waitFor();
      // The form's field went away with the start: the focus stays in the dialog, on the stop.
      assert.deepEqual(await focusHere(), { inside: true, head: false });
      const heading = page.locator('#tw-create-heading');
      await page.locator('#tw-create-verify').waitFor({ timeout: 120_000 });
      assert.deepEqual(await focusHere(), { inside: true, head: false });
      await page.keyboard.press('Enter');
      await heading.waitFor({ state: 'detached' });
      const before = await cursorOf(page, 0);
      await page.keyboard.press('ArrowDown');
      assert.notEqual(await cursorOf(page, 0), before, 'ArrowDown moved the cursor');
      assert.deepEqual(problems, []);
    } finally {
      rmSync(big, { force: true });
      rmSync(join(left, 'big.md5'), { force: true });
      await context.close();
    }
  });

  it('says why Enter does not compress while the password is not confirmed', async () => {
    const { context, page, problems } = await open();
    try {
      await unitOf(page, 0, 'b.txt').click();
      await page.keyboard.press('Alt+F5');
      const path = page.locator('#tw-compress-path');
      await path.waitFor();
      const archive = await path.inputValue();
      assert.equal(archive, join(right, 'b.txt.zip'));
      await page.locator('#tw-compress-password').fill('secret');
      await page.keyboard.press('Enter');
      const why = page.locator('#tw-compress-password-error');
      await why.waitFor({ timeout: 2000 });
      assert.doesNotMatch(await why.innerText(), CJK);
      assert.equal(
        await page.evaluate(() => document.activeElement?.id),
        'tw-compress-password-again',
      );
      // Typed differently: still said; typed alike: Enter compresses.
      await page.locator('#tw-compress-password-again').fill('secreT');
      await page.keyboard.press('Enter');
      await why.waitFor();
      await page.locator('#tw-compress-password-again').fill('secret');
      assert.equal(await why.count(), 0);
      await page.keyboard.press('Enter');
      await path.waitFor({ state: 'detached' });
      // The archive is written beside the other pane's files, encrypted.
      await unitOf(page, 1, basename(archive)).waitFor();
      assert.match(execFileSync('7zz', ['l', '-slt', '-p', archive]).toString(), /Encrypted = \+/);
      assert.deepEqual(problems, []);
    } finally {
      rmSync(join(right, 'b.txt.zip'), { force: true });
      await context.close();
    }
  });

  it('keeps the conflict question inside its box at 1600 px and calls equal shown times equal', async () => {
    const src = join(root, 'conflict-src');
    const dst = join(root, 'conflict-dst');
    mkdirSync(src);
    mkdirSync(dst);
    writeFileSync(join(src, 'same.txt'), 'new text');
    writeFileSync(join(dst, 'same.txt'), 'old');
    // One shown second apart by less than a second: the source's time is the later one.
    utimesSync(join(src, 'same.txt'), 1_700_000_000.9, 1_700_000_000.9);
    utimesSync(join(dst, 'same.txt'), 1_700_000_000.1, 1_700_000_000.1);
    const { context, page, problems } = await open({ left: src, right: dst });
    try {
      await unitOf(page, 0, 'same.txt').click();
      await page.keyboard.press('F5');
      await page.locator('#tw-transfer-dest').press('Enter');
      await page.locator('#tw-transfer-ask').click();
      const prompt = page.locator('#tw-conflict-prompt');
      await prompt.waitFor();
      const frame = await prompt.boundingBox();
      const outside = [];
      for (const button of await prompt.locator('button').all()) {
        const b = await button.boundingBox();
        const inside =
          b.x >= frame.x &&
          b.y >= frame.y &&
          b.x + b.width <= frame.x + frame.width + 0.5 &&
          b.y + b.height <= frame.y + frame.height + 0.5;
        if (!inside) outside.push(`${await button.innerText()} at ${JSON.stringify(b)}`);
      }
      assert.deepEqual(outside, [], `outside ${JSON.stringify(frame)}`);
      const facts = await prompt.locator('.cp-facts').allInnerTexts();
      assert.equal(facts.length, 2);
      for (const line of facts) assert.doesNotMatch(line, /newer|older/i);
      assert.doesNotMatch(await prompt.innerText(), CJK);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'cp-skip');
      await page.keyboard.press('Escape');
      await prompt.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('shows the latest job result without covering the pane footers or the command line', async () => {
    const { l, r } = folderPair(root, 'last-job', { 'b.txt': 'beta' });
    const { context, page, problems } = await open({ left: l, right: r });
    try {
      await unitOf(page, 0, 'b.txt').click();
      await page.keyboard.press('F5');
      await page.locator('#tw-transfer-dest').press('Enter');
      const line = page.locator('#tw-last-job');
      await line.waitFor();
      const box = await line.boundingBox();
      const covered = [];
      for (const other of await page.locator('.pane-foot, .cmdline').all()) {
        const b = await other.boundingBox();
        if (!b) continue;
        const overlap =
          box.x < b.x + b.width &&
          b.x < box.x + box.width &&
          box.y < b.y + b.height &&
          b.y < box.y + box.height;
        if (overlap) covered.push(await other.evaluate((el) => el.className || el.id));
      }
      assert.deepEqual(covered, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
