// The remote connections of the main window on a real OpenSSH server on loopback, driven by
// keys: Ctrl+F opens the connection manager, a connection saved there with its password opens
// from a page opened afresh (and from a page host started again) without asking for the
// password; the remote bar shows the connection up and Ctrl+Shift+F disconnects; Ctrl+N opens an
// address and reconnects it from the remote bar; and a location whose password was refused, or
// a saved connection that holds none, is signed in through the sign-in dialog. The server is
// throw-away (sshd.mjs); it needs root, and without it the journeys are skipped.

import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { isRoot, password, signInUntil, useSshdJourney } from './sshd.mjs';
import {
  callHost,
  folderPair,
  openMainWindow,
  openMainWindowOn,
  startPagehost,
  typePathOf,
  unitOf,
  watchFaults,
} from './support.mjs';

const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

/**
 * Trusts the host key once when it is asked, until `done` shows; a password question or the
 * sign-in dialog fails the journey, since the saved connection holds the password.
 */
async function openWithoutPassword(page, done) {
  const question = page.locator('#tw-prompt');
  const signIn = page.locator('#tw-remote-auth');
  for (;;) {
    await done.or(question).or(signIn).first().waitFor();
    if ((await done.count()) > 0) return;
    assert.equal(await signIn.count(), 0, 'the sign-in dialog asked for the saved password');
    assert.equal(await question.getAttribute('data-kind'), 'hostkey');
    await page.locator('#tw-prompt-once:enabled').waitFor();
    await page.keyboard.press('Enter');
    await question.waitFor({ state: 'detached' });
  }
}

/** Signs in through the sign-in dialog by keys: the method stays the password, Tab, the password, Enter. */
async function signInByDialog(page) {
  await page.locator('#tw-remote-auth').waitFor();
  assert.equal(await focusedId(page), 'tw-remote-auth-method');
  await page.keyboard.press('Tab');
  assert.equal(await focusedId(page), 'tw-remote-auth-secret');
  await page.keyboard.type(password);
  await page.keyboard.press('Enter');
}

/** Calls a command of the harness's page host as the page would. */
const call = (harness, name, args) => callHost(harness.host, name, args);

/** A page host started afresh, with no saved connection, session or remembered password. */
async function freshHost(harness) {
  await harness.host.stop();
  harness.host = await startPagehost();
  for (const saved of await call(harness, 'remotes_list'))
    await call(harness, 'remotes_delete', { id: saved.id });
}

