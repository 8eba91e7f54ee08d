// F4 on a file of a real OpenSSH server on loopback (sshd.mjs): the page host's build with a
// stand-in for the built-in editor (a script that does to the copy it is given what the test
// wrote into its step file) shows the copy opened, the saved change uploaded to the server, a
// second round whose server file changed meanwhile stopped by the conflict question (driven by
// keys: the default button has the focus, Esc leaves the edit for later, Enter keeps both, the
// button before it overwrites), and the question before the window closes while an edit is open. It needs root; without it the
// journeys are skipped.

import assert from 'node:assert/strict';
import {
  chmodSync,
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  eventually,
  openMainWindow,
  standInEditor,
  typePathOf,
  unitOf,
  watchFaults,
} from './support.mjs';
import { isRoot, signInUntil, useSshdJourney } from './sshd.mjs';

/** What the stand-in editor does with the copy ("$1") before it ends. */
const { dir: editor, does: editorDoes } = standInEditor();
/** A step that keeps the editor open until `release()` (or until the test's folder goes). */
const untilReleased = () =>
  'd=$(dirname "$0"); while [ -e "$d/step" ] && [ ! -e "$d/go" ]; do sleep 0.05; done\n';
const release = () => writeFileSync(join(editor, 'go'), '');

describe('remote edit on a real server', { timeout: 120_000, skip: !isRoot }, () => {
  const { harness, sshd } = useSshdJourney('remote-edit-sshd', {
    pagehost: 'tw-pagehost-editor-pages',
  });
  const served = mkdtempSync(join(tmpdir(), 'tw-e2e-remote-edit-server-'));
  chmodSync(served, 0o755);
  after(() => {
    rmSync(served, { recursive: true, force: true });
    rmSync(editor, { recursive: true, force: true });
  });
  const onServer = (name) => join(served, name);
  const focused = (page) => page.evaluate(() => document.activeElement?.id);

  async function openOnServer(first) {
    const opened = await openMainWindow(harness, { locale: 'en-US', watch: watchFaults });
    const { page } = opened;
    await page.locator('#tw-pane-1 [data-name]').first().waitFor();
    await typePathOf(page, 1, `sftp://${sshd.user}@127.0.0.1:${sshd.port}${served}`);
    await signInUntil(page, unitOf(page, 1, first));
    return opened;
  }
  const toast = (page, text) => page.locator('.toast', { hasText: text });

  it('uploads the saved copy, and asks when the server file changed meanwhile', async () => {
    writeFileSync(onServer('notes.txt'), 'server text');
    editorDoes('printf " and more" >> "$1"\n');
    const { context, page, problems } = await openOnServer('notes.txt');
    try {
      await unitOf(page, 1, 'notes.txt').click();
      await page.keyboard.press('F4');
      await toast(page, 'Opened “notes.txt” in the editor; saving uploads it').waitFor();
      await eventually(
        () => readFileSync(onServer('notes.txt'), 'utf8'),
        'server text and more',
        'the edit on the server',
      );
      await toast(page, 'Uploaded “notes.txt” (20 B)').waitFor();

      // Second round: while the editor is open, someone else rewrites the file on the server.
      editorDoes(
        `printf " mine" >> "$1"\nprintf "their longer text" > '${onServer('notes.txt')}'\n`,
      );
      await unitOf(page, 1, 'notes.txt').click();
      await page.keyboard.press('F4');
      const dialog = page.locator('.tw-dialog', { hasText: 'The remote file was changed' });
      await dialog.waitFor();
      assert.match(
        await dialog.textContent(),
        /Someone else changed the remote file after you opened it/,
      );
      assert.match(await dialog.textContent(), /Remote now: 17 B, /);
      assert.match(await dialog.textContent(), /Your version: 25 B/);
      assert.equal(await focused(page), 'tw-edit-conflict-save-as');
      // Esc leaves it for later: nothing is sent.
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(readFileSync(onServer('notes.txt'), 'utf8'), 'their longer text');
      const copy = readFileSync(join(editor, 'copy'), 'utf8');
      assert.equal(readFileSync(copy, 'utf8'), 'server text and more mine');

      // F4 again opens the same copy with its change; a further save asks again, and Enter keeps
      // both: the edit goes to a new file beside the one someone else changed.
      editorDoes('printf " again" >> "$1"\n');
      await unitOf(page, 1, 'notes.txt').click();
      await page.keyboard.press('F4');
      await toast(page, 'The last changes to “notes.txt” were not uploaded yet').waitFor();
      await dialog.waitFor();
      assert.equal(await focused(page), 'tw-edit-conflict-save-as');
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      await toast(page, 'Saved as “notes (local edit ').waitFor();
      const kept = readdirSync(served).filter((n) => n.startsWith('notes (local edit '));
      assert.equal(kept.length, 1, readdirSync(served).join(', '));
      assert.match(kept[0], /^notes \(local edit \d{8}-\d{4}\)\.txt$/);
      assert.equal(readFileSync(onServer(kept[0]), 'utf8'), 'server text and more mine again');
      assert.equal(readFileSync(onServer('notes.txt'), 'utf8'), 'their longer text');
      // The list shows the new file.
      await unitOf(page, 1, kept[0]).waitFor();

      // The edit still belongs to the file someone else changed: a further save asks once more,
      // and the button before the default one overwrites the server file.
      editorDoes('printf " last" >> "$1"\n');
      await unitOf(page, 1, 'notes.txt').click();
      await page.keyboard.press('F4');
      await dialog.waitFor();
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(page), 'tw-edit-conflict-overwrite');
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      await eventually(
        () => readFileSync(onServer('notes.txt'), 'utf8'),
        'server text and more mine again last',
        'the overwrite on the server',
      );
      await toast(page, 'Uploaded “notes.txt” (36 B)').waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('asks before the window closes while a remote edit is open', async () => {
    writeFileSync(onServer('open.txt'), 'open');
    rmSync(join(editor, 'copy'), { force: true });
    editorDoes(untilReleased());
    const { context, page, problems } = await openOnServer('open.txt');
    try {
      await unitOf(page, 1, 'open.txt').click();
      await page.keyboard.press('F4');
      await toast(page, 'Opened “open.txt” in the editor').waitFor();
      await eventually(() => existsSync(join(editor, 'copy')), true, 'the editor runs');

      const { host } = harness;
      const res = await fetch(`${host.origin}/test/close-window`, {
        method: 'POST',
        headers: { 'X-Tw-Token': host.token, 'Content-Type': 'application/json' },
        body: '{}',
      });
      assert.deepEqual(await res.json(), { closed: false });
      const dialog = page.locator('.tw-dialog', {
        hasText: 'Some remote file edits are not finished',
      });
      await dialog.waitFor();
      assert.match(
        await dialog.textContent(),
        /open\.txt: the editor is still open \(later saves won't be uploaded\)/,
      );
      // Back to editing is the default, and Esc takes it.
      assert.equal(
        await page.evaluate(() => document.activeElement?.textContent),
        'Back to editing (Esc)',
      );
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      release();
      assert.deepEqual(problems, []);
    } finally {
      release();
      await context.close();
    }
  });
});
