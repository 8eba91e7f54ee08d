// The F3 viewer window in chromium against the loopback page host: the back end opens a viewer
// window for a 3 MiB log, its page takes the request and pages and searches the file by real
// keys (End, a find backwards across the loaded window's edge, the position bar, 2 for binary
// rows, N for the next file), Esc closes the window; word wrap, font size, select all, print,
// the wheel in binary rows and the hex view's go-to by keys, the hint for a file without an
// extension, and the rendered markdown and HTML; the media route plays a WAV made by ffmpeg in
// that page; and pictures, audio and PDF documents open in views of their own, stepped through
// by keys.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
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
// Two pictures, and a PDF of two pages (a red and a blue box) whose cross-reference table qpdf
// writes; a text named .pdf, which the open gate refuses, so it opens as text.
const red = join(root, 'a-red.png');
const green = join(root, 'b-green.png');
execFileSync('convert', ['-size', '64x48', 'xc:red', red]);
execFileSync('convert', ['-size', '30x20', 'xc:green', green]);
const boxes = join(root, 'd-boxes.pdf');
const page = (n, colour) =>
  `${n} 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] /Contents ${n + 1} 0 R >> endobj\n` +
  `${n + 1} 0 obj << /Length 28 >> stream\n${colour} rg 20 20 160 240 re f\nendstream endobj\n`;
