// F4 on a file of a server in the main window: the page host's test build serves a fake SFTP
// server over a scratch folder and a stand-in for the built-in editor (a script that edits the
// copy it is given), so the journey shows the edited copy written back to the server, and a
// server file that changed while the editor was open left alone, with the English conflict
// question while the edit is kept. (remote-edit-sshd.test.mjs takes the same road on a real
// server.)

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  eventually,
  inMainWindow,
  openMainWindowOn,
  standInEditor,
  unitOf,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

const server = mkdtempSync(join(tmpdir(), 'tw-e2e-remote-edit-server-'));
mkdirSync(join(server, 'd'));
process.env.TW_FAKE_REMOTE_ROOT = server;
/** What the stand-in editor does with the copy ("$1") before it ends. */
const { dir: editor, does: editorDoes } = standInEditor();
const onServer = (name) => join(server, 'd', name);

describe('remote edit', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('remote-edit', { pagehost: 'tw-pagehost-remote-pages' });
  after(() => {
    rmSync(server, { recursive: true, force: true });
    rmSync(editor, { recursive: true, force: true });
  });
  const options = { left: 'sftp://tester@fake.example/d', locale: 'en-US', watch: watchFaults };

  it('F4 edits a server file and the saved copy goes back to the server', async () => {
    writeFileSync(onServer('notes.txt'), 'server text');
    editorDoes('printf " and more" >> "$1"\n');
    await inMainWindow(harness, options, async (page) => {
      await unitOf(page, 0, 'notes.txt').click();
      await page.keyboard.press('F4');
      await eventually(
        () => readFileSync(onServer('notes.txt'), 'utf8'),
        'server text and more',
        'the edit on the server',
      );
      // The side is read again: the new size shows.
      await unitOf(page, 0, 'notes.txt').filter({ hasText: '20' }).waitFor();
    });
  });

  it('a server file changed while the editor was open is left alone and the edit is kept', async () => {
    writeFileSync(onServer('clash.txt'), 'server text');
    editorDoes(`printf " mine" >> "$1"\nprintf "their longer text" > '${onServer('clash.txt')}'\n`);
    const { context, page, problems } = await openMainWindowOn(harness, options);
    try {
      await unitOf(page, 0, 'clash.txt').click();
      await page.keyboard.press('F4');
      const dialog = page.locator('.tw-dialog', { hasText: 'The remote file was changed' });
      await dialog.waitFor();
      assert.match(
        await dialog.textContent(),
        /Uploading would overwrite their changes, so nothing was uploaded\./,
      );
      const copy = () => readFileSync(join(editor, 'copy'), 'utf8');
      assert.equal(readFileSync(onServer('clash.txt'), 'utf8'), 'their longer text');
      assert.equal(readFileSync(copy(), 'utf8'), 'server text mine');
      // Left for later: still nothing sent, and the copy stays.
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(readFileSync(onServer('clash.txt'), 'utf8'), 'their longer text');
      assert.equal(readFileSync(copy(), 'utf8'), 'server text mine');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
