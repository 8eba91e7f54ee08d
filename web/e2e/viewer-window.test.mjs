// The F3 viewer window in chromium against the loopback page host: the back end opens a viewer
// window for a 3 MiB log, its page takes the request and pages and searches the file by real
// keys (End, a find backwards across the loaded window's edge, 2 for binary rows, N for the next
// file), Esc closes the window; and the media route plays a WAV made by ffmpeg in that page.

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
import { openMainWindowOn, useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-viewer-'));
const log = join(root, 'needles.log');
writeFileSync(
  log,
  `the first Needle\n${'padding line of the middle\n'.repeat(120000)}the last needle\n`,
);
const other = join(root, 'other.txt');
writeFileSync(other, 'the other file\n');
const tone = join(root, 'tone.wav');
execFileSync('/usr/bin/ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=d=3', tone]);
const packed = join(root, 'packed');
mkdirSync(join(packed, 'docs'), { recursive: true });
writeFileSync(join(packed, 'docs', 'inside.txt'), 'a line inside the archive\n');
execFileSync('zip', ['-qr', join(root, 'box.zip'), '.'], { cwd: packed });
// An outside viewer that writes down what it was given.
const viewed = join(root, 'viewed.txt');
const outsideViewer = join(root, 'outside-viewer');
writeFileSync(outsideViewer, `#!/bin/sh\nprintf '%s\\n' "$@" > '${viewed}'\n`);
chmodSync(outsideViewer, 0o755);

describe('the viewer window', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('viewer-window');
  after(() => rmSync(root, { recursive: true, force: true }));

  const headers = () => ({ 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' });

  /** Opens a viewer window as the main window's F3 does, and its page as that window. */
  async function openViewer(request) {
    const res = await fetch(`${harness.host.origin}/ipc/viewer_open`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify({ request }),
    });
    assert.equal(res.status, 200, await res.clone().text());
    const label = await res.json();
    const windows = await (
      await fetch(`${harness.host.origin}/test/windows`, { headers: headers() })
    ).json();
    const win = windows.find((w) => w.label === label);
    assert.equal(win.page, 'viewer.html');
    return harness.openPage(win.url, {
      context: { locale: 'zh-TW', viewport: { width: 1100, height: 760 } },
      watch: watchFaults,
    });
  }

  it('pages, searches and switches a 3 MiB log by keys, and Esc closes it', async () => {
    const { context, page, problems } = await openViewer({ path: log, list: [log, other] });
    try {
      const text = page.locator('#tw-lister-text');
      await text.filter({ hasText: 'the first Needle' }).waitFor();
      assert.equal(await page.title(), 'needles.log - F3');
      await page.keyboard.press('End');
      await text.filter({ hasText: 'the last needle' }).waitFor();
      assert.equal(await text.filter({ hasText: 'the first Needle' }).count(), 0);

      await page.keyboard.press('Control+f');
      await page.locator('#tw-lister-find:focus').waitFor();
      await page.keyboard.type('needle');
      await page.keyboard.press('Enter');
      await page.locator('#tw-lister-mark', { hasText: 'needle' }).waitFor();
      // The previous match lies 3 MiB back, beyond the loaded window.
      await page.keyboard.press('Shift+Enter');
      await page.locator('#tw-lister-mark', { hasText: 'Needle' }).waitFor();
      await page.keyboard.press('Escape');
      await page.locator('#tw-lister-find').waitFor({ state: 'detached' });

      await page.keyboard.press('2');
      await page.locator('#tw-lister-rows').filter({ hasText: 'the first Needle' }).waitFor();
      await page.keyboard.press('1');
      await page.keyboard.press('n');
      await text.filter({ hasText: 'the other file' }).waitFor();
      await page.waitForFunction(() => document.title === 'other.txt - F3');

      const closing = page.waitForRequest((r) => r.url().endsWith('/ipc/__window/close'));
      await page.keyboard.press('Escape');
      await closing;
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('shows a member inside an archive with F3 in the main window', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: `${join(root, 'box.zip')}>/docs`,
      watch: watchFaults,
    });
    try {
      await page.locator('#tw-pane-0 [data-name="inside.txt"]').click();
      await page.keyboard.press('F3');
      await page.locator('#tw-lister-text', { hasText: 'a line inside the archive' }).waitFor();
      await page.keyboard.press('Escape');
      await page.locator('#tw-lister-text').waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('hands a file to the outside viewer by Alt+F3, and by F3 when a rule names it', async () => {
    const settingsDir = join(harness.dataHome, 'tarnwright');
    mkdirSync(settingsDir, { recursive: true });
    const settingsFile = join(settingsDir, 'settings.json');
    const waitViewed = async () => {
      for (let i = 0; i < 200 && !existsSync(viewed); i++)
        await new Promise((r) => setTimeout(r, 25));
      const text = readFileSync(viewed, 'utf8');
      rmSync(viewed);
      return text;
    };
    // Each window reads the settings when it starts (and writes them back with its session).
    const inWindow = async (settings, steps) => {
      writeFileSync(settingsFile, JSON.stringify(settings));
      const { context, page, problems } = await openMainWindowOn(harness, {
        left: root,
        watch: watchFaults,
      });
      try {
        await steps(page);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        rmSync(settingsFile, { force: true });
      }
    };
    await inWindow({ viewerProgram: outsideViewer }, async (page) => {
      await page.locator('#tw-pane-0 [data-name="other.txt"]').click();
      await page.keyboard.press('Alt+F3');
      assert.equal(await waitViewed(), `${other}\n`);
      // F3 keeps the built-in viewer without a rule for the file.
      await page.keyboard.press('F3');
      await page.locator('#tw-lister-text', { hasText: 'the other file' }).waitFor();
      await page.keyboard.press('Escape');
      await page.locator('#tw-lister-text').waitFor({ state: 'detached' });
    });
    const rule = { exts: '*.LOG', program: outsideViewer, args: '--view %1' };
    await inWindow({ viewerRules: [rule] }, async (page) => {
      await page.locator('#tw-pane-0 [data-name="needles.log"]').click();
      await page.keyboard.press('F3');
      assert.equal(await waitViewed(), `--view\n${log}\n`);
    });
  });

  it('plays a WAV through the media route, its time advancing', async () => {
    const { context, page, problems } = await openViewer({ path: tone });
    try {
      await page.locator('#tw-lister-status').waitFor();
      const played = await page.evaluate(async (path) => {
        const token = new URLSearchParams(location.search).get('token');
        const audio = new Audio(
          `/checked/${encodeURIComponent(path)}?kind=audio&token=${encodeURIComponent(token)}`,
        );
        audio.muted = true;
        await audio.play();
        const start = audio.currentTime;
        await new Promise((r) => setTimeout(r, 1200));
        return { start, later: audio.currentTime, error: audio.error?.code ?? null };
      }, tone);
      assert.equal(played.error, null);
      assert.ok(played.later > played.start + 0.5, JSON.stringify(played));
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
