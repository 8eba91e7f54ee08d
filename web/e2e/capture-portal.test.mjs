// Screen recording and screenshots in a Wayland session, in chromium against the loopback page
// host: the host is told the session is Wayland and finds the stand-in portal (the test build's
// tw_fake_portal) on the page hosts' private session bus, its screen cast on a private PipeWire
// daemon, and its sound on a private sound server. The portal's chooser is the one target, the stop key is
// not offered, and the recording is stopped by the dialog's button from the keyboard.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openMainWindow, privateKeyring, useHostAndBrowser } from './support.mjs';
import {
  endHelpers,
  openFromPalette,
  startHelper as start,
  startSoundServer,
  until,
} from './capture-support.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'tw-e2e-portal-'));
const buildDir = resolve(process.env.TW_BUILD_DIR || resolve(import.meta.dirname, '../../build'));
/** The first line a child prints that `test` accepts. */
function lineOf(child, test, what) {
  return new Promise((done, fail) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      if (test(line)) done(line.trim());
    });
    child.once('exit', () => fail(new Error(`${what} ended early`)));
  });
}

describe('screen capture through the portals', { timeout: 180_000 }, () => {
  before(async () => {
    const run = join(scratch, 'run');
    mkdirSync(run, { recursive: true });
    // The session bus the page host is started on.
    const bus = await privateKeyring();
    // The session type alone tells the capture it runs under Wayland; the page host's own
    // windows stay on the X server the test runs under.
    process.env.XDG_SESSION_TYPE = 'wayland';

    writeFileSync(
      join(scratch, 'pipewire.conf'),
      `context.properties = { core.daemon = true core.name = pipewire-0 support.dbus = false }
context.spa-libs = { support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-access args = { } }
]
`,
    );
    const runtime = { HOME: scratch, XDG_RUNTIME_DIR: run, PIPEWIRE_RUNTIME_DIR: run };
    start('/usr/bin/pipewire', ['-c', join(scratch, 'pipewire.conf')], runtime);
    await until(() => existsSync(join(run, 'pipewire-0')), 'the PipeWire daemon');

    const shot = join(scratch, 'portal-shot.png');
    execFileSync('/usr/bin/convert', ['-size', '40x24', 'xc:#3366cc', `PNG32:${shot}`]);
    const portal = start(
      join(buildDir, 'tests/tw_fake_portal'),
      ['--png', shot, '--pipewire', join(run, 'pipewire-0'), '--size', '320x240'],
      { ...runtime, DBUS_SESSION_BUS_ADDRESS: bus },
      ['ignore', 'pipe', 'ignore'],
    );
    await lineOf(portal, (line) => line === 'ready', 'the stand-in portal');

    // Without the display too: through it the server would start a session bus of its own.
    await startSoundServer(scratch, { DISPLAY: '' });
    mkdirSync(join(process.env.HOME, 'Pictures'), { recursive: true });
    mkdirSync(join(process.env.HOME, 'Videos'), { recursive: true });
  });
  const harness = useHostAndBrowser('capture-portal');
  after(async () => {
    await endHelpers();
    rmSync(scratch, { recursive: true, force: true });
  });

  it('records the chosen screen until the stop button and takes a screenshot', async () => {
    const { context, page, problems } = await openMainWindow(harness, { width: 1400 });
    try {
      await page.locator('#tw-pane-0 .file-row[data-name]').first().waitFor();

      await openFromPalette(page, '螢幕錄影');
      const target = page.locator('#tw-capture-target');
      await target.waitFor();
      await target.locator('option').first().waitFor({ state: 'attached' });
      // One target: the portal's chooser picks the screen, so it has no size yet.
      assert.deepEqual(await target.locator('option').allInnerTexts(), ['螢幕 1']);
      const path = page.locator('#tw-record-path');
      await path.focus();
      const video = join(process.env.HOME, 'Videos', 'portal.mp4');
      await path.fill(video);
      await page.keyboard.press('Enter');
      const status = page.locator('#tw-record-status');
      await status
        .filter({ hasText: '正在錄影' })
        .waitFor({ timeout: 20_000 })
        .catch(async (err) => {
          throw new Error(`${err.message}\n${await page.locator('[role="dialog"]').innerText()}`);
        });
      // No global key in a Wayland session: the dialog points to its button.
      await page.getByText('停止快捷鍵目前無法使用。請用「停止錄影」按鈕。').waitFor();
      assert.equal(await page.getByText('Ctrl+Shift+F11 可在其他視窗停止錄影。').count(), 0);
      await new Promise((done) => setTimeout(done, 1500));
      await page.locator('#tw-record-stop').focus();
      await page.keyboard.press('Enter');
      await status.filter({ hasText: '錄影已儲存' }).waitFor({ timeout: 20_000 });
      const probe = execFileSync('/usr/bin/ffprobe', [
        '-v',
        'error',
        '-select_streams',
        'v:0',
        '-show_entries',
        'stream=codec_name,width,height,r_frame_rate',
        '-of',
        'csv=p=0',
        video,
      ])
        .toString()
        .trim();
      assert.equal(probe, 'h264,320,240,30/1');
      await page.keyboard.press('Escape');
      await target.waitFor({ state: 'detached' });

      await openFromPalette(page, '螢幕截圖');
      await target.locator('option').first().waitFor({ state: 'attached' });
      await page.keyboard.press('Enter');
      await page
        .locator('#tw-capture-status', { hasText: '截圖已儲存 · 40 × 24' })
        .waitFor({ timeout: 15_000 });
      const shots = readdirSync(join(process.env.HOME, 'Pictures'));
      assert.equal(shots.length, 1);
      assert.match(shots[0], /^TW-\d{4}-\d\d-\d\d-\d{6}\.png$/);
      await page.keyboard.press('Escape');
      await target.waitFor({ state: 'detached' });
      assert.deepEqual(
        problems.filter((p) => p.startsWith('page error')),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
