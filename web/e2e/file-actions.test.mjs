// The file actions through real keys in the main window, in chromium against the loopback page
// host on real folders: F7 makes folders, Shift+F6 renames in the list, Enter hands a file to the
// desktop's program (a stub recorded as the default for its type), Space measures a folder,
// Ctrl+C / Ctrl+V copy between the panes and carry file lists to and from the desktop's
// clipboard, and the list's own menu copies.

import assert from 'node:assert/strict';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  cursorOf,
  folderPair,
  openMainWindowOn,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

/**
 * Makes a stub program the desktop's default for plain text and makefiles in the test's own data
 * and configuration folders: it writes the paths it was started with to `record`.
 */
function stubOpener(dataHome, record) {
  const bin = join(dataHome, 'bin');
  const apps = join(dataHome, 'data', 'applications');
  mkdirSync(bin, { recursive: true });
  mkdirSync(apps, { recursive: true });
  const program = join(bin, 'tw-stub-open');
  writeFileSync(
    program,
    `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done > '${record}.part'\nmv '${record}.part' '${record}'\n`,
  );
  chmodSync(program, 0o755);
  const types = ['text/plain', 'text/x-makefile'];
  writeFileSync(
    join(apps, 'tw-stub-open.desktop'),
    `[Desktop Entry]\nType=Application\nName=Stub\nExec=tw-stub-open %f\nMimeType=${types.join(';')};\n`,
  );
  writeFileSync(
    join(dataHome, 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=tw-stub-open.desktop`).join('\n')}\n`,
  );
  process.env.PATH = `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}`;
  process.env.XDG_DATA_HOME = join(dataHome, 'data');
  process.env.XDG_CONFIG_DIRS = join(dataHome, 'none');
  delete process.env.XDG_CURRENT_DESKTOP;
}

describe('file actions', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('file-actions');
  const record = join(harness.dataHome, 'opened.txt');
  stubOpener(harness.dataHome, record);
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-file-actions-'));
  after(() => rmSync(root, { recursive: true, force: true }));

  const unit = unitOf;

  /** Waits until `check` holds, polling. */
  async function until(check, what) {
    for (let i = 0; i < 200; i++) {
      if (await check()) return;
      await new Promise((done) => setTimeout(done, 50));
    }
    assert.fail(`timed out waiting for ${what}`);
  }

  /** Opens the main window on a fresh pair of folders, the cursor on `first` in the left pane. */
  async function open(name, left, right, first) {
    const { l, r } = folderPair(root, name, left, right);
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: r,
      watch: watchFaults,
    });
    await unit(page, 0, first).click();
    return { l, r, context, page, problems };
  }

  /** Moves to the right pane with Tab, pastes with Ctrl+V and starts the copy offered into `r`. */
  async function pasteInRightPane(page, r) {
    await page.keyboard.press('Tab');
    await page.locator('#tw-pane-1.active').waitFor();
    await page.keyboard.press('Control+v');
    const start = page.locator('#tw-transfer-start');
    await start.waitFor();
    assert.equal(await page.locator('#tw-transfer-dest').inputValue(), r);
    await start.click();
  }

  it('F7 makes folders, chains included, and the cursor lands on the first', async () => {
    const { l, context, page, problems } = await open('mkdir', { 'a.txt': 'a' }, {}, 'a.txt');
    try {
      await page.keyboard.press('F7');
      const field = page.locator('#tw-name-prompt');
      await field.waitFor();
      await page.keyboard.type('made | deep/inner');
      await page.keyboard.press('Enter');
      await field.waitFor({ state: 'detached' });
      await unit(page, 0, 'made').waitFor();
      await until(async () => (await cursorOf(page, 0)) === 'made', 'the cursor on the new folder');
      assert.ok(statSync(join(l, 'made')).isDirectory());
      assert.ok(statSync(join(l, 'deep', 'inner')).isDirectory());

      // A folder that is there already is refused in the prompt, which stays open.
      await page.keyboard.press('F7');
      await field.waitFor();
      await page.keyboard.type('made');
      await page.keyboard.press('Enter');
      await page.locator('.dialog-error', { hasText: '已有同名項目' }).waitFor();
      await page.keyboard.press('Escape');
      await field.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('Shift+F4 makes an empty file and Shift+F5 copies an item beside itself', async () => {
    const { l, context, page, problems } = await open(
      'newfile',
      { 'src.txt': 'source' },
      {},
      'src.txt',
    );
    try {
      const field = page.locator('#tw-name-prompt');
      await page.keyboard.press('Shift+F4');
      await field.waitFor();
      await page.keyboard.type('empty.md');
      await page.keyboard.press('Enter');
      await field.waitFor({ state: 'detached' });
      await until(
        async () => (await cursorOf(page, 0)) === 'empty.md',
        'the cursor on the new file',
      );
      assert.equal(readFileSync(join(l, 'empty.md'), 'utf8'), '');

      await unit(page, 0, 'src.txt').click();
      await page.keyboard.press('Shift+F5');
      await field.waitFor();
      // The part before the extension is selected: typing replaces it.
      await page.keyboard.type('twin');
      assert.equal(await field.inputValue(), 'twin.txt');
      await page.keyboard.press('Enter');
      await unit(page, 0, 'twin.txt').waitFor();
      assert.equal(readFileSync(join(l, 'twin.txt'), 'utf8'), 'source');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('Shift+F6 renames in the list: Esc cancels, Shift+F6 picks the part, Enter commits', async () => {
    const { l, context, page, problems } = await open(
      'rename',
      { 'notes.old.txt': 'n', 'taken.txt': 't' },
      {},
      'notes.old.txt',
    );
    try {
      const input = page.locator('#tw-inline-rename');
      const selection = () =>
        input.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd));

      await page.keyboard.press('Shift+F6');
      await input.waitFor();
      assert.equal(await selection(), 'notes.old.txt');
      await page.keyboard.type('gone.txt');
      await page.keyboard.press('Escape');
      await input.waitFor({ state: 'detached' });
      assert.ok(existsSync(join(l, 'notes.old.txt')));
      assert.ok(!existsSync(join(l, 'gone.txt')));

      await page.keyboard.press('Shift+F6');
      await input.waitFor();
      await page.keyboard.press('Shift+F6');
      assert.equal(await selection(), 'notes.old');
      await page.keyboard.press('Shift+F6');
      assert.equal(await selection(), 'txt');
      await page.keyboard.press('Shift+F6');
      assert.equal(await selection(), 'notes.old.txt');

      // A taken name shows the back end's refusal beside the input, which stays.
      await page.keyboard.type('taken.txt');
      await page.keyboard.press('Enter');
      await page.locator('.inl-err').waitFor();
      assert.equal(await input.inputValue(), 'taken.txt');

      await input.fill('');
      await page.keyboard.type('notes.md');
      await page.keyboard.press('Enter');
      await input.waitFor({ state: 'detached' });
      await unit(page, 0, 'notes.md').waitFor();
      assert.equal(readFileSync(join(l, 'notes.md'), 'utf8'), 'n');
      await until(
        async () => (await cursorOf(page, 0)) === 'notes.md',
        'the cursor on the new name',
      );
      // The one refusal asked for above.
      assert.deepEqual(
        problems.filter((p) => !/rename_one: 已有同名項目$/.test(p)),
        [],
      );
    } finally {
      await context.close();
    }
  });

  it('Enter on a file hands it to the desktop’s program', async () => {
    const { l, context, page, problems } = await open(
      'open',
      { Makefile: 'all:\n' },
      {},
      'Makefile',
    );
    try {
      rmSync(record, { force: true });
      await page.keyboard.press('Enter');
      await until(() => existsSync(record), 'the opener’s record');
      assert.equal(readFileSync(record, 'utf8'), `${join(l, 'Makefile')}\n`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('Space on a folder selects it and shows its size in the row and the footer', async () => {
    const { l, context, page, problems } = await open('size', { 'z.txt': 'z' }, {}, 'z.txt');
    try {
      mkdirSync(join(l, 'box', 'sub'), { recursive: true });
      writeFileSync(join(l, 'box', 'one.bin'), Buffer.alloc(3000));
      writeFileSync(join(l, 'box', 'sub', 'two.bin'), Buffer.alloc(2120));
      await page.keyboard.press('F2');
      await unit(page, 0, 'box').click();
      await page.keyboard.press('Space');
      const size = unit(page, 0, 'box').locator('.col-size');
      await until(async () => (await size.textContent()) === '5.00 KB', 'the folder’s size');
      assert.equal(await cursorOf(page, 0), 'z.txt');
      assert.equal(
        await page.locator('#tw-pane-0 .foot-status').textContent(),
        '已選 1 / 2 項 · 5.00 KB',
      );
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('Ctrl+C in one pane and Ctrl+V in the other copy', async () => {
    const { r, context, page, problems } = await open('clip', { 'c.txt': 'clip' }, {}, 'c.txt');
    try {
      await page.keyboard.press('Control+c');
      await pasteInRightPane(page, r);
      await unit(page, 1, 'c.txt').waitFor();
      assert.equal(readFileSync(join(r, 'c.txt'), 'utf8'), 'clip');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('Ctrl+C puts the selected files on the desktop clipboard; Ctrl+V pastes another program’s cut', async () => {
    const { host } = harness;
    const services = () =>
      fetch(`${host.origin}/test/services`, { headers: { 'X-Tw-Token': host.token } }).then((res) =>
        res.json(),
      );
    const { l, r, context, page, problems } = await open(
      'desk-clip',
      { 'p.txt': 'p', 'q.txt': 'q', 'z.txt': 'z' },
      {},
      'p.txt',
    );
    const elsewhere = mkdtempSync(join(root, 'other-program-'));
    const theirs = join(elsewhere, 'theirs.txt');
    writeFileSync(theirs, 'moved');
    try {
      await page.keyboard.press('Insert');
      await page.keyboard.press('Insert');
      await page.keyboard.press('Control+c');
      const copied = { paths: [join(l, 'p.txt'), join(l, 'q.txt')], cut: false };
      await until(async () => {
        const files = (await services()).clipboard?.files;
        return files?.cut === copied.cut && String(files.paths) === String(copied.paths);
      }, 'the selected files on the clipboard');

      // Another program cuts a file: the page's own copy is older, so the cut is pasted.
      const put = await fetch(`${host.origin}/test/clipboard`, {
        method: 'POST',
        headers: { 'X-Tw-Token': host.token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ files: { paths: [theirs], cut: true } }),
      });
      assert.equal(put.status, 200);
      await pasteInRightPane(page, r);
      await unit(page, 1, 'theirs.txt').waitFor();
      assert.equal(readFileSync(join(r, 'theirs.txt'), 'utf8'), 'moved');
      assert.equal(existsSync(theirs), false);
      // The moved cut is settled: the clipboard no longer offers it.
      await until(
        async () => (await services()).clipboard?.files === undefined,
        'the cut cleared from the clipboard',
      );
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('the list’s own menu copies to the other side', async () => {
    const { r, context, page, problems } = await open('menu', { 'm.txt': 'menu' }, {}, 'm.txt');
    try {
      await unit(page, 0, 'm.txt').click({ button: 'right' });
      const menu = page.locator('.tw-list-menu');
      await menu.locator('[data-action="file.copy"]').click();
      await page.locator('#tw-transfer-start').click();
      await unit(page, 1, 'm.txt').waitFor();
      assert.equal(readFileSync(join(r, 'm.txt'), 'utf8'), 'menu');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
