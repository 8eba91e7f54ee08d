// A video on a real OpenSSH server on loopback (sshd.mjs) is viewed with F3 in
// place: the viewer reads it through a remote stream, range by range, and no local copy is
// fetched; closing the viewer closes the stream, after which its name serves nothing. A picture
// is still fetched whole. It needs root; without it the journeys are skipped.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindow, typePathOf, unitOf, watchFaults } from './support.mjs';
import { isRoot, signInUntil, useSshdJourney } from './sshd.mjs';

const served = mkdtempSync(join(tmpdir(), 'tw-e2e-stream-'));
// Several mebibytes, so that the player reads it in more than one range.
execFileSync('/usr/bin/ffmpeg', [
  '-loglevel',
  'error',
  '-f',
  'lavfi',
  '-i',
  'testsrc2=d=6:s=640x480',
  '-c:v',
  'libvpx',
  '-b:v',
  '6M',
  '-deadline',
  'realtime',
  '-cpu-used',
  '8',
  join(served, 'b-clip.webm'),
]);
execFileSync('/usr/bin/convert', ['-size', '40x30', 'xc:blue', join(served, 'a-pic.png')]);

describe('viewing server media in place', { timeout: 120_000, skip: !isRoot }, () => {
  const { harness, sshd } = useSshdJourney('remote-stream');
  after(() => rmSync(served, { recursive: true, force: true }));

  /** The main window on the server folder, with a log of the commands the page called. */
  async function onServer() {
    const opened = await openMainWindow(harness, { locale: 'en-US', watch: watchFaults });
    const { page } = opened;
    const calls = [];
    page.on('request', (r) => {
      const at = r.url().indexOf('/ipc/');
      if (at >= 0) calls.push({ command: r.url().slice(at + 5), body: r.postData() });
    });
    await page.locator('#tw-pane-1 [data-name]').first().waitFor();
    await typePathOf(page, 1, `sftp://${sshd.user}@127.0.0.1:${sshd.port}${served}`);
    await signInUntil(page, unitOf(page, 1, 'b-clip.webm'));
    return { ...opened, calls };
  }
  const called = (calls, command) => calls.filter((c) => c.command === command);

  it('F3 shows a server video through a stream, seeks in it, and Esc closes the stream', async () => {
    const { context, page, problems, calls } = await onServer();
    try {
      const ranges = [];
      page.on('response', (r) => {
        if (r.url().includes('/checked/')) ranges.push(r.status());
      });
      const opening = page.waitForResponse((r) => r.url().endsWith('/ipc/remote_stream_open'));
      await unitOf(page, 1, 'b-clip.webm').click();
      await page.keyboard.press('F3');
      const token = await (await opening).json();
      assert.match(token, /^twstream-[0-9a-f]{16}\.webm$/);
      const video = page.locator('#tw-viewer-video');
      await video.waitFor();
      await page.waitForFunction(() => {
        const el = document.querySelector('#tw-viewer-video');
        return el?.videoWidth === 640 && el.readyState >= 2;
      });
      // A seek near the end reads a range far into the file.
      const seeked = await video.evaluate(
        (el) =>
          new Promise((done) => {
            el.pause();
            el.addEventListener('seeked', () => done({ at: el.currentTime, error: el.error }), {
              once: true,
            });
            el.currentTime = 5;
          }),
      );
      assert.ok(seeked.at > 4.5 && seeked.error === null, JSON.stringify(seeked));
      const src = await video.getAttribute('src');
      assert.ok(src.includes(encodeURIComponent(token)), src);
      assert.ok(ranges.includes(206), JSON.stringify(ranges));
      assert.deepEqual(called(calls, 'remote_view_fetch'), [], 'no local copy fetched');

      const closed = page.waitForResponse((r) => r.url().endsWith('/ipc/remote_stream_close'));
      await page.keyboard.press('Escape');
      assert.equal((await closed).request().postDataJSON().token, token);
      await video.waitFor({ state: 'detached' });
      // The name of the closed stream serves nothing any more.
      const status = await page.evaluate(
        (url) => fetch(url, { headers: { Range: 'bytes=0-9' } }).then((r) => r.status),
        src,
      );
      assert.equal(status, 404);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('F3 on a server picture still fetches it whole', async () => {
    const { context, page, problems, calls } = await onServer();
    try {
      const fetched = page.waitForResponse((r) => r.url().endsWith('/ipc/remote_view_fetch'));
      await unitOf(page, 1, 'a-pic.png').click();
      await page.keyboard.press('F3');
      const copy = await (await fetched).json();
      assert.equal(statSync(copy).size, statSync(join(served, 'a-pic.png')).size);
      await page.waitForFunction(
        () => document.querySelector('#tw-viewer-image')?.naturalWidth === 40,
      );
      const opened = called(calls, 'remote_stream_open');
      assert.equal(opened.length, 1);
      await page.keyboard.press('Escape');
      await page.locator('#tw-viewer-image').waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
