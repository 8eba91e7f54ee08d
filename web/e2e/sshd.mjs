// A throw-away OpenSSH server on loopback for the journeys on a server: its own host key,
// configuration and log in a scratch folder, a free port, and (since nobody knows an account's
// password here) a mount namespace of its own in which a scratch shadow file and PAM service
// stand in for the machine's, so the page signs in with `password`. It needs root.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { freePort, useHostAndBrowser } from './support.mjs';

export const isRoot = process.getuid?.() === 0;
export const password = 'tw-journey-pass-51c2';

/** Starts the throw-away server; resolves with {port, dir, log(), stop()}. */
export async function startSshd() {
  const dir = mkdtempSync(join(tmpdir(), 'tw-e2e-sshd-'));
  const user = userInfo().username;
  execFileSync('/usr/bin/ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', join(dir, 'host')]);
  const hash = execFileSync('/usr/bin/openssl', ['passwd', '-6', '-salt', 'twjourney', password], {
    encoding: 'utf8',
  }).trim();
  const shadow = readFileSync('/etc/shadow', 'utf8')
    .split('\n')
    .map((line) => {
      if (!line.startsWith(`${user}:`)) return line;
      const fields = line.split(':');
      fields[1] = hash;
      return fields.join(':');
    })
    .join('\n');
  writeFileSync(join(dir, 'shadow'), shadow, { mode: 0o600 });
  writeFileSync(
    join(dir, 'pam'),
    'auth required pam_unix.so\naccount required pam_permit.so\nsession required pam_permit.so\n',
  );
  const log = () => {
    try {
      return readFileSync(join(dir, 'sshd.log'), 'utf8');
    } catch {
      return '';
    }
  };
  // The port is free when picked but may be taken before sshd binds it (another test's server):
  // sshd then says so in its log and ends, and starts again on a new port.
  const startOn = (port) => {
    writeFileSync(
      join(dir, 'sshd_config'),
      [
        `Port ${port}`,
        'ListenAddress 127.0.0.1',
        `HostKey ${join(dir, 'host')}`,
        `PidFile ${join(dir, 'sshd.pid')}`,
        `AuthorizedKeysFile ${join(dir, 'authorized_keys')}`,
        'StrictModes no',
        'PermitRootLogin yes',
        'UsePAM yes',
        'PasswordAuthentication yes',
        'KbdInteractiveAuthentication yes',
        'PubkeyAuthentication no',
        'Subsystem sftp internal-sftp',
        '',
      ].join('\n'),
    );
    return spawn(
      '/usr/bin/unshare',
      [
        '-m',
        '--',
        '/bin/sh',
        '-c',
        'mount --bind "$1" /etc/shadow && mount --bind "$2" /etc/pam.d/sshd && ' +
          'mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && ' +
          'exec /usr/sbin/sshd -D -f "$3" -E "$4"',
        'sh',
        join(dir, 'shadow'),
        join(dir, 'pam'),
        join(dir, 'sshd_config'),
        join(dir, 'sshd.log'),
      ],
      { stdio: 'ignore' },
    );
  };
  let port = 0;
  let child = null;
  for (let attempt = 0; attempt < 5; attempt++) {
    port = await freePort();
    writeFileSync(join(dir, 'sshd.log'), '');
    child = startOn(port);
    let gone = false;
    child.once('exit', () => {
      gone = true;
    });
    for (let i = 0; i < 600 && !gone && !log().includes('Server listening'); i++)
      await new Promise((done) => setTimeout(done, 25));
    if (log().includes('Server listening')) break;
    child.kill('SIGKILL');
  }
  const fingerprint = execFileSync('/usr/bin/ssh-keygen', ['-l', '-f', join(dir, 'host.pub')], {
    encoding: 'utf8',
  }).split(' ')[1];
  return {
    port,
    user,
    fingerprint,
    log,
    stop() {
      child.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * The set-up of a journey on the throw-away server: the page host and browser (the host's own
 * agent and keys left out, so it signs in by password) and the server, started before the
 * journey's tests and stopped after them. `sshd` is filled in once the server runs;
 * `hostOptions` go to `useHostAndBrowser` (another build of the page host).
 */
export function useSshdJourney(name, hostOptions = {}) {
  delete process.env.SSH_AUTH_SOCK;
  const harness = useHostAndBrowser(name, hostOptions);
  const sshd = {};
  before(async () => {
    Object.assign(sshd, await startSshd());
  });
  after(() => sshd.stop?.());
  return { harness, sshd };
}

/**
 * Answers the host-key question (trusted once) and the password question as they come, until
 * `done` (a locator) shows: the page host keeps a connection between tests, so either may not
 * come at all.
 */
export async function signInUntil(page, done) {
  const question = page.locator('#tw-prompt');
  for (;;) {
    await done.or(question).first().waitFor();
    if ((await done.count()) > 0) return;
    const what = await question.getAttribute('data-kind');
    if (what === 'hostkey') {
      await page.locator('#tw-prompt-once:enabled').waitFor();
      await page.keyboard.press('Enter');
    } else {
      assert.equal(what, 'password');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-prompt-text');
      await page.keyboard.type(password);
      await page.locator('#tw-prompt-ok:enabled').waitFor();
      await page.keyboard.press('Enter');
    }
    await question.waitFor({ state: 'detached' });
  }
}
