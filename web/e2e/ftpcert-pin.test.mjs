// Pinning an FTPS server's self-signed certificate for good, in chromium against a throw-away
// vsftpd on loopback: the connection manager reads the certificate of the form's server and, on
// the user's word, fills it in as the connection's pin, which then opens the server without a
// question; and "trust and remember" in the certificate question keeps the pin in the saved
// connection, so a page host started again opens it without asking.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  callHost,
  eventually,
  openMainWindow,
  startPagehost,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';
import { startVsftpd } from './vsftpd.mjs';

const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

/** Calls a command of the harness's page host as the page would. */
const call = (harness, name, args) => callHost(harness.host, name, args);

async function forgetSaved(harness) {
  for (const saved of await call(harness, 'remotes_list'))
    await call(harness, 'remotes_delete', { id: saved.id });
}

describe('pinning an FTPS certificate for good', { timeout: 150_000 }, () => {
  const harness = useHostAndBrowser('ftpcert-pin');
  let server;

  before(async () => {
    server = await startVsftpd('ftpcert-pin', { 'remote.txt': 'from the server' });
  });
  after(() => server?.stop());

  /** The main window with its left side active and the connection manager open by Ctrl+F. */
  async function openManager() {
    const opened = await openMainWindow(harness, { watch: watchFaults });
    const { page } = opened;
    await page.locator('#tw-pane-0 [data-name]').first().click();
    await page.keyboard.press('Control+f');
    await page.locator('#tw-remotes').waitFor();
    return opened;
  }

  it("checks the form's certificate in the manager, pins it by keys and connects without a question", async () => {
    await forgetSaved(harness);
    const { context, page, problems } = await openManager();
    try {
      const check = page.locator('#tw-remotes-cert');
      await page.keyboard.type('Pinned box');
      await page.locator('#tw-remotes-proto').selectOption('ftps');
      await page.locator('#tw-remotes-host').fill('127.0.0.1');
      await page.locator('#tw-remotes-port').fill(String(server.port));
      await page.locator('#tw-remotes-user').fill('anonymous');
      // Anonymous FTP needs no stored password: the program signs in as a guest.
      await page.locator('#tw-remotes-startDir').fill('/pub');
      // The check stands beside the pin field.
      await page.locator('#tw-remotes-certPin').focus();
      await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), 'tw-remotes-cert-check');

      // Enter reads the certificate; Escape closes the check and pins nothing.
      await page.keyboard.press('Enter');
      await page.locator('#tw-remotes-cert-fingerprint').waitFor();
      assert.equal(
        await page.locator('#tw-remotes-cert-fingerprint').textContent(),
        server.fingerprint,
      );
      assert.equal(
        await page.locator('#tw-remotes-cert-subject').textContent(),
        'CN=files.test, O=Tarnwright Test',
      );
      assert.match(
        await page.locator('#tw-remotes-cert-validity').textContent(),
        /^\d{4}-\d\d-\d\d 至 \d{4}-\d\d-\d\d$/,
      );
      assert.equal(await page.locator('#tw-remotes-cert-dates').textContent(), '目前有效');
      assert.equal(
        await page.locator('#tw-remotes-cert-host').textContent(),
        '憑證不是發給 127.0.0.1 的',
      );
      await eventually(() => focusedId(page), 'tw-remotes-cert-pin', 'focus on pinning');
      // Tab goes round the check's buttons and back.
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusedId(page), 'tw-remotes-cert-cancel');
      await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), 'tw-remotes-cert-pin');
      await page.keyboard.press('Escape');
      await check.waitFor({ state: 'detached' });
      assert.equal(await page.locator('#tw-remotes').count(), 1, 'the manager stays open');
      assert.equal(await page.locator('#tw-remotes-certPin').inputValue(), '');
      assert.equal(await focusedId(page), 'tw-remotes-cert-check');

      // Again, and Enter pins it: the field holds the fingerprint, Ctrl+S saves it.
      await page.keyboard.press('Enter');
      await page.locator('#tw-remotes-cert-pin:enabled').waitFor();
      await eventually(() => focusedId(page), 'tw-remotes-cert-pin', 'focus on pinning');
      await page.keyboard.press('Enter');
      await check.waitFor({ state: 'detached' });
      assert.equal(await page.locator('#tw-remotes-certPin').inputValue(), server.fingerprint);
      await page.keyboard.press('Control+s');
      await page.locator('#tw-remotes-status.ok').waitFor();
      const [saved] = await call(harness, 'remotes_list');
      assert.equal(saved.certPin, server.fingerprint);

      // The saved pin opens the server with no question.
      await page.locator('#tw-remotes-list').focus();
      await page.keyboard.press('Enter');
      await unitOf(page, 0, 'remote.txt').waitFor();
      assert.equal(await page.locator('#tw-prompt').count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('shows in English why a certificate could not be read', async () => {
    await forgetSaved(harness);
    const { context, page } = await openMainWindow(harness, { locale: 'en-US' });
    try {
      await page.locator('#tw-pane-0 [data-name]').first().click();
      await page.keyboard.press('Control+f');
      await page.locator('#tw-remotes').waitFor();
      await page.keyboard.type('Nobody there');
      await page.locator('#tw-remotes-proto').selectOption('ftps');
      await page.locator('#tw-remotes-host').fill('127.0.0.1');
      // The server's passive port range holds a listener only while a transfer runs: a port
      // nothing listens on.
      await page.locator('#tw-remotes-port').fill('1');
      await page.locator('#tw-remotes-cert-check').focus();
      await page.keyboard.press('Enter');
      await page.locator('#tw-remotes-cert-error').waitFor();
      assert.match(await page.locator('#tw-remotes-cert-error').textContent(), /^Cannot connect/);
      assert.equal(await page.locator('#tw-remotes-cert-pin').count(), 0);
      assert.equal(await focusedId(page), 'tw-remotes-cert-cancel');
      await page.keyboard.press('Enter');
      await page.locator('#tw-remotes-cert').waitFor({ state: 'detached' });
      assert.equal(await page.locator('#tw-remotes-certPin').inputValue(), '');
    } finally {
      await context.close();
    }
  });

  it('keeps "trust and remember" in the saved connection for the next run', async () => {
    await forgetSaved(harness);
    await call(harness, 'remotes_save', {
      conn: {
        id: '',
        name: 'Remembered box',
        proto: 'ftps',
        host: '127.0.0.1',
        port: server.port,
        user: 'ftp',
        auth: 'password',
        keyPath: null,
        startDir: '/pub',
        color: '',
        env: null,
        allowPlain: false,
        encoding: '',
        certPin: null,
      },
      secret: 'guest',
    });
    const prompt = (page) => page.locator('#tw-prompt[data-kind="cert"]');

    // The first run asks; Tab to "trust and remember", Enter.
    const first = await openManager();
    try {
      const { page } = first;
      assert.equal(await focusedId(page), 'tw-remotes-list');
      await page.keyboard.press('Enter');
      await prompt(page).waitFor();
      assert.equal(await page.locator('#tw-prompt-fingerprint').textContent(), server.fingerprint);
      await page.locator('#tw-prompt-once:enabled').waitFor();
      await eventually(() => focusedId(page), 'tw-prompt-once', 'focus on trusting once');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), 'tw-prompt-save');
      await page.keyboard.press('Enter');
      await prompt(page).waitFor({ state: 'detached' });
      await unitOf(page, 0, 'remote.txt').waitFor();
      assert.deepEqual(first.problems, []);
    } finally {
      await first.context.close();
    }
    const [saved] = await call(harness, 'remotes_list');
    assert.equal(saved.certPin, server.fingerprint);

    // A page host started again remembers nothing of the run, yet opens it without asking:
    // a question would hold the listing until answered.
    await harness.host.stop();
    harness.host = await startPagehost();
    const next = await openManager();
    try {
      const { page } = next;
      await page.keyboard.press('Enter');
      await unitOf(page, 0, 'remote.txt').waitFor();
      assert.equal(await prompt(page).count(), 0);
      assert.deepEqual(next.problems, []);
    } finally {
      await next.context.close();
    }
  });
});
