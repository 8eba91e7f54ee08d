// The confirm page in chromium against the loopback page host: a question asked by back-end code
// on a worker thread opens a confirm window; its page shows the question, sizes and shows its
// window, and its answer (a click, or Escape for no) reaches the waiting caller once.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { useHostAndBrowser } from './support.mjs';

describe('confirm windows in chromium', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('confirm');
  // The host reads the theme from its data folder.
  mkdirSync(join(harness.dataHome, 'tarnwright'), { recursive: true });
  const setTheme = (theme) =>
    writeFileSync(join(harness.dataHome, 'tarnwright', 'settings.json'), JSON.stringify({ theme }));

  const headers = () => ({ 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' });

  async function windows() {
    const res = await fetch(`${harness.host.origin}/test/windows`, { headers: headers() });
    assert.equal(res.status, 200);
    return res.json();
  }

  async function waitFor(check, what) {
    for (let i = 0; i < 200; i++) {
      const value = await check();
      if (value) return value;
      await new Promise((r) => setTimeout(r, 25));
    }
    throw new Error(`timed out waiting for ${what}`);
  }

  /** Asks a question as back-end code does; resolves with the caller's answer. */
  function ask(question) {
    return fetch(`${harness.host.origin}/test/confirm`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify(question),
    }).then(async (res) => {
      const text = await res.text();
      assert.equal(res.status, 200, text);
      return JSON.parse(text).answer;
    });
  }

  /** Opens the page of the question's window, once the window exists. */
  async function openQuestion(label) {
    const win = await waitFor(
      async () => (await windows()).find((w) => w.label === label),
      `window ${label}`,
    );
    assert.equal(win.page, 'confirm.html');
    assert.equal(win.visible, false);
    const { context, page, problems } = await harness.openPage(win.url, {
      context: { viewport: { width: 500, height: 240 } },
    });
    await page.locator('.confirm-buttons').waitFor();
    return { context, page, problems, win };
  }

  it('shows the question, shows its window and answers yes', async () => {
    const body = 'Send your AI key?\n\n        https://ai.example.com/\n\nHost: ai.example.com';
    const answer = ask({ title: 'Tarnwright Desk: confirm', body });
    const { context, page, problems } = await openQuestion('confirm-1');
    try {
      assert.equal(
        await page.locator('.confirm-head h1').textContent(),
        'Tarnwright Desk: confirm',
      );
      assert.equal(await page.locator('.confirm-mark').textContent(), '!');
      // Line breaks and the indent of the address stay.
      assert.equal(await page.locator('.confirm-body').innerText(), body);
      // The refusing button first, and focused; the accepting one marked as dangerous.
      const buttons = page.locator('.confirm-buttons button');
      assert.deepEqual(await buttons.allTextContents(), ['否', '是']);
      assert.equal(await page.evaluate(() => document.activeElement?.className), 'confirm-no');
      assert.equal(
        await page.getAttribute('.confirm-buttons button:nth-child(2)', 'class'),
        'confirm-yes',
      );
      assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');

      // The window took the content's height (whole pixels) and was shown.
      const height = await page.evaluate(() =>
        Math.ceil(document.querySelector('.confirm').getBoundingClientRect().height),
      );
      const shown = await waitFor(
        async () => (await windows()).find((w) => w.label === 'confirm-1' && w.visible),
        'the window to show',
      );
      assert.equal(shown.height, Math.min(Math.max(height, 120), 640));
      assert.equal(shown.width, 500);
      assert.equal(shown.center, true);

      await page.locator('.confirm-yes').click();
      assert.equal(await answer, true);
      // The question is over: its window is gone.
      assert.deepEqual(await windows(), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('answers no on Escape, once', async () => {
    setTheme('light');
    const answer = ask({ title: '刪除', body: '要刪除嗎?', okCancel: true });
    const { context, page, problems } = await openQuestion('confirm-2');
    try {
      assert.deepEqual(await page.locator('.confirm-buttons button').allTextContents(), [
        '取消',
        '確定',
      ]);
      assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
      await page.keyboard.press('Escape');
      assert.equal(await answer, false);
      // A later click finds no question to answer and sends nothing.
      await page.locator('.confirm-yes').click();
      await page.waitForTimeout(200);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      setTheme(null);
    }
  });

  it('answers no when the refusing button is pressed, under an unknown theme', async () => {
    setTheme('neon');
    const answer = ask({ title: 't', body: 'b' });
    const { context, page } = await openQuestion('confirm-3');
    try {
      assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
      await page.locator('.confirm-no').click();
      assert.equal(await answer, false);
    } finally {
      await context.close();
      setTheme(null);
    }
  });
});
