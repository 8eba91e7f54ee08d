// An FTPS server whose certificate nobody vouches for, opened in a panel in chromium: a
// throw-away vsftpd on loopback with a self-signed certificate made at test time. The program
// asks about the certificate (its SHA-256 fingerprint, subject, issuer and dates); trusting it
// once lists the folder, refusing it shows why the connection was not made.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  eventually,
  openMainWindow,
  typePathOf,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';
import { startVsftpd } from './vsftpd.mjs';

describe('an FTPS server with a self-signed certificate', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('ftpcert');
  const prompt = (page) => page.locator('#tw-prompt[data-kind="cert"]');
  let server;
  let port;
  let fingerprint;

  before(async () => {
    server = await startVsftpd('ftpcert', { 'remote.txt': 'from the server' });
    ({ port, fingerprint } = server);
  });
  after(() => server?.stop());

  async function open() {
    const opened = await openMainWindow(harness, { watch: watchFaults });
    await opened.page.locator('#tw-pane-0 [data-name]').first().waitFor();
    return opened;
  }

  it('shows the certificate; Tab walks the answers, Enter trusts it once', async () => {
    const { context, page, problems } = await open();
    try {
      await typePathOf(page, 0, `ftps://127.0.0.1:${port}/pub`);
      await prompt(page).waitFor();
      assert.equal(await page.locator('#tw-prompt-fingerprint').textContent(), fingerprint);
      assert.equal(
        await page.locator('#tw-prompt-subject').textContent(),
        'CN=files.test, O=Tarnwright Test',
      );
      assert.equal(
        await page.locator('#tw-prompt-issuer').textContent(),
        'CN=files.test, O=Tarnwright Test',
      );
      assert.match(
        await page.locator('#tw-prompt-validity').textContent(),
        /^\d{4}-\d\d-\d\d 至 \d{4}-\d\d-\d\d$/,
      );
      // Once it can be pressed, the default answer holds the focus; Tab goes round the three.
      await page.locator('#tw-prompt-once:enabled').waitFor();
      await eventually(
        () => page.evaluate(() => document.activeElement?.id),
        'tw-prompt-once',
        'focus on trusting once',
      );
      for (const next of ['tw-prompt-reject', 'tw-prompt-save', 'tw-prompt-once']) {
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement?.id), next);
      }
      await page.keyboard.press('Enter');
      await prompt(page).waitFor({ state: 'detached' });
      await unitOf(page, 0, 'remote.txt').waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('Escape refuses the certificate and the refusal is shown', async () => {
    const { context, page } = await open();
    try {
      // Another account on the server: a connection of its own, asked about afresh.
      await typePathOf(page, 0, `ftps://anonymous@127.0.0.1:${port}/pub`);
      await prompt(page).waitFor();
      await page.keyboard.press('Escape');
      await prompt(page).waitFor({ state: 'detached' });
      await page.getByText('TLS 憑證驗證失敗:').first().waitFor();
      assert.equal(await unitOf(page, 0, 'remote.txt').count(), 0);
    } finally {
      await context.close();
    }
  });
});
