// F3 on an Office document tries the native preview first. This build has no previewer for
// Office documents, so the back end answers "unavailable" at once and the built-in preview
// follows by itself; a native preview that takes its time can be left with "改用內建預覽" from the
// keyboard, and is then withdrawn with its own request id.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindowOn, useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-office-native-'));
writeFileSync(join(root, 'memo.md'), '# Memo\n\nThe memo text.\n');
execFileSync('pandoc', [join(root, 'memo.md'), '-o', join(root, 'memo.docx')]);

describe('the native Office preview', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('office-native');
  after(() => rmSync(root, { recursive: true, force: true }));

  /** The native-preview calls the page makes, with their arguments and answers. */
  function watchNative(page) {
    const calls = [];
    page.on('request', (request) => {
      const command = request.url().match(/\/ipc\/(office_preview_(?:native|stop))$/)?.[1];
      if (command) calls.push({ command, args: JSON.parse(request.postData() ?? 'null') });
    });
    return calls;
  }

  async function onMemo(steps) {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: root,
      watch: watchFaults,
    });
    try {
      await page.locator('#tw-pane-0 [data-name="memo.docx"]').click();
      await steps(page);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }

  it('falls back to the built-in preview when no previewer answers', async () => {
    await onMemo(async (page) => {
      const calls = watchNative(page);
      const answered = page.waitForResponse(/\/ipc\/office_preview_native$/);
      await page.keyboard.press('F3');
      assert.equal(await (await answered).json(), 'unavailable');
      await page.frameLocator('#tw-office-frame').getByText('The memo text.').waitFor();
      const native = calls.find((c) => c.command === 'office_preview_native');
      assert.equal(native.args.path, join(root, 'memo.docx'));
      assert.equal(native.args.title, 'Office 預覽');
      assert.ok(Number.isInteger(native.args.request) && native.args.request >= 0);
      assert.ok(native.args.request < 2 ** 32);
      // Leaving the view withdraws the preview it asked for.
      const stopped = page.waitForRequest(/\/ipc\/office_preview_stop$/);
      await page.keyboard.press('Escape');
      await page.locator('#tw-viewer-own').waitFor({ state: 'detached' });
      await stopped;
      assert.deepEqual(
        calls.filter((c) => c.command === 'office_preview_stop').map((c) => c.args.request),
        [native.args.request],
      );
    });
  });

  it('switches to the built-in preview with 改用內建預覽 while the native one is pending', async () => {
    await onMemo(async (page) => {
      const calls = watchNative(page);
      // A previewer that takes its time: the answer is held until the user has switched.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route(/\/ipc\/office_preview_native$/, async (route) => {
        await held;
        await route.continue();
      });
      await page.keyboard.press('F3');
      await page.getByText('正在開啟 Office 預覽…').waitFor();
      await page.locator('#tw-office-builtin:focus', { hasText: '改用內建預覽' }).waitFor();
      const stopped = page.waitForRequest(/\/ipc\/office_preview_stop$/);
      await page.keyboard.press('Enter');
      await page.frameLocator('#tw-office-frame').getByText('The memo text.').waitFor();
      const stop = JSON.parse((await stopped).postData());
      const native = calls.find((c) => c.command === 'office_preview_native');
      assert.equal(stop.request, native.args.request);
      // The late answer changes nothing: the built-in preview stays.
      const late = page.waitForResponse(/\/ipc\/office_preview_native$/);
      release();
      await late;
      await page.frameLocator('#tw-office-frame').getByText('The memo text.').waitFor();
      assert.equal(await page.locator('#tw-office-native').count(), 0);
      await page.keyboard.press('Escape');
      await page.locator('#tw-viewer-own').waitFor({ state: 'detached' });
    });
  });
});
