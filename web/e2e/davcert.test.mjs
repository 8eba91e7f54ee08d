// A WebDAV server over https whose certificate nobody vouches for, opened in a panel in chromium:
// a throw-away Apache with its DAV module on loopback (Basic sign-in) and a self-signed
// certificate made at test time. After the password the program asks about the certificate (its
// SHA-256 fingerprint, subject, issuer and dates); Enter trusts it once and the folder is listed.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  eventually,
  freePort,
  listeningOn,
  openMainWindow,
  selfSignedCert,
  typePathOf,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

const MODULES = '/usr/lib/apache2/modules';

describe('a WebDAV server over https with a self-signed certificate', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('davcert');
  const root = mkdtempSync(join(tmpdir(), 'tw-e2e-davcert-'));
  const served = join(root, 'data');
  const prompt = (kind) => (page) => page.locator(`#tw-prompt[data-kind="${kind}"]`);
  let server;
  let port;
  let fingerprint;

  before(async () => {
    mkdirSync(served, { recursive: true });
    mkdirSync(join(root, 'lock'));
    // The server may run its workers as another account: they read the users and write here.
    chmodSync(root, 0o755);
    chmodSync(served, 0o777);
    chmodSync(join(root, 'lock'), 0o777);
    writeFileSync(join(served, 'remote.txt'), 'from the server');
    spawnSync('/usr/bin/htpasswd', ['-bc', join(root, 'users'), 'amy', 'open sesame']);
    const made = selfSignedCert(root, 'dav.test');
    const { cert, key } = made;
    fingerprint = made.fingerprint;
    port = await freePort();
    const modules = [
      'mpm_event',
      'authn_core',
      'authz_core',
      'authz_user',
      'auth_basic',
      'authn_file',
      'dav',
      'dav_fs',
      'alias',
      'ssl',
      'socache_shmcb',
    ];
    writeFileSync(
      join(root, 'httpd.conf'),
      [
        `ServerRoot ${root}`,
        'ServerName 127.0.0.1',
        `Listen 127.0.0.1:${port}`,
        ...modules.map((m) => `LoadModule ${m}_module ${MODULES}/mod_${m}.so`),
        `PidFile ${root}/httpd.pid`,
        `ErrorLog ${root}/error.log`,
        `DefaultRuntimeDir ${root}`,
        `Mutex file:${root} default`,
        `DavLockDB ${root}/lock/davlock`,
        `Alias /basic ${served}`,
        `<Directory ${served}>`,
        '  Dav On',
        '</Directory>',
        '<Location /basic>',
        '  AuthType Basic',
        '  AuthName tw',
        `  AuthUserFile ${root}/users`,
        '  Require valid-user',
        '</Location>',
        `<VirtualHost 127.0.0.1:${port}>`,
        '  SSLEngine on',
        `  SSLCertificateFile ${cert}`,
        `  SSLCertificateKeyFile ${key}`,
        '</VirtualHost>',
        '',
      ].join('\n'),
    );
    server = spawn('/usr/sbin/apache2', ['-DFOREGROUND', '-f', join(root, 'httpd.conf')], {
      stdio: 'ignore',
      env: { ...process.env, APACHE_RUN_DIR: root },
    });
    await listeningOn(port, 'apache listening');
  });
  after(() => {
    server?.kill();
    rmSync(root, { recursive: true, force: true });
  });

  it('asks about the certificate after the password; Enter trusts it once', async () => {
    const { context, page, problems } = await openMainWindow(harness, { watch: watchFaults });
    try {
      await page.locator('#tw-pane-0 [data-name]').first().waitFor();
      await typePathOf(page, 0, `davs://amy@127.0.0.1:${port}/basic/`);
      await prompt('password')(page).waitFor();
      await page.keyboard.type('open sesame');
      await page.locator('#tw-prompt-ok:enabled').waitFor();
      await page.keyboard.press('Enter');

      const cert = prompt('cert')(page);
      await cert.waitFor();
      assert.equal(await page.locator('#tw-prompt-fingerprint').textContent(), fingerprint);
      assert.equal(
        await page.locator('#tw-prompt-subject').textContent(),
        'CN=dav.test, O=Tarnwright Test',
      );
      assert.match(
        await page.locator('#tw-prompt-validity').textContent(),
        /^\d{4}-\d\d-\d\d 至 \d{4}-\d\d-\d\d$/,
      );
      // The default answer holds the focus once it can be pressed; Enter trusts once.
      await page.locator('#tw-prompt-once:enabled').waitFor();
      await eventually(
        () => page.evaluate(() => document.activeElement?.id),
        'tw-prompt-once',
        'focus on trusting once',
      );
      await page.keyboard.press('Enter');
      await cert.waitFor({ state: 'detached' });
      await unitOf(page, 0, 'remote.txt').waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
