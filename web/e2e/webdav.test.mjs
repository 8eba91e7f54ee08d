// A WebDAV server in a panel, driven by real keys in chromium: a throw-away nginx with its DAV
// modules on loopback (Basic sign-in) is opened by typing its dav:// address into the path bar;
// the password dialog signs in with Enter, F7 makes a folder on the server, F5 uploads a local
// file and downloads one from the server, Shift+F6 renames on the server and F8 deletes there.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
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
import { after, before, describe, it } from 'node:test';
import {
  copyAcross,
  deletePermanently,
  eventually,
  folderPair,
  freePort,
  listeningOn,
  openMainWindowOn,
  renameInList,
  typePathOf,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

const DAV_EXT = '/usr/lib/nginx/modules/ngx_http_dav_ext_module.so';

describe('a WebDAV server in a panel', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('webdav');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-dav-'));
  const served = join(root, 'data');
  let server;
  let port;

  before(async () => {
    mkdirSync(served, { recursive: true });
    for (const t of ['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']) mkdirSync(join(root, t));
    spawnSync('/usr/bin/htpasswd', ['-bc', join(root, 'users'), 'amy', 'open sesame']);
    // The server's workers may run as another account: they read the users and write the files.
    chmodSync(root, 0o755);
    chmodSync(join(root, 'users'), 0o644);
    chmodSync(served, 0o777);
    port = await freePort();
    writeFileSync(
      join(root, 'nginx.conf'),
      [
        existsSync(DAV_EXT) ? `load_module ${DAV_EXT};` : '',
        `pid ${root}/nginx.pid;`,
        `error_log ${root}/error.log;`,
        'events { worker_connections 64; }',
        'http {',
        '  access_log off;',
        ...['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map(
          (t) => `  ${t === 'body' ? 'client_body' : t}_temp_path ${root}/${t};`,
        ),
        '  server {',
        `    listen 127.0.0.1:${port};`,
        `    root ${served};`,
        '    client_max_body_size 0;',
        '    location / {',
        '      dav_methods PUT DELETE MKCOL COPY MOVE;',
        '      dav_ext_methods PROPFIND OPTIONS;',
        '      auth_basic tw;',
        `      auth_basic_user_file ${root}/users;`,
        '    }',
        '  }',
        '}',
        '',
      ].join('\n'),
    );
    server = spawn(
      '/usr/sbin/nginx',
      ['-p', root, '-c', join(root, 'nginx.conf'), '-g', 'daemon off;'],
      { stdio: 'ignore' },
    );
    await listeningOn(port, 'nginx listening');
  });
  after(() => {
    server?.kill();
    rmSync(root, { recursive: true, force: true });
  });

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
      await typePathOf(page, 1, `dav://amy@127.0.0.1:${port}/`);
      const asked = page.locator('#tw-prompt-text');
      await asked.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-prompt-text');
      await page.keyboard.type('open sesame');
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
