// F3 and Alt+F3 on a file of a server: the page host's test build serves a fake SFTP server over
// a scratch folder. F3 in the main window shows the server file's text in the lister and N steps
// to the next server file; a viewer window reads a server text file in place through a remote
// view that is closed when the window goes, and a server picture from a temporary copy that goes
// with the window; Alt+F3 hands the outside viewer a copy holding the server file's bytes.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { eventually, inMainWindow, unitOf, useHostAndBrowser, watchFaults } from './support.mjs';

const server = mkdtempSync(join(tmpdir(), 'tw-e2e-remote-view-server-'));
mkdirSync(join(server, 'd'));
process.env.TW_FAKE_REMOTE_ROOT = server;
writeFileSync(join(server, 'd', 'a-notes.txt'), 'the text kept on the server\nsecond line\n');
writeFileSync(join(server, 'd', 'b-more.txt'), 'another server file\n');
execFileSync('/usr/bin/convert', ['-size', '20x10', 'xc:green', join(server, 'd', 'c-pic.png')]);
const tools = mkdtempSync(join(tmpdir(), 'tw-e2e-remote-view-tools-'));
// An outside viewer that writes down what it was given and what the file held.
const viewed = join(tools, 'viewed.txt');
const outsideViewer = join(tools, 'outside-viewer');
writeFileSync(outsideViewer, `#!/bin/sh\n{ printf '%s\\n' "$1"; cat "$1"; } > '${viewed}'\n`);
chmodSync(outsideViewer, 0o755);

describe('viewing server files', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('remote-view', { pagehost: 'tw-pagehost-remote-pages' });
  after(() => {
    rmSync(server, { recursive: true, force: true });
    rmSync(tools, { recursive: true, force: true });
  });
  const remote = 'sftp://tester@fake.example/d';
  const options = { left: remote, locale: 'en-US', watch: watchFaults };
  const headers = () => ({ 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' });
  const post = async (route, body) => {
    const res = await fetch(`${harness.host.origin}${route}`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify(body),
    });
    assert.equal(res.status, 200, await res.clone().text());
    return res.json();
  };

  it('F3 shows the text of a server file, and N the next one', async () => {
    await inMainWindow(harness, options, async (page) => {
      await unitOf(page, 0, 'a-notes.txt').click();
      await page.keyboard.press('F3');
      const text = page.locator('#tw-lister-text');
      await text.filter({ hasText: 'the text kept on the server' }).waitFor();
      await page.keyboard.press('n');
      await text.filter({ hasText: 'another server file' }).waitFor();
      await page.keyboard.press('Escape');
      await text.waitFor({ state: 'detached' });
    });
  });

  /** A viewer window on `path`, with the first answer of `command` watched for from the start. */
  async function viewerWindow(path, command) {
    const label = await post('/ipc/viewer_open', { request: { path, list: [path] } });
    const windows = await (
      await fetch(`${harness.host.origin}/test/windows`, { headers: headers() })
    ).json();
    const win = windows.find((w) => w.label === label);
    let answered;
    const opened = await harness.openPage(win.url, {
      context: { locale: 'en-US' },
      watch: (p) => {
        answered = p.waitForResponse((r) => r.url().endsWith(`/ipc/${command}`));
        return watchFaults(p);
      },
    });
    return { ...opened, label, answered: () => answered };
  }
  /** Closes the viewer window by Esc, as the host does once its page is gone. */
  async function closeViewer(page, label) {
    const closing = page.waitForRequest((r) => r.url().endsWith('/ipc/__window/close'));
    await page.keyboard.press('Escape');
    await closing;
    await post('/test/close-window', { window: label, destroyed: true });
  }

  it('a viewer window reads a server text file in place, and the view goes with it', async () => {
    const path = `${remote}/a-notes.txt`;
    const { context, page, problems, label, answered } = await viewerWindow(
      path,
      'remote_stream_open',
    );
    const fetches = [];
    page.on('request', (r) => r.url().endsWith('/ipc/remote_view_fetch') && fetches.push(r));
    try {
      await page.locator('#tw-lister-text', { hasText: 'second line' }).waitFor();
      const token = await (await answered()).json();
      assert.match(token, /^twstream-[0-9a-f]{16}\.txt$/);
      assert.deepEqual(fetches, [], 'no local copy fetched');
      assert.equal(await page.title(), 'a-notes.txt - F3');
      const read = () =>
        fetch(`${harness.host.origin}/ipc/view_text`, {
          method: 'POST',
          headers: headers(),
          body: JSON.stringify({ path: token, offset: 0, maxBytes: 100 }),
        });
      assert.equal((await read()).status, 200);
      await closeViewer(page, label);
      await eventually(async () => (await read()).status, 400, 'the view closed');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('a viewer window shows a server picture from a copy, which goes with the window', async () => {
    const path = `${remote}/c-pic.png`;
    const { context, page, problems, label, answered } = await viewerWindow(
      path,
      'remote_view_fetch',
    );
    try {
      await page.waitForFunction(
        () => document.querySelector('#tw-viewer-image')?.naturalWidth === 20,
      );
      const copy = await (await answered()).json();
      assert.notEqual(copy, path);
      assert.deepEqual(readFileSync(copy), readFileSync(join(server, 'd', 'c-pic.png')));
      await closeViewer(page, label);
      await eventually(() => existsSync(copy), false, 'the copy removed');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('Alt+F3 hands the outside viewer a copy of the server file', async () => {
    const settingsDir = join(harness.dataHome, 'tarnwright');
    mkdirSync(settingsDir, { recursive: true });
    writeFileSync(
      join(settingsDir, 'settings.json'),
      JSON.stringify({ viewerProgram: outsideViewer }),
    );
    try {
      await inMainWindow(harness, options, async (page) => {
        await unitOf(page, 0, 'b-more.txt').click();
        await page.keyboard.press('Alt+F3');
        const written = () => (existsSync(viewed) ? readFileSync(viewed, 'utf8') : '');
        await eventually(
          () => written().endsWith('another server file\n'),
          true,
          'what the outside viewer was given',
        );
        const [handed, ...content] = written().split('\n');
        assert.notEqual(handed, `${remote}/b-more.txt`);
        assert.match(handed, /\/b-more\.txt$/);
        assert.equal(content.join('\n'), 'another server file\n');
      });
    } finally {
      rmSync(join(settingsDir, 'settings.json'), { force: true });
    }
  });
});
