// Loads every page from the loopback page host in chromium: each renders without an error under
// the content-security policy, and the main page reaches the back end both ways.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startPagehost, watchPage } from './support.mjs';

const pages = [
  { file: 'index.html', title: 'Tarnwright Desk', bodyClass: '' },
  { file: 'viewer.html', title: 'F3', bodyClass: '' },
  { file: 'confirm.html', title: 'Tarnwright Desk', bodyClass: 'confirm-page' },
  { file: 'rdp-ask.html', title: 'Tarnwright Desk', bodyClass: 'confirm-page rdp-win' },
  { file: 'rdp-banner.html', title: 'Tarnwright Desk', bodyClass: 'confirm-page rdp-win rdp-banner-page' },
  { file: 'editor.html', title: 'twedit', bodyClass: '' },
  { file: 'ssh.html', title: 'twssh', bodyClass: '' },
  { file: 'rdp.html', title: 'twrdp', bodyClass: '' },
];

describe('pages in chromium', { timeout: 120_000 }, () => {
  let host;
  let browser;

  before(async () => {
    host = await startPagehost();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  async function openPage(path) {
    const context = await browser.newContext();
    const page = await context.newPage();
    const problems = await watchPage(page);
    const res = await page.goto(`${host.origin}/${path}`);
    return { context, page, problems, res };
  }

  for (const { file, title, bodyClass } of pages) {
    it(`${file} renders under the policy`, async () => {
      const { context, page, problems, res } = await openPage(`${file}?token=${host.token}`);
      try {
        assert.equal(res.status(), 200);
        assert.match(res.headers()['content-security-policy'] ?? '', /script-src 'self'/);
        await page.locator('#root h1').waitFor();
        assert.equal(await page.title(), title);
        assert.equal(await page.locator('#root h1').textContent(), title);
        assert.equal(await page.getAttribute('html', 'lang'), 'zh-Hant');
        assert.equal((await page.getAttribute('body', 'class')) ?? '', bodyClass);
        assert.equal(await page.locator('script:not([src])').count(), 0);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  it('the main page calls a command and receives an event', async () => {
    const { context, page, problems } = await openPage(`index.html?token=${host.token}`);
    try {
      const debugBuild = page.locator('#tw-debug-build');
      await page.waitForFunction(() => document.getElementById('tw-debug-build')?.textContent);
      assert.equal(await debugBuild.textContent(), 'false');

      // The page subscribes when it starts; the stream may not be connected yet when the first
      // event goes out, so emit until the page shows it.
      const payload = { path: '/tmp/目錄 a', action: 'open' };
      const shown = page.locator('#tw-open-path');
      for (let i = 0; ; i++) {
        const res = await fetch(`${host.origin}/test/emit`, {
          method: 'POST',
          headers: { 'X-Tw-Token': host.token, 'Content-Type': 'application/json' },
          body: JSON.stringify({ event: 'open-path', payload }),
        });
        assert.equal(res.status, 200, await res.text());
        if ((await shown.textContent()) || i === 40) break;
        await page.waitForTimeout(250);
      }
      assert.deepEqual(JSON.parse((await shown.textContent()) || 'null'), payload);

      // A later page without the token in its address keeps the token of the first load.
      await page.goto(`${host.origin}/index.html`);
      await page.waitForFunction(() => document.getElementById('tw-debug-build')?.textContent);
      assert.equal(await debugBuild.textContent(), 'false');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('commands without the token are refused', async () => {
    const res = await fetch(`${host.origin}/ipc/is_debug_build`, { method: 'POST', body: '{}' });
    assert.notEqual(res.status, 200);
  });
});
