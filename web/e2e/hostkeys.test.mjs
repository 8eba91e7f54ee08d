// Host keys and passwords through the main window in chromium, answered with real keys. The page
// host's test build serves fake SFTP servers whose keys are checked as an SSH connection checks
// them: against the known_hosts of the data folder and what the run remembers, through the
// program's host-key question. "moved" is stored under another key; the user "pw" is asked for a
// password ("secret"), the user "code" for a verification code ("123456").

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { openMainWindow, typePathOf, useHostAndBrowser, watchFaults } from './support.mjs';

/** The key blob the fake server of `host` presents (as the page host makes it). */
function serverBlob(host) {
  const head = Buffer.from('\0\0\0\x0bssh-ed25519\0\0\0\x20', 'latin1');
  const seed = Buffer.from(host, 'utf8');
  const body = Buffer.alloc(32);
  for (let i = 0; i < 32; i++) body[i] = seed[i % seed.length] ^ ((i * 7) & 0xff);
  return Buffer.concat([head, body]);
}

const fingerprintOf = (host) =>
  'SHA256:' + createHash('sha256').update(serverBlob(host)).digest('base64').replace(/=+$/, '');

describe('host keys and passwords', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('hostkeys', { pagehost: 'tw-pagehost-prompts' });
  const store = () => join(harness.dataHome, 'tarnwright', 'known_hosts');
  const unit = (page, name) => page.locator(`#tw-pane-0 [data-name="${name}"]`);
  const prompt = (page, kind) => page.locator(`#tw-prompt[data-kind="${kind}"]`);

  async function open() {
    const opened = await openMainWindow(harness, { watch: watchFaults });
    await opened.page.locator('#tw-pane-0 [data-name]').first().waitFor();
    return opened;
  }

  it('Tab to "trust and remember", Enter: the key is stored where OpenSSH finds it', async () => {
    const { context, page, problems } = await open();
    try {
      await typePathOf(page, 0, 'sftp://tester@alpha/d');
      const asked = prompt(page, 'hostkey');
      await asked.waitFor();
      assert.equal(
        await page.locator('#tw-prompt-fingerprint').textContent(),
        fingerprintOf('alpha'),
      );
      // The dialog holds the focus; Tab walks its buttons from the first.
      await page.locator('#tw-prompt-save:enabled').waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-prompt-save');
      await page.keyboard.press('Enter');
      await asked.waitFor({ state: 'detached' });
      await unit(page, 'a.txt').waitFor();
      const line = `alpha ssh-ed25519 ${serverBlob('alpha').toString('base64')}\n`;
      assert.equal(readFileSync(store(), 'utf8'), line);
      const found = execFileSync('/usr/bin/ssh-keygen', ['-F', 'alpha', '-f', store()], {
        encoding: 'utf8',
      });
      assert.match(found, /alpha ssh-ed25519/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('Escape refuses the key, and the same key is not asked about again at once', async () => {
    const { context, page } = await open();
    try {
      await typePathOf(page, 0, 'sftp://tester@beta/d');
      await prompt(page, 'hostkey').waitFor();
      await page.keyboard.press('Escape');
      await prompt(page, 'hostkey').waitFor({ state: 'detached' });
      await page
        .getByText(`未信任 beta 的主機金鑰(${fingerprintOf('beta')})`)
        .first()
        .waitFor();

      await typePathOf(page, 0, 'sftp://tester@beta/d');
      await page.getByText('剛才已拒絕(或未確認)beta 的主機金鑰').first().waitFor();
      assert.equal(await prompt(page, 'hostkey').count(), 0);
      assert.equal(await unit(page, 'a.txt').count(), 0);
    } finally {
      await context.close();
    }
  });

  it('a key other than the stored one opens the warning, without a question', async () => {
    const { context, page } = await open();
    try {
      await typePathOf(page, 0, 'sftp://tester@moved/d');
      const warning = page.locator('#tw-hostkey-changed-text');
      await warning.waitFor();
      assert.match(await warning.textContent(), /^警告:moved 的主機金鑰已變更!/);
      assert.match(await warning.textContent(), /tarnwright\/known_hosts/);
      assert.equal(
        await page.locator('#tw-hostkey-changed-fingerprint').textContent(),
        fingerprintOf('moved'),
      );
      assert.equal(await prompt(page, 'hostkey').count(), 0);
      // The only answer is to close it, and Enter does.
      assert.equal(
        await page.evaluate(() => document.activeElement?.id),
        'tw-hostkey-changed-close',
      );
      await page.keyboard.press('Enter');
      await warning.waitFor({ state: 'detached' });
      assert.equal(await unit(page, 'a.txt').count(), 0);
    } finally {
      await context.close();
    }
  });

  it('the password dialog: typed and sent with Enter, closed with Escape', async () => {
    const { context, page } = await open();
    try {
      await typePathOf(page, 0, 'sftp://pw@gamma/d');
      await prompt(page, 'hostkey').waitFor();
      await page.locator('#tw-prompt-once:enabled').waitFor();
      await page.keyboard.press('Enter');

      // The field has the focus; the text typed is hidden.
      const asked = prompt(page, 'password');
      await asked.waitFor();
      assert.match(await asked.textContent(), /pw@gamma:22/);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-prompt-text');
      assert.equal(await page.locator('#tw-prompt-text').getAttribute('type'), 'password');
      await page.locator('#tw-prompt-ok:disabled').waitFor();
      await page.keyboard.type('nope');
      await page.locator('#tw-prompt-ok:enabled').waitFor();
      await page.keyboard.press('Enter');
      await asked.waitFor({ state: 'detached' });
      await page.getByText('the password of gamma was wrong').first().waitFor();

      // The key answered once holds for the run: the next try asks only for the password.
      await typePathOf(page, 0, 'sftp://pw@gamma/d');
      await asked.waitFor();
      assert.equal(await prompt(page, 'hostkey').count(), 0);
      await page.keyboard.press('Escape');
      await asked.waitFor({ state: 'detached' });
      assert.equal(await unit(page, 'a.txt').count(), 0);

      await typePathOf(page, 0, 'sftp://pw@gamma/d');
      await asked.waitFor();
      await page.locator('#tw-prompt-ok').waitFor();
      await page.keyboard.type('secret');
      await page.locator('#tw-prompt-ok:enabled').waitFor();
      await page.keyboard.press('Enter');
      await unit(page, 'a.txt').waitFor();
      // Answered once: nothing was stored for gamma.
      assert.doesNotMatch(readFileSync(store(), 'utf8'), /gamma/);
    } finally {
      await context.close();
    }
  });

  it('the verification-code dialog takes the code with Enter', async () => {
    const { context, page } = await open();
    try {
      await typePathOf(page, 0, 'sftp://code@delta/d');
      await prompt(page, 'hostkey').waitFor();
      await page.locator('#tw-prompt-once:enabled').waitFor();
      await page.keyboard.press('Enter');
      const asked = prompt(page, 'code');
      await asked.waitFor();
      assert.match(await asked.textContent(), /code@delta:22/);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-prompt-text');
      assert.equal(await page.locator('#tw-prompt-text').getAttribute('inputmode'), 'numeric');
      await page.keyboard.type('123456');
      await page.locator('#tw-prompt-ok:enabled').waitFor();
      await page.keyboard.press('Enter');
      // The listing shows the code was taken. Do not wait for the dialog to go: on this fake
      // server every call is a connection of its own, so the panel's later calls (the footer's
      // free space) may ask for a code again at once.
      await unit(page, 'a.txt').waitFor();
    } finally {
      await context.close();
    }
  });
});