describe('remote connections on a real server', { timeout: 180_000, skip: !isRoot }, () => {
  const { harness, sshd } = useSshdJourney('remotes');
  let served;

  after(() => served && rmSync(served, { recursive: true, force: true }));
  const servedFolder = () => {
    served ??= mkdtempSync(join(tmpdir(), 'tw-e2e-remotes-served-'));
    writeFileSync(join(served, 'on-server.txt'), 'from the server');
    return served;
  };

  it('saves a connection with its password in the manager and opens it later without asking', async () => {
    const folder = servedFolder();
    const { l, r } = folderPair(mkdtempSync(join(tmpdir(), 'tw-e2e-remotes-')), 'local', {
      'here.txt': 'local',
    });
    const first = await openMainWindowOn(harness, { left: l, right: r, watch: watchFaults });
    try {
      const { page } = first;
      await unitOf(page, 0, 'here.txt').click();
      await page.keyboard.press('Control+f');
      await page.locator('#tw-remotes').waitFor();
      // Nothing is saved yet: the new form's first field has the focus.
      assert.equal(await focusedId(page), 'tw-remotes-name');
      await page.keyboard.type('Journey server');
      await page.locator('#tw-remotes-host').fill('127.0.0.1');
      await page.locator('#tw-remotes-port').fill(String(sshd.port));
      await page.locator('#tw-remotes-user').fill(sshd.user);
      await page.locator('#tw-remotes-secret').fill(password);
      await page.locator('#tw-remotes-startDir').fill(folder);
      await page.keyboard.press('Control+s');
      await page.locator('#tw-remotes-status.ok').waitFor();
      assert.match(await page.locator('#tw-remotes-list').innerText(), /Journey server/);
      await page.keyboard.press('Escape');
      await page.locator('#tw-remotes').waitFor({ state: 'detached' });
      assert.deepEqual(first.problems, []);
    } finally {
      await first.context.close();
    }

    // A page opened afresh, then a page host started again: the saved password opens it.
    for (const restart of [false, true]) {
      if (restart) {
        await harness.host.stop();
        harness.host = await startPagehost();
      }
      const { context, page, problems } = await openMainWindow(harness, { watch: watchFaults });
      try {
        // The manager opens the connection in the active side: the left one.
        await page.locator('#tw-pane-0 [data-name]').first().click();
        await page.keyboard.press('Control+f');
        await page.locator('#tw-remotes').waitFor();
        // The saved connection is chosen in the list, which has the focus: Enter connects.
        assert.equal(await focusedId(page), 'tw-remotes-list');
        await page.keyboard.press('Enter');
        await openWithoutPassword(page, unitOf(page, 0, 'on-server.txt'));
        const state = page.locator('#tw-remote-state-0');
        await state.filter({ hasText: '已連線' }).waitFor();
        assert.match(await page.locator('#tw-remote-bar-0').innerText(), /Journey server/);

        await page.locator('#tw-file-list-0').focus();
        await page.keyboard.press('Control+Shift+F');
        await page.locator('#tw-remote-bar-0').waitFor({ state: 'detached' });
        await page.locator('.toast', { hasText: '已中斷連線' }).first().waitFor();
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    }
  });

  it('opens an address given with Ctrl+N and reconnects it from the remote bar', async () => {
    const folder = servedFolder();
    const { context, page, problems } = await openMainWindow(harness, { watch: watchFaults });
    try {
      await page.locator('#tw-pane-1 [data-name]').first().waitFor();
      await page.locator('#tw-file-list-1').focus();
      await page.keyboard.press('Control+n');
      await page.locator('#tw-connect-url-text').waitFor();
      assert.equal(await focusedId(page), 'tw-connect-url-text');
      await page.keyboard.type(`sftp://${sshd.user}@127.0.0.1:${sshd.port}${folder}`);
      await page.keyboard.press('Enter');
      await signInUntil(page, unitOf(page, 1, 'on-server.txt'));
      const state = page.locator('#tw-remote-state-1');
      await state.filter({ hasText: '已連線' }).waitFor();

      // The session goes away behind the page's back: the bar's poll finds it down, and its
      // reconnect button, pressed by Enter, brings it back.
      await call(harness, 'remote_disconnect', {
        path: `sftp://${sshd.user}@127.0.0.1:${sshd.port}${folder}`,
      });
      await state.filter({ hasText: '已斷線' }).waitFor({ timeout: 8000 });
      await page.locator('#tw-remote-reconnect-1').focus();
      await page.keyboard.press('Enter');
      await signInUntil(page, state.filter({ hasText: '已連線' }));
      await unitOf(page, 1, 'on-server.txt').waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('signs a location without a saved connection in once its password was refused', async () => {
    const folder = servedFolder();
    await freshHost(harness);
    const { context, page, problems } = await openMainWindow(harness, { watch: watchFaults });
    try {
      await page.locator('#tw-pane-0 [data-name]').first().waitFor();
      await typePathOf(page, 0, `sftp://${sshd.user}@127.0.0.1:${sshd.port}${folder}`);
      // The connection's own questions: the host key, then a wrong password, as often as asked.
      const dialog = page.locator('#tw-remote-auth');
      const question = page.locator('#tw-prompt');
      for (;;) {
        await dialog.or(question).first().waitFor();
        if ((await dialog.count()) > 0) break;
        if ((await question.getAttribute('data-kind')) === 'hostkey') {
          await page.locator('#tw-prompt-once:enabled').waitFor();
          await page.keyboard.press('Enter');
        } else {
          await page.keyboard.type('not-the-password');
          await page.locator('#tw-prompt-ok:enabled').waitFor();
          await page.keyboard.press('Enter');
        }
        await question.waitFor({ state: 'detached' });
      }
      assert.match(await page.locator('#tw-remote-auth-message').innerText(), /SSH 登入失敗/);
      await signInByDialog(page);
      await unitOf(page, 0, 'on-server.txt').waitFor();
      await dialog.waitFor({ state: 'detached' });
      await page.locator('#tw-remote-state-0').filter({ hasText: '已連線' }).waitFor();
      // The refused password's listing answers its failure; nothing else fails.
      assert.deepEqual(
        problems.filter((p) => !p.includes('SSH 登入失敗')),
        [],
      );
    } finally {
      await context.close();
    }
  });

  it('asks the sign-in dialog for a saved production connection that holds no password', async () => {
    const folder = servedFolder();
    await freshHost(harness);
    const { context, page, problems } = await openMainWindow(harness, { watch: watchFaults });
    try {
      await page.locator('#tw-pane-0 [data-name]').first().click();
      await page.keyboard.press('Control+f');
      await page.locator('#tw-remotes').waitFor();
      await page.locator('#tw-remotes-new').click();
      await page.locator('#tw-remotes-name').fill('No password');
      await page.locator('#tw-remotes-host').fill('127.0.0.1');
      await page.locator('#tw-remotes-port').fill(String(sshd.port));
      await page.locator('#tw-remotes-user').fill(sshd.user);
      await page.locator('#tw-remotes-startDir').fill(folder);
      await page.locator('#tw-remotes-env').selectOption('prod');
      await page.locator('#tw-remotes-startDir').focus();
      // Enter saves the new connection and connects: the back end answers that it needs a login.
      await page.locator('#tw-remotes-startDir').press('Enter');
      const dialog = page.locator('#tw-remote-auth');
      await dialog.waitFor();
      assert.equal(await page.locator('#tw-remote-auth-message').count(), 0);
      await signInByDialog(page);
      await signInUntil(page, unitOf(page, 0, 'on-server.txt'));
      await page.locator('#tw-remote-state-0').filter({ hasText: '已連線' }).waitFor();
      // A production connection: the bar has its badge and the pane its frame.
      assert.match(
        await page.locator('#tw-remote-bar-0').innerText(),
        /No password[\s\S]*正式環境/,
      );
      assert.match(await page.locator('#tw-pane-0').getAttribute('class'), /\bprod\b/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
  it("forgets the stored host key of the pane's server, which is then asked about again", async () => {
    const folder = servedFolder();
    await freshHost(harness);
    const store = join(harness.dataHome, 'tarnwright', 'known_hosts');
    const where = `sftp://${sshd.user}@127.0.0.1:${sshd.port}${folder}`;
    const label = `[127.0.0.1]:${sshd.port}`;
    const { context, page, problems } = await openMainWindow(harness, { watch: watchFaults });
    try {
      await page.locator('#tw-pane-0 [data-name]').first().waitFor();
      await typePathOf(page, 0, where);
      // Trusted and remembered: Tab to that button, Enter.
      const hostkey = page.locator('#tw-prompt[data-kind="hostkey"]');
      await hostkey.waitFor();
      await page.locator('#tw-prompt-save:enabled').waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), 'tw-prompt-save');
      await page.keyboard.press('Enter');
      await signInUntil(page, unitOf(page, 0, 'on-server.txt'));
      assert.match(
        readFileSync(store, 'utf8'),
        new RegExp(`^\\[127\\.0\\.0\\.1\\]:${sshd.port} `, 'm'),
      );

      await page.keyboard.press('F1');
      const search = page.locator('#tw-command-search');
      await search.waitFor();
      await search.fill('忘記主機金鑰…(目前面板的 SFTP 主機)');
      await search.press('Enter');
      const field = page.locator('#tw-hostkey-forget-label');
      await field.waitFor();
      assert.equal(await focusedId(page), 'tw-hostkey-forget-label');
      assert.equal(await field.inputValue(), label);
      await page.keyboard.press('Enter');
      await page
        .locator('.toast', { hasText: `已忘記 ${label} 的主機金鑰` })
        .first()
        .waitFor();
      assert.doesNotMatch(readFileSync(store, 'utf8'), /127\.0\.0\.1/);

      // Away and back: the server's key is a question again.
      await page.keyboard.press('Control+Shift+F');
      await page.locator('#tw-remote-bar-0').waitFor({ state: 'detached' });
      await typePathOf(page, 0, where);
      await hostkey.waitFor();
      await page.keyboard.press('Escape');
      await hostkey.waitFor({ state: 'detached' });
      assert.deepEqual(
        problems.filter((p) => !p.includes('/ipc/list_dir')),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
