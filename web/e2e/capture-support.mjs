// What the screen capture tests share: the helper programs they start (ended after the tests),
// a wait for a condition, the command palette, and a private sound server with a silent default
// output whose monitor the recordings take their sound from.

import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

const children = [];

/** Starts a helper program that `endHelpers` ends. */
export function startHelper(program, args, env = {}, stdio = 'ignore') {
  const child = spawn(program, args, { stdio, env: { ...process.env, ...env } });
  children.push(child);
  return child;
}

/** Ends the helper programs and waits until they are gone (killed after 5 s), so that none
 * still writes into a folder the test removes next. */
export async function endHelpers() {
  const running = children.splice(0).filter((c) => c.exitCode === null && c.signalCode === null);
  await Promise.all(
    running.map(
      (child) =>
        new Promise((done) => {
          const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
          child.once('exit', () => {
            clearTimeout(kill);
            done();
          });
          child.kill('SIGTERM');
        }),
    ),
  );
}

export async function until(test, what, limit = 10_000) {
  const end = Date.now() + limit;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}

/** Opens a dialog through the command palette, as a user does. */
export async function openFromPalette(page, entry) {
  await page.keyboard.press('F1');
  const search = page.locator('#tw-command-search');
  await search.waitFor();
  await search.fill(entry);
  await search.press('Enter');
  await search.waitFor({ state: 'detached' });
}

/** A sound server of the test's own in `scratch`, made the default of this process and the
 * programs it starts. It gets no session bus (it would join the tests' own); `env` adds to its
 * environment. */
export async function startSoundServer(scratch, env = {}) {
  const socket = join(scratch, 'sound');
  startHelper(
    '/usr/bin/pulseaudio',
    [
      '-n',
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--disable-shm=true',
      '-L',
      'module-null-sink sink_name=twnull',
      '-L',
      `module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    ],
    { HOME: scratch, XDG_RUNTIME_DIR: scratch, DBUS_SESSION_BUS_ADDRESS: '', ...env },
  );
  process.env.PULSE_SERVER = `unix:${socket}`;
  await until(() => existsSync(socket), 'the sound server');
}