writeFileSync(
  join(root, 'raw.pdf'),
  '%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n' +
    '2 0 obj << /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >> endobj\n' +
    page(3, '1 0 0') +
    page(5, '0 0 1') +
    'trailer << /Root 1 0 R /Size 7 >>\n%%EOF\n',
);
// qpdf exits 3 when it had to rebuild the missing table, which is the point here.
const qpdf = spawnSync('qpdf', [join(root, 'raw.pdf'), boxes]);
assert.ok(qpdf.status === 0 || qpdf.status === 3, String(qpdf.stderr));
const notPdf = join(root, 'e-not.pdf');
writeFileSync(notPdf, 'only words, no document\n');
const packed = join(root, 'packed');
mkdirSync(join(packed, 'docs'), { recursive: true });
writeFileSync(join(packed, 'docs', 'inside.txt'), 'a line inside the archive\n');
execFileSync('zip', ['-qr', join(root, 'box.zip'), '.'], { cwd: packed });
// A text with a line wider than the window, and a picture's bytes under a name without a dot.
const wide = join(root, 'wide.txt');
const wideText = `${'a long line of words '.repeat(40)}\n${'filler line\n'.repeat(400)}the second line\n`;
writeFileSync(wide, wideText);
const bare = join(root, 'picture-without-extension');
writeFileSync(bare, readFileSync(red));
// A markdown file and an HTML page whose script and handler must never run in the viewer.
const notes = join(root, 'notes.md');
writeFileSync(notes, '# The heading\n\nSome *stressed* words.\n\n- one item\n');
const html = join(root, 'page.html');
writeFileSync(
  html,
  '<html><body><h2 onmouseover="window.ran = 1">Page title</h2>' +
    '<script>window.ran = 2</script><p>A paragraph <b>bold</b></p></body></html>\n',
);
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

      // The position bar takes the text from the middle of the file, and the rows from the end.
      const bar = page.locator('#tw-lister-position');
      await bar.fill('500');
      await page.locator('#tw-lister-status', { hasText: /· (49|50)% ·/ }).waitFor();
      assert.equal(await text.filter({ hasText: /the last needle|the first Needle/ }).count(), 0);
      await text.focus();

      await page.keyboard.press('2');
      const rows = page.locator('#tw-lister-rows');
      await rows.filter({ hasText: 'the first Needle' }).waitFor();
      await bar.fill('1000');
      await rows.filter({ hasText: 'the last needle' }).waitFor();
      await rows.focus();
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

  it('shows a picture with F3 in the main window and steps to the next file', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: root,
      watch: watchFaults,
    });
    try {
      await page.locator('#tw-pane-0 [data-name="a-red.png"]').click();
      await page.keyboard.press('F3');
      await page.waitForFunction(
        () => document.querySelector('#tw-viewer-image')?.naturalWidth === 64,
      );
      await page.keyboard.press('n');
      await page.waitForFunction(
        () => document.querySelector('#tw-viewer-image')?.naturalWidth === 30,
      );
      await page.keyboard.press('Escape');
      await page.locator('#tw-viewer-own').waitFor({ state: 'detached' });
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

  it('wraps, sizes, selects, prints and goes to offsets by keys, and hints at a format', async () => {
    const { context, page, problems } = await openViewer({ path: wide, list: [wide, bare] });
    try {
      const text = page.locator('#tw-lister-text');
      await text.filter({ hasText: 'the second line' }).waitFor();
      const looks = () =>
        text.evaluate((el) => {
          const lines = el.querySelector('.lister-text');
          return [getComputedStyle(el).fontSize, getComputedStyle(lines).whiteSpace];
        });
      assert.deepEqual(await looks(), ['14px', 'pre']);
      await page.keyboard.press('w');
      assert.deepEqual(await looks(), ['14px', 'pre-wrap']);
      await page.keyboard.press('Alt+z');
      assert.deepEqual(await looks(), ['14px', 'pre']);
      await page.keyboard.press('Control+=');
      assert.deepEqual(await looks(), ['16px', 'pre']);
      await page.keyboard.press('Control+-');
      await page.keyboard.press('Control+-');
      assert.deepEqual(await looks(), ['12px', 'pre']);
      await page.keyboard.press('Control+0');
      assert.deepEqual(await looks(), ['14px', 'pre']);

      // Ctrl+A takes the text without its line numbers; Ctrl+P prints what is selected.
      await page.evaluate(() => {
        window.printed = [];
        window.print = () =>
          window.printed.push(document.getElementById('tw-print-out').textContent);
      });
      await page.keyboard.press('Control+a');
      // (A selection leaves out the break at the very end.)
      const selected = await page.evaluate(() => window.getSelection().toString());
      assert.equal(selected.trimEnd(), wideText.trimEnd());
      assert.doesNotMatch(selected, /^1\n2\n/);
      await page.keyboard.press('Control+p');
      await page.waitForFunction(() => window.printed.length === 1);
      assert.equal((await page.evaluate(() => window.printed[0])).trimEnd(), wideText.trimEnd());
      // Once printed, the printed copy goes.
      await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
      await page.locator('#tw-print-out').waitFor({ state: 'detached' });

      // Binary rows move three rows a notch of the wheel.
      await page.keyboard.press('2');
      const rows = page.locator('#tw-lister-rows');
      await rows.waitFor();
      await rows.hover();
      await page.mouse.wheel(0, 100);
      await page.locator('#tw-lister-status', { hasText: '位移 240' }).waitFor();
      await page.keyboard.press('1');
      await text.waitFor();

      // ArrowRight steps to the next file: a picture's bytes under a name without a dot, which
      // opens in hex; Ctrl+G goes to an offset there and marks its byte.
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.title === 'picture-without-extension - F3');
      await page.locator('#tw-lister-hint', { hasText: 'PNG' }).waitFor();
      assert.match(await page.locator('#tw-lister-hint').textContent(), /\.png/);
      await page.locator('.lister-hexrow').first().waitFor();
      await page.keyboard.press('Control+g');
      await page.locator('#tw-lister-goto:focus').waitFor();
      await page.keyboard.type('0x12');
      await page.keyboard.press('Enter');
      await page.locator('.lister-hexrow[data-offset="16"] .lister-byte.lister-hit').waitFor();
      assert.equal(await page.locator('.lister-byte.lister-hit').count(), 1);
      await page.keyboard.press('Escape');
      await page.locator('#tw-lister-goto').waitFor({ state: 'detached' });
      await page.locator('#tw-lister-hint').waitFor();
      // The hint belongs to that file alone.
      await page.keyboard.press('ArrowLeft');
      await text.filter({ hasText: 'the second line' }).waitFor();
      assert.equal(await page.locator('#tw-lister-hint').count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('renders markdown at once and HTML one key away, Alt+M and V showing the source', async () => {
    const { context, page, problems } = await openViewer({ path: notes, list: [notes, html] });
    try {
      const preview = page.locator('#tw-viewer-preview');
      await preview.locator('h1', { hasText: 'The heading' }).waitFor();
      assert.equal(await preview.locator('em').textContent(), 'stressed');
      assert.equal(await preview.locator('li').textContent(), 'one item');
      await page.keyboard.press('Alt+m');
      await page.locator('#tw-lister-text', { hasText: '# The heading' }).waitFor();
      await page.keyboard.press('Alt+m');
      await preview.locator('h1').waitFor();

      await page.keyboard.press('n');
      await page.locator('#tw-lister-text', { hasText: '<script>' }).waitFor();
      await page.keyboard.press('4');
      await preview.locator('h2', { hasText: 'Page title' }).waitFor();
      await preview.locator('h2').hover();
      assert.equal(await preview.locator('b').textContent(), 'bold');
      assert.equal(await preview.locator('script').count(), 0);
      assert.equal(await page.evaluate(() => window.ran ?? null), null);
      await page.keyboard.press('v');
      await page.locator('#tw-lister-text', { hasText: '<script>' }).waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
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

  it('shows pictures, plays audio and pages a PDF in their own views, by keys', async () => {
    const list = [red, green, tone, boxes, notPdf];
    const { context, page, problems } = await openViewer({ path: red, list });
    try {
      const image = page.locator('#tw-viewer-image');
      await page.waitForFunction(
        () => document.querySelector('#tw-viewer-image')?.naturalWidth === 64,
      );
      assert.match(await image.getAttribute('src'), /^\/checked\/.*kind=image/);
      await page.keyboard.press('i');
      await page.locator('#tw-viewer-info', { hasText: '64 × 48' }).waitFor();
      // F puts a picture's window in full screen; Esc leaves full screen before it closes anything.
      const fullScreen = (on) =>
        page.waitForRequest(
          (r) =>
            r.url().endsWith('/ipc/__window/set-fullscreen') && r.postDataJSON()?.fullscreen === on,
        );
      let asked = fullScreen(true);
      await page.keyboard.press('f');
      await asked;
      asked = fullScreen(false);
      await page.keyboard.press('Escape');
      await asked;
      await image.waitFor();
      // V shows the text of the file, and again the picture.
      await page.keyboard.press('v');
      await page.locator('#tw-lister-text').waitFor();
      await page.keyboard.press('v');
      await image.waitFor();

      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.title === 'b-green.png - F3');
      await page.locator('.viewer-name', { hasText: 'b-green.png' }).waitFor();
      await page.waitForFunction(
        () => document.querySelector('#tw-viewer-image')?.naturalWidth === 30,
      );
      // PageUp steps back in a view that does not scroll; P forward again is N's opposite.
      await page.keyboard.press('PageUp');
      await page.waitForFunction(() => document.title === 'a-red.png - F3');
      await page.keyboard.press('n');
      await page.keyboard.press('n');

      await page.waitForFunction(() => document.title === 'tone.wav - F3');
      const audio = page.locator('#tw-viewer-audio');
      await audio.waitFor();
      await audio.evaluate((el) => (el.muted = true));
      // Space plays a player that is paused (the window may refuse to start it by itself).
      if (await audio.evaluate((el) => el.paused)) await page.keyboard.press(' ');
      await page.waitForFunction(
        () => document.querySelector('#tw-viewer-audio')?.currentTime > 0.5,
      );

      // The PDF reader asks for the size and tag first, then for ranges tied to that tag.
      const pdfRequests = [];
      page.on('request', (r) => {
        if (r.url().includes('kind=pdf'))
          pdfRequests.push({ method: r.method(), url: r.url(), range: r.headers().range });
      });
      await page.keyboard.press('n');
      await page.waitForFunction(() => document.title === 'd-boxes.pdf - F3');
      const pdf = page.locator('#tw-viewer-pdf');
      await page.locator('#tw-viewer-pdf[data-page="1"]').waitFor();
      await page.locator('#tw-lister-status', { hasText: '第 1 / 2 頁' }).waitFor();
      // The first page is the red box.
      const centre = () =>
        pdf.evaluate((c) => [
          ...c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data,
        ]);
      assert.deepEqual((await centre()).slice(0, 3), [255, 0, 0]);
      assert.equal(pdfRequests[0].method, 'HEAD');
      assert.ok(pdfRequests.length > 1);
      for (const r of pdfRequests.slice(1)) {
        assert.match(r.url, /&version=[0-9a-f]{64}$/);
        assert.match(r.range, /^bytes=\d+-\d+$/);
      }
      await page.keyboard.press('PageDown');
      await page.locator('#tw-viewer-pdf[data-page="2"]').waitFor();
      await page.locator('#tw-lister-status', { hasText: '第 2 / 2 頁' }).waitFor();
      assert.deepEqual((await centre()).slice(0, 3), [0, 0, 255]);
      // Past the last page stays there; Home goes back to the first.
      await page.keyboard.press('PageDown');
      await page.keyboard.press('Home');
      await page.locator('#tw-viewer-pdf[data-page="1"]').waitFor();

      // A text under a PDF name is refused by the gate and shown as text.
      await page.keyboard.press('n');
      await page.locator('#tw-lister-text', { hasText: 'only words, no document' }).waitFor();

      const closing = page.waitForRequest((r) => r.url().endsWith('/ipc/__window/close'));
      await page.keyboard.press('Escape');
      await closing;
      // The gate's refusal of the false PDF is the one failed answer.
      assert.deepEqual(
        problems.map((p) => p.replace(/http:\/\/[^/]+/, '')),
        ['answer 400 for /ipc/checked_open: OPEN_FORMAT_REFUSED'],
      );
    } finally {
      await context.close();
    }
  });
});
