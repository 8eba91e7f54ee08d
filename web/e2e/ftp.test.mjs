// An FTP server in a panel, driven by real keys in chromium: a throw-away vsftpd on loopback
// (anonymous, uploads below pub) is opened by its ftp:// address; F5 uploads a local file into
// it and downloads one from it, Shift+F6 renames on the server and F8 deletes there.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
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
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

describe('an FTP server in a panel', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('ftp');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-ftp-'));
  const served = join(root, 'served');
  let server;
  let port;

  before(async () => {
    mkdirSync(join(served, 'pub'), { recursive: true });
    mkdirSync(join(root, 'empty'));
    chmodSync(served, 0o755);
    chmodSync(join(served, 'pub'), 0o777);
    port = await freePort();
    const pasv = await freePort();
    writeFileSync(
      join(root, 'vsftpd.conf'),
      [
        'listen=YES',
        'listen_address=127.0.0.1',
        `listen_port=${port}`,
        'background=NO',
        'seccomp_sandbox=NO',
        'anonymous_enable=YES',
        `anon_root=${served}`,
        'no_anon_password=YES',
        'local_enable=NO',
        'write_enable=YES',
        'anon_upload_enable=YES',
        'anon_mkdir_write_enable=YES',
        'anon_other_write_enable=YES',
        'anon_umask=022',
        `pasv_min_port=${pasv}`,
        `pasv_max_port=${pasv}`,
        `secure_chroot_dir=${join(root, 'empty')}`,
        'xferlog_enable=NO',
        '',
      ].join('\n'),
    );
    server = spawn('/usr/sbin/vsftpd', [join(root, 'vsftpd.conf')], { stdio: 'ignore' });
    await listeningOn(port, 'vsftpd listening');
  });
  after(() => {
    server?.kill();
    rmSync(root, { recursive: true, force: true });
  });

  it('uploads, downloads, renames and deletes on the server', async () => {
    const { l } = folderPair(root, 'local', { 'new.txt': 'fresh' });
    writeFileSync(join(served, 'pub', 'remote.txt'), 'from the server');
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
});
