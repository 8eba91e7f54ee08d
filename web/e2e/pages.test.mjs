// Loads every page from the loopback page host in chromium: each renders without an error under
// the content-security policy. (The main page's commands and events: main-window.test.mjs.)

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { useHostAndBrowser } from './support.mjs';

const pages = [
  { file: 'index.html', title: 'Tarnwright Desk', bodyClass: '' },
  // Opened by no viewer_open, the viewer window's title bar names no file.
  { file: 'viewer.html', title: 'F3', heading: 'ViewerF3', bodyClass: '' },
  { file: 'confirm.html', title: 'Tarnwright Desk', bodyClass: 'confirm-page' },
  { file: 'rdp-ask.html', title: 'Tarnwright Desk', bodyClass: 'confirm-page rdp-win' },
  {
    file: 'rdp-banner.html',
    title: 'Tarnwright Desk',
    bodyClass: 'confirm-page rdp-win rdp-banner-page',
  },
  { file: 'editor.html', title: 'twedit', bodyClass: '' },
  { file: 'ssh.html', title: 'twssh', bodyClass: '' },
  { file: 'rdp.html', title: 'twrdp', bodyClass: '' },
];

describe('pages in chromium', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('pages');

  for (const { file, title, heading = title, bodyClass } of pages) {
    it(`${file} renders under the policy`, async () => {
      const { context, page, problems, res } = await harness.openPage(
        `${harness.host.origin}/${file}?token=${harness.host.token}`,
      );
      try {
        assert.equal(res.status(), 200);
        assert.match(res.headers()['content-security-policy'] ?? '', /script-src 'self'/);
        await page.locator('#root h1').waitFor();
        assert.equal(await page.title(), title);
        assert.equal(await page.locator('#root h1').textContent(), heading);
        assert.equal(await page.getAttribute('html', 'lang'), 'zh-Hant');
        assert.equal((await page.getAttribute('body', 'class')) ?? '', bodyClass);
        assert.equal(await page.locator('script:not([src])').count(), 0);
        // The main page calls commands whose parts are not built yet; command answers are checked
        // by main-window.test.mjs, this test is about loading under the policy.
        assert.deepEqual(
          problems.filter((p) => !/^answer 400 for .*\/ipc\/|status of 400/.test(p)),
          [],
        );
      } finally {
        await context.close();
      }
    });
  }

  it('commands without the token are refused', async () => {
    const res = await fetch(`${harness.host.origin}/ipc/is_debug_build`, {
      method: 'POST',
      body: '{}',
    });
    assert.notEqual(res.status, 200);
  });
});
