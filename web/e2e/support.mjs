// Starts the loopback page host and Debian's chromium for the end-to-end tests.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';

// Without the background-networking switches chromium keeps trying to reach outside hosts, which
// this closed network refuses. Playwright gives every launch a fresh, empty profile directory.
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** The page host in the build folder; `name` picks a test build of it (in tests/). */
export function pagehostPath(name = 'tw-pagehost') {
  const buildDir = resolve(process.env.TW_BUILD_DIR || resolve(import.meta.dirname, '../../build'));
  return resolve(buildDir, name === 'tw-pagehost' ? 'bin' : 'tests', name);
}

export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`chromium not found at ${CHROMIUM}: install Debian's chromium (scripts/setup)`);
  }
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

/**
 * A folder holding a stand-in terminal emulator: x-terminal-emulator that runs what follows its
 * "-e" without opening a window, so commands meant for a terminal run in the tests too.
 */
function stubTerminalFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'tw-e2e-terminal-'));
  const stub = join(dir, 'x-terminal-emulator');
  writeFileSync(stub, '#!/bin/sh\n[ "$1" = -e ] && shift && exec "$@"\nexit 0\n');
  chmodSync(stub, 0o755);
  return dir;
}

/**
 * A throw-away credential store for the page hosts of this test process, so saved connections
 * can keep their passwords: a private session bus (dbus-daemon) and a GNOME keyring daemon
 * unlocked with a non-empty password (an empty one makes it prompt), both living in a scratch
 * folder of their own and stopped when the process ends. Resolves with the bus address.
 */
let keyring = null;
export function privateKeyring() {
  keyring ??= (async () => {
    const dir = mkdtempSync(join(tmpdir(), 'tw-e2e-keyring-'));
    for (const sub of ['home', 'data', 'run']) mkdirSync(join(dir, sub), { mode: 0o700 });
    const children = [];
    process.once('exit', () => {
      for (const child of children) child.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    });
    const bus = spawn(
      '/usr/bin/dbus-daemon',
      [
        '--session',
        '--nofork',
        '--nosyslog',
        '--print-address=1',
        `--address=unix:path=${join(dir, 'run/bus')}`,
      ],
      // Its notes (a file limit it may not raise here) are no failure of a test.
      { stdio: ['ignore', 'pipe', 'ignore'] },
    );
    children.push(bus);
    bus.unref();
    const address = await new Promise((done, fail) => {
      createInterface({ input: bus.stdout }).once('line', (line) => done(line.trim()));
      bus.once('exit', () => fail(new Error('dbus-daemon ended before printing its address')));
    });
    bus.stdout.destroy();
    const env = {
      ...process.env,
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: join(dir, 'home'),
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_RUNTIME_DIR: join(dir, 'run'),
    };
    const daemon = spawn(
      '/usr/bin/gnome-keyring-daemon',
      ['--foreground', '--unlock', '--components=secrets'],
      { stdio: ['pipe', 'ignore', 'inherit'], env },
    );
    children.push(daemon);
    daemon.unref();
    daemon.stdin.end('throwaway');
    for (let i = 0; ; ++i) {
      let owned;
      try {
        owned = execFileSync(
          '/usr/bin/dbus-send',
          [
            '--session',
            '--print-reply',
            '--dest=org.freedesktop.DBus',
            '/org/freedesktop/DBus',
            'org.freedesktop.DBus.NameHasOwner',
            'string:org.freedesktop.secrets',
          ],
          { env, encoding: 'utf8' },
        );
      } catch {
        owned = '';
      }
      if (owned.includes('boolean true')) break;
      if (i >= 200) throw new Error('the throw-away keyring did not start');
      await new Promise((done) => setTimeout(done, 50));
    }
    return address;
  })();
  return keyring;
}

/**
 * Starts tw-pagehost (or the test build `name`) on a free port, with `args` after the port
 * (e.g. `--program twedit`), and resolves with {origin, token, stop} once it has printed its
 * address line `http://127.0.0.1:<port>/?token=<token>`.
 */
