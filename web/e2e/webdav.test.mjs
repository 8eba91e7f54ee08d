// A WebDAV server in a panel, driven by real keys in chromium: a throw-away nginx with its DAV
// modules on loopback (Basic sign-in) is opened by typing its dav:// address into the path bar;
// the password dialog signs in with Enter, F7 makes a folder on the server, F5 uploads a local
// file and downloads one from the server, Shift+F6 renames on the server and F8 deletes there.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  copyAcross,
  deletePermanently,
  eventually,
  folderPair,
  openMainWindowOn,
  renameInList,
  typePathOf,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';
import { davPassword, davUser, startNginxDav } from './nginx-dav.mjs';

describe('a WebDAV server in a panel', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('webdav');
  let server;
  let root;
  let served;
  let port;

  before(async () => {
    server = await startNginxDav('dav');
    ({ root, served, port } = server);
  });
  after(() => server?.stop());

  it('signs in, uploads, downloads, renames and deletes on the server', async () => {
    const { l, r } = folderPair(root, 'local', { 'new.txt': 'fresh' });
    writeFileSync(join(served, 'remote.txt'), 'from the server');
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: r,
      watch: watchFaults,
    });
    try {
      // The address typed into the right pane's path bar asks for the password; the field has
      // the focus and Enter signs in.
      await typePathOf(page, 1, `dav://${davUser}@127.0.0.1:${port}/`);
      const asked = page.locator('#tw-prompt-text');
      await asked.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-prompt-text');
      await page.keyboard.type(davPassword);
      await page.locator('#tw-prompt-ok:enabled').waitFor();
      await page.keyboard.press('Enter');
      await unitOf(page, 1, 'remote.txt').waitFor();

      // F7 on the server: the name prompt makes the folder there.
      await unitOf(page, 1, 'remote.txt').click();
      await page.keyboard.press('F7');
      const named = page.locator('#tw-name-prompt');
      await named.waitFor();
      await page.keyboard.type('made');
      await page.keyboard.press('Enter');
      await named.waitFor({ state: 'detached' });
      await unitOf(page, 1, 'made').waitFor();
      assert.ok(statSync(join(served, 'made')).isDirectory());

      // F5: the local file goes to the server shown on the other side.
      await copyAcross(page, 0, 'new.txt');
      assert.equal(readFileSync(join(served, 'new.txt'), 'utf8'), 'fresh');

      // Shift+F6 on the server: the name is edited in the list, Enter renames the file.
      await renameInList(page, 1, 'new.txt', 'renamed.txt');
      assert.ok(existsSync(join(served, 'renamed.txt')));

      // F5 the other way: a file of the server comes down to the local pane.
      await copyAcross(page, 1, 'remote.txt');
      assert.equal(readFileSync(join(l, 'remote.txt'), 'utf8'), 'from the server');

      // F8: the remote form of the delete dialog; Tab reaches the delete button, Enter deletes.
      await deletePermanently(page, 1, 'renamed.txt');
      await eventually(() => existsSync(join(served, 'renamed.txt')), false, 'deleted');
      // Nothing but the user's files was left on the server (no upload's temporary name).
      assert.deepEqual(
        spawnSync('ls', ['-A', served], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean),
        ['made', 'remote.txt'],
      );
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
