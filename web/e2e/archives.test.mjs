// Archives browse like folders in chromium against the loopback page host: Enter opens a zip, a
// tar and a tar.gz in the pane, Enter goes into a folder inside, Backspace goes up again and
// out of the archive with the cursor back on it; a file whose bytes are no archive is refused.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  cursorOf,
  eventually,
  namesInOrder,
  openMainWindowOn,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-archives-'));
const src = join(root, 'src');
mkdirSync(join(src, 'docs'), { recursive: true });
writeFileSync(join(src, 'top.txt'), 'hello');
writeFileSync(join(src, 'docs', 'in.txt'), '12345');
const tree = join(root, 'panel');
mkdirSync(tree);
execFileSync('zip', ['-qr', join(tree, 'a.zip'), '.'], { cwd: src });
execFileSync('tar', ['cf', join(tree, 'b.tar'), 'top.txt', 'docs'], { cwd: src });
execFileSync('tar', ['czf', join(tree, 'c.tgz'), 'top.txt', 'docs'], { cwd: src });
// Names stored as code page 437 bytes without the UTF-8 flag: the user picks their encoding.
execFileSync('python3', [
  '-c',
  [
    'import sys, zipfile',
    'z = zipfile.ZipFile(sys.argv[1], "w")',
    'z.writestr("XXXXXXXX.txt", b"x")',
    'z.close()',
    'd = open(sys.argv[1], "rb").read().replace(b"XXXXXXXX", "\u00c4nderung".encode("cp437"))',
    'open(sys.argv[1], "wb").write(d)',
  ].join('\n'),
  join(tree, 'dos.zip'),
]);
// A text file under an archive's name: the open gate refuses it.
writeFileSync(join(tree, 'fake.zip'), 'not an archive at all\n');
// A zip by content whose name does not say so.
execFileSync('zip', ['-qr', join(tree, 'd.jar'), '.'], { cwd: src });

describe('archives', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('archives');
  after(() => rmSync(root, { recursive: true, force: true }));

  const names = (page) => namesInOrder(page, 0);

  it('goes into zip, tar and tar.gz archives and back out by keys', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: tree,
      watch: watchFaults,
    });
    try {
      await page.locator('#tw-pane-0 [data-name="a.zip"]').waitFor();
      for (const archive of ['a.zip', 'b.tar', 'c.tgz']) {
        await page.locator(`#tw-pane-0 [data-name="${archive}"]`).click();
        await page.keyboard.press('Enter');
        await eventually(() => names(page), ['..', 'docs', 'top.txt'], `${archive} root`);
        await page.locator('#tw-pane-0 [data-name="docs"]').click();
        await page.keyboard.press('Enter');
        await eventually(() => names(page), ['..', 'in.txt'], `${archive} docs`);
        await page.keyboard.press('Backspace');
        await eventually(() => names(page), ['..', 'docs', 'top.txt'], `${archive} up`);
        await eventually(() => cursorOf(page, 0), 'docs', `${archive} cursor inside`);
        await page.keyboard.press('Backspace');
        await eventually(() => cursorOf(page, 0), archive, `${archive} cursor outside`);
        assert.ok((await names(page)).includes('c.tgz'));
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('refuses to enter a file whose bytes are not the archive its name says', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: tree,
      locale: 'en-US',
      watch: watchFaults,
    });
    try {
      await page.locator('#tw-pane-0 [data-name="fake.zip"]').click();
      await page.keyboard.press('Enter');
      const toast = page.locator('.toast').last();
      await toast.waitFor();
      assert.equal(await toast.innerText(), 'The file did not pass the format check.');
      assert.equal(await cursorOf(page, 0), 'fake.zip');
      assert.ok((await names(page)).includes('a.zip'));
      // The refusal itself is the one error answer.
      assert.deepEqual(
        problems.filter((p) => !/\/ipc\/checked_open: OPEN_FORMAT_REFUSED$/.test(p)),
        [],
      );
    } finally {
      await context.close();
    }
  });

  it('lists names again in the encoding the user picks', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: `${join(tree, 'dos.zip')}>`,
      watch: watchFaults,
    });
    try {
      const choice = page.locator('#tw-pane-0 select.encoding-choice');
      await choice.waitFor();
      assert.equal(await choice.inputValue(), 'auto');
      // The last choice is code page 437.
      await choice.focus();
      await page.keyboard.press('End');
      await eventually(() => names(page), ['..', 'Änderung.txt'], 'names in cp437');
      assert.equal(await choice.inputValue(), 'cp437');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('hands F4 a read-only copy of a member and says so', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: `${join(tree, 'a.zip')}>/docs`,
      watch: watchFaults,
    });
    try {
      // The editor the settings name: one that ends at once.
      mkdirSync(join(harness.dataHome, 'tarnwright'), { recursive: true });
      writeFileSync(join(harness.dataHome, 'tarnwright', 'settings.json'), '{"editor":"true"}');
      await page.locator('#tw-pane-0 [data-name="in.txt"]').click();
      await page.keyboard.press('F4');
      const toast = page.locator('.toast').last();
      await toast.waitFor();
      assert.match(await toast.innerText(), /壓縮檔內的檔案以唯讀副本開啟/);
      assert.deepEqual(problems, []);
    } finally {
      rmSync(join(harness.dataHome, 'tarnwright', 'settings.json'), { force: true });
      await context.close();
    }
  });

  it('opens any file as an archive with Ctrl+PgDn', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: tree,
      watch: watchFaults,
    });
    try {
      await page.locator('#tw-pane-0 [data-name="d.jar"]').click();
      await page.keyboard.press('Control+PageDown');
      await eventually(() => names(page), ['..', 'docs', 'top.txt'], 'd.jar root');
      await page.keyboard.press('Backspace');
      await eventually(() => cursorOf(page, 0), 'd.jar', 'cursor outside');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