export async function startPagehost(name = 'tw-pagehost', args = []) {
  const bin = pagehostPath(name);
  if (!existsSync(bin)) {
    throw new Error(
      `tw-pagehost not found at ${bin}: build it first (scripts/build), or point TW_BUILD_DIR at the build folder`,
    );
  }
  const terminals = stubTerminalFolder();
  // Saved connections keep their secrets in the keyring of this test process, never the user's.
  const bus = await privateKeyring();
  const child = spawn(bin, ['--port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: {
      ...process.env,
      DBUS_SESSION_BUS_ADDRESS: bus,
      PATH: `${terminals}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    },
  });
  const exited = new Promise((done) =>
    child.once('exit', (code, signal) => {
      rmSync(terminals, { recursive: true, force: true });
      done({ code, signal });
    }),
  );
  const lines = createInterface({ input: child.stdout });

  const first = await Promise.race([
    new Promise((done) => lines.once('line', done)),
    exited.then(({ code, signal }) => {
      throw new Error(
        `tw-pagehost ended before printing its address (code ${code}, signal ${signal})`,
      );
    }),
    new Promise((_, fail) =>
      setTimeout(
        () => fail(new Error('tw-pagehost printed no address within 10 s')),
        10_000,
      ).unref(),
    ),
  ]).catch((err) => {
    child.kill('SIGTERM');
    throw err;
  });

  const url = new URL(String(first).trim());
  const token = url.searchParams.get('token');
  if (url.hostname !== '127.0.0.1' || !token) {
    child.kill('SIGTERM');
    throw new Error(`unexpected address line from tw-pagehost: ${first}`);
  }
  lines.on('line', (line) => process.stdout.write(`tw-pagehost: ${line}\n`));

  return {
    origin: url.origin,
    token,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/** Collects what must not happen on a page: console errors, page errors, policy violations,
 * failed requests and error answers. */
export async function watchPage(page) {
  const problems = [];
  await page.addInitScript(() => {
    document.addEventListener(
      'securitypolicyviolation',
      (e) => console.error(`policy violation: ${e.violatedDirective} blocked ${e.blockedURI}`),
      true,
    );
  });
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('requestfailed', (req) => {
    const reason = req.failure()?.errorText;
    // Leaving a page aborts its event stream; that is no fault.
    if (reason === 'net::ERR_ABORTED' && new URL(req.url()).pathname === '/events') return;
    problems.push(`request failed: ${req.url()} (${reason})`);
  });
  page.on('response', (res) => {
    if (res.status() >= 400) problems.push(`answer ${res.status()} for ${res.url()}`);
  });
  return problems;
}

/** Makes `<root>/<name>/left` and `.../right` holding the given files ({name: text}). */
export function folderPair(root, name, left, right = {}) {
  const l = join(root, name, 'left');
  const r = join(root, name, 'right');
  mkdirSync(l, { recursive: true });
  mkdirSync(r, { recursive: true });
  for (const [file, text] of Object.entries(left)) writeFileSync(join(l, file), text);
  for (const [file, text] of Object.entries(right)) writeFileSync(join(r, file), text);
  return { l, r };
}

/** The refusal of a command whose feature is not built yet: an answer pages expect. */
export const NOT_BUILT = /is not available in this build yet/;

/**
 * Collects page errors and error answers, leaving out the refusals of commands not built yet
 * (the main window calls some of those on purpose).
 */
export function watchFaults(page) {
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('response', async (res) => {
    if (res.status() < 400) return;
    const text = await res.text().catch(() => '');
    if (!NOT_BUILT.test(text)) problems.push(`answer ${res.status()} for ${res.url()}: ${text}`);
  });
  return problems;
}

/**
 * Opens the main window of the harness's page host in Traditional Chinese at `width`×800 and
 * resolves with {context, page, problems}; `watch` as for `openPage`.
 */
export function openMainWindow(harness, { width = 1280, locale = 'zh-TW', watch } = {}) {
  const { host } = harness;
  return harness.openPage(`${host.origin}/index.html?token=${host.token}`, {
    context: { locale, viewport: { width, height: 800 } },
    ...(watch ? { watch } : {}),
  });
}

/**
 * Gives the page hosts this test process starts a data folder of its own: they keep their
 * settings under XDG_CONFIG_HOME, which must never be the user's. Returns the folder.
 */
export function privateDataHome(name) {
  const dir = mkdtempSync(join(tmpdir(), `tw-e2e-${name}-`));
  process.env.XDG_CONFIG_HOME = dir;
  // A home folder of its own too, with a Downloads folder: a first start opens these two.
  const home = join(dir, 'home');
  mkdirSync(join(home, 'Downloads'), { recursive: true });
  process.env.HOME = home;
  return dir;
}

/**
 * For the tests of the enclosing describe: a private data folder (made now), a page host and
 * chromium started before the tests, all stopped and removed after them. The returned harness's
 * `host` and `browser` are set while the tests run; a test may replace `host` by a new one.
 */
export function useHostAndBrowser(name, { pagehost = 'tw-pagehost', args = [] } = {}) {
  const harness = {
    dataHome: privateDataHome(name),
    host: null,
    browser: null,
    /**
     * Opens `url` in a new browser context (made with `context` options) and resolves with
     * {context, page, problems, res}; `watch(page)` collects the problems before the page loads.
     */
    async openPage(url, { context: options = {}, watch = watchPage } = {}) {
      const context = await harness.browser.newContext(options);
      const page = await context.newPage();
      const problems = await watch(page);
      const res = await page.goto(url);
      return { context, page, problems, res };
    },
  };
  before(async () => {
    harness.host = await startPagehost(pagehost, args);
    harness.browser = await launchBrowser();
  });
  after(async () => {
    await harness.browser?.close();
    await harness.host?.stop();
    rmSync(harness.dataHome, { recursive: true, force: true });
  });
  return harness;
}

/**
 * Starts editing the path of a pane, as the "edit path" action does. A click on the bar's empty
 * end would hit a crumb whenever a long location fills the bar.
 */
export async function editPathOf(page, side) {
  await page.evaluate(
    (which) =>
      window.dispatchEvent(new CustomEvent('tw:focus', { detail: { side: which, what: 'path' } })),
    side,
  );
  await page.locator(`#tw-pane-path-${side}`).waitFor();
}

/** Sends a pane to `path` by typing it into the path bar. */
export async function typePathOf(page, side, path) {
  await editPathOf(page, side);
  const input = page.locator(`#tw-pane-path-${side}`);
  await input.fill(path);
  await input.press('Enter');
}

/**
 * Opens the main window as `openMainWindow` does (with its options) once its panes are listed,
 * sends the right pane to `right` when given and then the left pane to `left`, and resolves
 * with {context, page, problems}.
 */
export async function openMainWindowOn(harness, { left, right, ...options }) {
  const opened = await openMainWindow(harness, options);
  const { page } = opened;
  await page.locator('#tw-pane-1 [data-name]').first().waitFor();
  if (right !== undefined) {
    await typePathOf(page, 1, right);
    await listedAt(page, 1, right);
  }
  await typePathOf(page, 0, left);
  await listedAt(page, 0, left);
  return opened;
}

/**
 * Waits until a side's pane shows the listing of `path`: its last crumbs name the path's last
 * folders and no listing is under way. A window opens on the folders its host remembers, often
 * those of the test before, which hold the same names: a unit drawn there is not yet one of
 * `path`, and keys pressed on it would act on the old listing.
 */
export async function listedAt(page, side, path) {
  // The crumbs of a local folder are its folders' names; other places (a server, an archive)
  // have crumbs of their own making, and only the end of the listing is waited for.
  const local = path.startsWith('/') && !path.includes('>');
  const tail = local ? path.split('/').filter(Boolean).slice(-2) : [];
  await eventually(
    () =>
      page.evaluate(
        ([which, count]) => {
          const list = document.querySelector(`#tw-file-list-${which}`);
          const crumbs = [...document.querySelectorAll(`#tw-pane-${which} .crumbs .crumb`)];
          if (!list || list.getAttribute('aria-busy') === 'true') return null;
          return count ? crumbs.slice(-count).map((c) => c.textContent) : [];
        },
        [side, tail.length],
      ),
    tail,
    `pane ${side} listed at ${path}`,
  );
}

/**
 * Runs `steps(page)` in a main window opened as `openMainWindowOn` does (with its options), then
 * checks that the page met no faults, and closes the window whatever happened.
 */
export async function inMainWindow(harness, options, steps) {
  const { context, page, problems } = await openMainWindowOn(harness, options);
  try {
    await steps(page);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
}

/** The drawn unit named `name` in a side's pane. */
export function unitOf(page, side, name) {
  return page.locator(`#tw-pane-${side} [data-name="${name}"]`);
}

/** A loopback port nothing listens on now (for a throw-away server). */
/**
 * Calls a command of a page host (`host`: {origin, token}) as a page would; the answer must be
 * 200, and its JSON body is returned.
 */
export async function callHost(host, command, args = {}) {
  const res = await fetch(`${host.origin}/ipc/${command}`, {
    method: 'POST',
    headers: { 'X-Tw-Token': host.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${command}: ${text}`);
  return JSON.parse(text);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * A self-signed certificate for a throw-away TLS server, made by openssl in `dir` for the common
 * name `cn`: resolves its files and the SHA-256 of its DER form (the pin the page shows).
 */
export function selfSignedCert(dir, cn, { cert = 'cert.pem', key = 'key.pem' } = {}) {
  const certFile = join(dir, cert);
  const keyFile = join(dir, key);
  execFileSync(
    '/usr/bin/openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-keyout',
      keyFile,
      '-out',
      certFile,
      '-days',
      '30',
      '-subj',
      `/CN=${cn}/O=Tarnwright Test`,
    ],
    { stdio: 'ignore' },
  );
  const der = execFileSync('/usr/bin/openssl', ['x509', '-in', certFile, '-outform', 'DER']);
  return {
    cert: certFile,
    key: keyFile,
    fingerprint: createHash('sha256').update(der).digest('hex'),
  };
}

/** Waits until something listens on the loopback `port`: a second bind to it fails. */
export async function listeningOn(port, what) {
  await eventually(
    () =>
      new Promise((resolve) => {
        const probe = createServer();
        probe.once('error', () => resolve(true));
        probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(false)));
      }),
    true,
    what,
  );
}

/**
 * Starts a test server (`command` with `args`) that serves from the scratch folder `root` and
 * waits until it listens on `port`; `stop` ends it and removes the folder, as does a failed start.
 */
export async function startListening(command, args, port, root, what) {
  const server = spawn(command, args, { stdio: 'ignore' });
  const stop = () => {
    server.kill();
    rmSync(root, { recursive: true, force: true });
  };
  try {
    await listeningOn(port, what);
  } catch (err) {
    stop();
    throw err;
  }
  return stop;
}

/** F5 on `name` in side `from`, Enter in the transfer dialog; waits for it on the other side. */
export async function copyAcross(page, from, name) {
  await unitOf(page, from, name).click();
  await page.keyboard.press('F5');
  await page.locator('#tw-transfer-start').waitFor();
  await page.keyboard.press('Enter');
  await unitOf(page, 1 - from, name).waitFor();
}

/** Shift+F6 on `name`: the name is edited in the list, Enter renames; waits for `to`. */
export async function renameInList(page, side, name, to) {
  await unitOf(page, side, name).click();
  await page.keyboard.press('Shift+F6');
  const inline = page.locator('#tw-inline-rename');
  await inline.waitFor();
  await inline.fill(to);
  await page.keyboard.press('Enter');
  await inline.waitFor({ state: 'detached' });
  await unitOf(page, side, to).waitFor();
}

/**
 * F8 on `name` where there is no recycle bin: Tab reaches the permanent delete button, Enter
 * deletes; waits until the unit is gone.
 */
export async function deletePermanently(page, side, name) {
  await unitOf(page, side, name).click();
  await page.keyboard.press('F8');
  await page.locator('#tw-delete-permanent').waitFor();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await unitOf(page, side, name).waitFor({ state: 'detached' });
}

/** The name under the cursor of a side's list. */
export function cursorOf(page, side) {
  return page.locator(`#tw-file-list-${side} .cur`).getAttribute('data-name');
}

/** The names of the drawn units of a side's list, in list order. */
export function namesInOrder(page, side) {
  return page.$$eval(`#tw-file-list-${side} [data-index]`, (els) =>
    els
      .map((el) => [Number(el.getAttribute('data-index')), el.getAttribute('data-name')])
      .sort((a, b) => a[0] - b[0])
      .map(([, name]) => name),
  );
}

/** The selected names of a side's list, sorted. */
export async function selectedOf(page, side) {
  const names = await page.$$eval(`#tw-file-list-${side} .sel`, (els) =>
    els.map((el) => el.getAttribute('data-name')),
  );
  return names.sort();
}

/**
 * Waits until `read()` gives `want` (the page applies answers of the back end when they come),
 * for five seconds at most; then fails with what it last gave.
 */
export async function eventually(read, want, what) {
  let got;
  for (let i = 0; i < 100; i++) {
    got = await read();
    if (JSON.stringify(got) === JSON.stringify(want)) return;
    await new Promise((done) => setTimeout(done, 50));
  }
  assert.deepEqual(got, want, what);
}

/**
 * A stand-in for the built-in editor in a scratch folder that the page host starts instead of
 * the real one (TW_FAKE_EDITOR_DIR): it writes the path of the copy it was given to "copy" and
 * runs the script set by `does` on it ("$1") before it ends.
 */
export function standInEditor() {
  const dir = mkdtempSync(join(tmpdir(), 'tw-e2e-remote-edit-editor-'));
  process.env.TW_FAKE_EDITOR_DIR = dir;
  writeFileSync(
    join(dir, 'twedit'),
    '#!/bin/sh\nd=$(dirname "$0")\nprintf "%s" "$1" > "$d/copy"\nexec /bin/sh "$d/step" "$1"\n',
  );
  chmodSync(join(dir, 'twedit'), 0o755);
  return { dir, does: (step) => writeFileSync(join(dir, 'step'), step) };
}
