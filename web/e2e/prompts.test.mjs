// The prompt broker through the main window in chromium: a listing of a server whose host key is
// not yet known waits on one prompt, answered with real keys. The page host's test build serves
// a fake SFTP server (folder /d with a.txt and b.txt) that asks for its host key on every
// connection until the key is saved.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { openMainWindow, typePathOf, useHostAndBrowser, watchFaults } from './support.mjs';

const FINGERPRINT = 'SHA256:q1w2e3r4t5y6u7i8o9p0AbCdEfGhIjKlMnOpQrStUvW';

describe('prompts', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('prompts', { pagehost: 'tw-pagehost-prompts' });

  const unit = (page, name) => page.locator(`#tw-pane-0 [data-name="${name}"]`);

  async function open() {
    const opened = await openMainWindow(harness, { watch: watchFaults });
    await opened.page.locator('#tw-pane-0 [data-name]').first().waitFor();
    return opened;
  }

  it('Enter trusts the host key once and the listing goes on', async () => {
    const { context, page, problems } = await open();
    try {
      await typePathOf(page, 0, 'sftp://tester@nas/d');
      const prompt = page.locator('#tw-prompt[data-kind="hostkey"]');
      await prompt.waitFor();
      assert.equal(await page.locator('#tw-prompt-fingerprint').textContent(), FINGERPRINT);
      assert.match(await prompt.textContent(), /nas:22/);
      // The accepting answers wait a moment against a stray key.
      await page.locator('#tw-prompt-once:enabled').waitFor();
      await page.keyboard.press('Enter');
      // The listing shows the key was trusted. Do not wait for the question to go: on this fake
      // server every call is a connection of its own, which a key trusted once does not cover,
      // so the panel's later calls (the footer's free space) may ask again at once.
      await unit(page, 'a.txt').waitFor();
      await unit(page, 'b.txt').waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('Escape rejects the key and the listing fails', async () => {
    const { context, page } = await open();
    try {
      await typePathOf(page, 0, 'sftp://tester@nas/d');
      const prompt = page.locator('#tw-prompt[data-kind="hostkey"]');
      await prompt.waitFor();
      await page.keyboard.press('Escape');
      await prompt.waitFor({ state: 'detached' });
      await page.getByText('the host key of nas was rejected').first().waitFor();
      assert.equal(await unit(page, 'a.txt').count(), 0);
    } finally {
      await context.close();
    }
  });
});
