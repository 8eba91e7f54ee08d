// TAR archives on a real OpenSSH server on loopback, packed and unpacked by the server itself
// through the main window's keys: Alt+F5 in the server's folder packs a folder into a new .tar
// there, Alt+F9 on a .tgz made by tar has the server read it and then unpack it beside itself;
// each result is what tar itself makes of it. A second unpack into the folder that now exists
// says so in the dialog, and Escape closes it. The server is throw-away (sshd.mjs); it needs
// root, and without it the journey is skipped.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { describe, it } from 'node:test';
import { isRoot, signInUntil, useSshdJourney } from './sshd.mjs';
import { openMainWindowOn, typePathOf, unitOf, watchFaults } from './support.mjs';

/** What a folder holds: each relative path with "/" for a folder or the file's text. */
function treeOf(root) {
  const out = {};
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        out[relative(root, path)] = '/';
        walk(path);
      } else {
        out[relative(root, path)] = readFileSync(path, 'utf8');
      }
    }
  };
  walk(root);
  return out;
}

describe(
  'TAR archives packed and unpacked by an SFTP server',
  { timeout: 120_000, skip: !isRoot },
  () => {
    const { harness, sshd } = useSshdJourney('sftp-tar');

    it('packs a folder and unpacks a .tgz on the server from Alt+F5 and Alt+F9', async () => {
      const scratch = mkdtempSync(join(tmpdir(), 'tw-e2e-tar-'));
      const local = join(scratch, 'local');
      const served = join(scratch, 'served');
      const made = join(scratch, 'made-by-tar');
      const byTar = join(scratch, 'unpacked-by-tar');
      for (const dir of [local, join(served, 'site', 'css'), join(made, 'made', 'inner'), byTar])
        mkdirSync(dir, { recursive: true });
      writeFileSync(join(served, 'site', 'index.html'), '<p>hello</p>');
      writeFileSync(join(served, 'site', 'css', 'a b.css'), 'p { margin: 0 }');
      writeFileSync(join(made, 'made', 'inner', 'x.txt'), 'x'.repeat(5000));
      writeFileSync(join(made, 'made', 'top.txt'), 'top');
      execFileSync('/usr/bin/tar', ['-czf', join(served, 'made.tgz'), '-C', made, 'made']);
      const url = `sftp://${sshd.user}@127.0.0.1:${sshd.port}${served}`;

      const { context, page, problems } = await openMainWindowOn(harness, {
        left: local,
        right: local,
        watch: watchFaults,
      });
      try {
        await typePathOf(page, 1, url);
        await signInUntil(page, unitOf(page, 1, 'site'));

        // Alt+F5 on the folder: the archive's path beside it has the focus; Enter packs.
        await unitOf(page, 1, 'site').click();
        await page.keyboard.press('Alt+F5');
        const path = page.locator('#tw-sftp-tar-path');
        await path.waitFor();
        assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-sftp-tar-path');
        assert.equal(await path.inputValue(), `${url}/site.tar`);
        await page.keyboard.press('Enter');
        await path.waitFor({ state: 'detached' });
        await unitOf(page, 1, 'site.tar').waitFor();
        const packed = join(scratch, 'packed-by-server');
        mkdirSync(packed);
        execFileSync('/usr/bin/tar', ['-xf', join(served, 'site.tar'), '-C', packed]);
        assert.deepEqual(treeOf(packed), { site: '/', ...prefixed(treeOf(join(served, 'site'))) });

        // Alt+F9 on the .tgz: the server reads it first, then Enter unpacks it into "made".
        await unitOf(page, 1, 'made.tgz').click();
        await page.keyboard.press('Alt+F9');
        const summary = page.locator('#tw-sftp-tar-summary');
        await summary.waitFor();
        assert.match(await summary.textContent(), /^4 個項目/);
        assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-sftp-tar-dest');
        assert.equal(await page.locator('#tw-sftp-tar-dest').inputValue(), `${url}/made`);
        await page.locator('#tw-sftp-tar-unpack:enabled').waitFor();
        await page.keyboard.press('Enter');
        await summary.waitFor({ state: 'detached' });
        await unitOf(page, 1, 'made').waitFor();
        execFileSync('/usr/bin/tar', ['-xzf', join(served, 'made.tgz'), '-C', byTar]);
        assert.deepEqual(treeOf(join(served, 'made')), treeOf(byTar));
        assert.deepEqual(
          readdirSync(served).filter((n) => n.startsWith('.tw-archive-')),
          [],
          'neither proof nor staging folder stays behind',
        );

        // Again into the folder that now exists: the dialog says so and Escape closes it.
        await unitOf(page, 1, 'made.tgz').click();
        await page.keyboard.press('Alt+F9');
        await page.locator('#tw-sftp-tar-unpack:enabled').waitFor();
        await page.keyboard.press('Enter');
        await page
          .locator('#tw-sftp-tar-failure', { hasText: '目的地已有同名項目，請選擇新名稱' })
          .waitFor();
        await page.keyboard.press('Escape');
        await summary.waitFor({ state: 'detached' });
        assert.deepEqual(treeOf(join(served, 'made')), treeOf(byTar));
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        rmSync(scratch, { recursive: true, force: true });
      }
    });
  },
);

/** A tree's paths put under "site". */
function prefixed(tree) {
  return Object.fromEntries(Object.entries(tree).map(([k, v]) => [join('site', k), v]));
}
