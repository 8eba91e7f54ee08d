// 7z archives through real keys against the loopback page host: Enter opens a 7z archive and
// the first volume of a split one in the pane, Enter goes into a folder inside and Backspace
// comes back out; F5 on a member copies it out of a solid PPMd archive as an extraction.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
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

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-sevenzip-'));
const src = join(root, 'src');
mkdirSync(join(src, 'docs'), { recursive: true });
writeFileSync(join(src, 'top.txt'), 'hello');
writeFileSync(join(src, 'docs', 'in.txt'), '12345');
writeFileSync(join(src, 'docs', 'noise.bin'), randomBytes(100_000));
const tree = join(root, 'panel');
const out = join(root, 'out');
mkdirSync(tree);
mkdirSync(out);
const sevenzip = (...args) => execFileSync('7zz', ['a', '-bd', '-bso0', ...args], { cwd: src });
sevenzip('-m0=LZMA2', join(tree, 'a.7z'), '.');
sevenzip('-m0=PPMd', '-ms=on', join(tree, 'p.7z'), '.');
sevenzip('-v40k', '-mx=0', join(tree, 's.7z'), '.');

describe('7z archives', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('sevenzip');
  after(() => rmSync(root, { recursive: true, force: true }));

  const names = (page) => namesInOrder(page, 0);

  it('goes into a 7z archive and a split one and back out by keys', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: tree,
      watch: watchFaults,
    });
    try {
      await page.locator('#tw-pane-0 [data-name="a.7z"]').waitFor();
      for (const archive of ['a.7z', 's.7z.001']) {
        await page.locator(`#tw-pane-0 [data-name="${archive}"]`).click();
        await page.keyboard.press('Enter');
        await eventually(() => names(page), ['..', 'docs', 'top.txt'], `${archive} root`);
        await page.locator('#tw-pane-0 [data-name="docs"]').click();
        await page.keyboard.press('Enter');
        await eventually(() => names(page), ['..', 'in.txt', 'noise.bin'], `${archive} docs`);
        await page.keyboard.press('Backspace');
        await eventually(() => cursorOf(page, 0), 'docs', `${archive} cursor inside`);
        await page.keyboard.press('Backspace');
        await eventually(() => cursorOf(page, 0), archive, `${archive} cursor outside`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('F5 extracts a member of a solid PPMd archive', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: `${join(tree, 'p.7z')}>/docs`,
      right: out,
      watch: watchFaults,
    });
    try {
      await page.locator('#tw-pane-0 [data-name="noise.bin"]').click();
      await page.keyboard.press('F5');
      await page.locator('#tw-transfer-start').waitFor();
      assert.equal(await page.locator('#tw-transfer-dest').inputValue(), out);
      await page.keyboard.press('Enter');
      await page.locator('#tw-pane-1 [data-name="noise.bin"]').waitFor();
      await eventually(() => readdirSync(out), ['noise.bin'], 'the one member');
      assert.deepEqual(
        readFileSync(join(out, 'noise.bin')),
        readFileSync(join(src, 'docs', 'noise.bin')),
      );
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
