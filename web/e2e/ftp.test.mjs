// An FTP server in a panel, driven by real keys in chromium: a throw-away vsftpd on loopback
// (anonymous, uploads below pub) is opened by its ftp:// address; F5 uploads a local file into
// it and downloads one from it, Shift+F6 renames on the server and F8 deletes there.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  copyAcross,
  deletePermanently,
  eventually,
  folderPair,
  openMainWindowOn,
  renameInList,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';
import { startVsftpd } from './vsftpd.mjs';

describe('an FTP server in a panel', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('ftp');
  let server;

  before(async () => {
    server = await startVsftpd(
      'ftp',
      { 'remote.txt': 'from the server' },
      {
        tls: false,
        writable: true,
      },
    );
  });
  after(() => server?.stop());

  it('uploads, downloads, renames and deletes on the server', async () => {
    const { served, port } = server;
    const { l } = folderPair(server.root, 'local', { 'new.txt': 'fresh' });
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: `ftp://127.0.0.1:${port}/pub`,
      watch: watchFaults,
    });
    try {
      // F5: the local file goes to the server shown on the other side.
      await copyAcross(page, 0, 'new.txt');
      assert.equal(readFileSync(join(served, 'pub', 'new.txt'), 'utf8'), 'fresh');

      // Shift+F6 on the server: the name is edited in the list, Enter renames the file.
      await renameInList(page, 1, 'new.txt', 'renamed.txt');
      assert.ok(existsSync(join(served, 'pub', 'renamed.txt')));

      // F5 the other way: a file of the server comes down to the local pane.
      await copyAcross(page, 1, 'remote.txt');
      assert.equal(readFileSync(join(l, 'remote.txt'), 'utf8'), 'from the server');

      // F8: the remote form of the delete dialog; Tab reaches the delete button, Enter deletes.
      await deletePermanently(page, 1, 'renamed.txt');
      await eventually(() => existsSync(join(served, 'pub', 'renamed.txt')), false, 'deleted');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('saves a connection whose user is left empty and opens it as anonymous', async () => {
    const { l, r } = folderPair(server.root, 'anon', { 'here.txt': 'local' });
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: l,
      right: r,
      watch: watchFaults,
    });
    const focusedId = () => page.evaluate(() => document.activeElement?.id ?? '');
    try {
      await unitOf(page, 0, 'here.txt').click();
      await page.keyboard.press('Control+f');
      await page.locator('#tw-remotes').waitFor();
      assert.equal(await focusedId(), 'tw-remotes-name');
      await page.keyboard.type('Anonymous mirror');
      await page.locator('#tw-remotes-proto').selectOption('ftp');
      await page.locator('#tw-remotes-host').fill('127.0.0.1');
      await page.locator('#tw-remotes-port').fill(String(server.port));
      await page.locator('#tw-remotes-startDir').fill('/pub');
      // The user stays empty: the form saves it as it is.
      await page.keyboard.press('Control+s');
      await page.locator('#tw-remotes-status.ok').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('#tw-remotes').waitFor({ state: 'detached' });

      // Chosen in the list, which has the focus: Enter signs in as anonymous, nothing is asked.
      await page.keyboard.press('Control+f');
      await page.locator('#tw-remotes').waitFor();
      assert.equal(await focusedId(), 'tw-remotes-list');
      await page.keyboard.press('Enter');
      await unitOf(page, 0, 'remote.txt').waitFor();
      assert.equal(await page.locator('#tw-remote-auth').count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
