// An sftp:// place typed into the path bar reaches a real OpenSSH server on loopback: the
// unknown host key and the password are asked in the page's dialogs, answered with real keys,
// the server logs the sign-in, and the panel then works on the server's folder as on a local
// one: files copied down and up, deleted, a folder chain made, a file renamed; the footer shows
// the server's free space and the server computes a file's SHA-256. The server is throw-away
// (sshd.mjs); it needs root, and without it the journey is skipped.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { isRoot, password, useSshdJourney } from './sshd.mjs';
import {
  copyAcross,
  deletePermanently,
  eventually,
  folderPair,
  freePort,
  openMainWindow,
  openMainWindowOn,
  typePathOf,
  unitOf,
  watchFaults,
} from './support.mjs';

describe('an sftp:// place on a real server', { timeout: 120_000, skip: !isRoot }, () => {
  const { harness, sshd } = useSshdJourney('ssh-connect');
  const prompt = (page, kind) => page.locator(`#tw-prompt[data-kind="${kind}"]`);

  it('asks the host key and the password, then copies, deletes, makes and renames there', async () => {
    const { l, r } = folderPair(mkdtempSync(join(tmpdir(), 'tw-e2e-sftp-')), 'local', {
      'up.txt': 'from here',
    });
    const served = mkdtempSync(join(tmpdir(), 'tw-e2e-served-'));
    writeFileSync(join(served, 'remote.txt'), 'from the server');
    writeFileSync(join(served, 'gone.txt'), 'to delete');
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: r,
      watch: watchFaults,
    });
    try {
      await typePathOf(page, 1, `sftp://${sshd.user}@127.0.0.1:${sshd.port}${served}`);
      const hostkey = prompt(page, 'hostkey');
      await hostkey.waitFor();
      assert.equal(await page.locator('#tw-prompt-fingerprint').textContent(), sshd.fingerprint);
      // Enter trusts the key this once.
      await page.locator('#tw-prompt-once:enabled').waitFor();
      await page.keyboard.press('Enter');

      const asked = prompt(page, 'password');
      await asked.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-prompt-text');
      await page.keyboard.type(password);
      await page.locator('#tw-prompt-ok:enabled').waitFor();
      await page.keyboard.press('Enter');
      await asked.waitFor({ state: 'detached' });

      // The server's folder is listed.
      await unitOf(page, 1, 'remote.txt').waitFor();
      await unitOf(page, 1, 'gone.txt').waitFor();
      await eventually(
        () => /Accepted (password|keyboard-interactive\/pam) for /.test(sshd.log()),
        true,
        'the sign-in in the server log',
      );

      // F5 down.
      await copyAcross(page, 1, 'remote.txt');
      assert.equal(readFileSync(join(l, 'remote.txt'), 'utf8'), 'from the server');

      // F5 up: the file lands whole under its name, and no partial file stays behind.
      await copyAcross(page, 0, 'up.txt');
      await eventually(() => existsSync(join(served, 'up.txt')), true, 'uploaded');
      assert.equal(readFileSync(join(served, 'up.txt'), 'utf8'), 'from here');
      assert.deepEqual(
        readdirSync(served).filter((n) => n.endsWith('.twpart')),
        [],
      );

      // F8: a server has no recycle bin; the permanent delete is confirmed.
      await deletePermanently(page, 1, 'gone.txt');
      await eventually(() => existsSync(join(served, 'gone.txt')), false, 'deleted');

      // F7: a chain of folders, made level by level on the server.
      await page.keyboard.press('F7');
      const name = page.locator('#tw-name-prompt');
      await name.waitFor();
      await page.keyboard.type('made/inner');
      await page.keyboard.press('Enter');
      await unitOf(page, 1, 'made').waitFor();
      assert.ok(statSync(join(served, 'made', 'inner')).isDirectory());

      // Shift+F6: renamed in place.
      await unitOf(page, 1, 'up.txt').click();
      await page.keyboard.press('Shift+F6');
      const inline = page.locator('#tw-inline-rename');
      await inline.waitFor();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('renamed.txt');
      await page.keyboard.press('Enter');
      await inline.waitFor({ state: 'detached' });
      await unitOf(page, 1, 'renamed.txt').waitFor();
      assert.equal(readFileSync(join(served, 'renamed.txt'), 'utf8'), 'from here');
      assert.ok(!existsSync(join(served, 'up.txt')));

      // The free space the server reports for the folder: from the palette, and from the
      // footer's link.
      await page.keyboard.press('F1');
      await page.locator('#tw-command-search').waitFor();
      await page.locator('#tw-command-search').fill('SFTP 磁碟空間');
      await page.locator('#tw-command-search').press('Enter');
      const facts = page.locator('#tw-sftp-space-facts');
      await facts.waitFor();
      assert.match(await facts.textContent(), /總容量.*已使用.*可用.*唯讀/);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-sftp-space-close');
      await page.keyboard.press('Escape');
      await facts.waitFor({ state: 'detached' });
      await page.locator('#tw-sftp-space-right').click();
      await facts.waitFor();
      await page.keyboard.press('Enter');
      await facts.waitFor({ state: 'detached' });

      // The SHA-256 computed by the server, from the palette, equals the local tool's.
      await unitOf(page, 1, 'renamed.txt').click();
      await page.keyboard.press('F1');
      const search = page.locator('#tw-command-search');
      await search.waitFor();
      await search.fill('SFTP SHA-256 校驗');
      await search.press('Enter');
      const digest = page.locator('#tw-sftp-sha256-list .tw-sftp-sha256-digest');
      await digest.waitFor();
      const expected = execFileSync('/usr/bin/sha256sum', [join(served, 'renamed.txt')], {
        encoding: 'utf8',
      }).split(' ')[0];
      assert.equal(await digest.textContent(), expected);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-sftp-sha256-close');
      await page.keyboard.press('Escape');
      await digest.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      rmSync(served, { recursive: true, force: true });
    }
  });

  it('a port nobody listens on gives the general connection text', async () => {
    const { context, page } = await openMainWindow(harness, { watch: watchFaults });
    try {
      await page.locator('#tw-pane-0 [data-name]').first().waitFor();
      const closed = await freePort();
      await typePathOf(page, 0, `sftp://${sshd.user}@127.0.0.1:${closed}/tmp`);
      await page
        .getByText('無法連線到遠端主機(位址、連接埠或網路不通;細節不顯示)')
        .first()
        .waitFor();
      assert.equal(await prompt(page, 'hostkey').count(), 0);
    } finally {
      await context.close();
    }
  });
});
