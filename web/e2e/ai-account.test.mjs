// The AI account section of the settings and the AI gate panel in chromium against the page
// host, keys in the throw-away keyring: a key saved after the page's hint about its form, copied
// through the program's own confirm window (marked secret on the clipboard), then removed; the
// gate panel driven from the keyboard alone. No key ever shows in a page.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, it } from 'node:test';
import {
  callHost,
  eventually,
  openMainWindow,
  privateKeyring,
  useHostAndBrowser,
} from './support.mjs';

describe('the AI account in chromium', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('ai-account');
  const headers = () => ({ 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' });
  const openAiKey = 'sk-proj-journeyKey0123456789';
  const gatewayKey = 'vdr-u-journey-gateway-1';

  async function lookup(entry) {
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: await privateKeyring() };
    try {
      return execFileSync(
        '/usr/bin/secret-tool',
        ['lookup', 'service', 'tarnwright', 'user', entry],
        {
          env,
          encoding: 'utf8',
        },
      );
    } catch {
      return null;
    }
  }

  async function services() {
    const res = await fetch(`${harness.host.origin}/test/services`, { headers: headers() });
    return res.json();
  }

  async function confirmWindow() {
    const res = await fetch(`${harness.host.origin}/test/windows`, { headers: headers() });
    const list = await res.json();
    return list.find((w) => w.page === 'confirm.html') ?? null;
  }

  it('saves a key after the hint, copies it after the question and removes it', async () => {
    const { context, page, problems } = await openMainWindow(harness);
    try {
      await page.locator('#tw-pane-0').waitFor();
      await page.keyboard.press('Control+Comma');
      const provider = page.locator('#tw-ai-provider');
      await provider.waitFor();
      await provider.selectOption('anthropic');
      const input = page.locator('#tw-ai-key');
      await input.focus();
      await page.keyboard.type(openAiKey);
      await page.getByText('這看起來是 OpenAI 的金鑰,不是 Anthropic Claude 的。').waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await eventually(() => provider.inputValue(), 'openai', 'the provider switched to OpenAI');
      await input.focus();
      await page.keyboard.press('Enter');
      await page.getByText('● 已連線').waitFor();
      assert.equal(await lookup('openai-api-key'), openAiKey);
      assert.equal((await page.content()).includes(openAiKey), false);

      await page.getByRole('button', { name: '移除金鑰' }).focus();
      await page.keyboard.press('Enter');
      await page.getByRole('button', { name: '複製到剪貼簿…' }).focus();
      await page.keyboard.press('Enter');
      let win = null;
      await eventually(
        async () => (win = await confirmWindow()) !== null,
        true,
        'the confirm window',
      );
      const asked = await harness.openPage(win.url, {
        context: { viewport: { width: 500, height: 300 } },
      });
      try {
        await asked.page.locator('.confirm-buttons').waitFor();
        const question = await asked.page.locator('body').innerText();
        assert.match(question, /sk-p…6789/);
        assert.equal(question.includes(openAiKey), false);
        await asked.page.locator('.confirm-yes').focus();
        await asked.page.keyboard.press('Enter');
      } finally {
        await asked.context.close();
      }
      await page.getByText('已複製金鑰;60 秒後會自動從剪貼簿清除').waitFor();
      const board = await services();
      assert.equal(board.clipboard.text, openAiKey);
      assert.equal(board.clipboardHint, 'secret');

      await page.getByRole('button', { name: '確認移除' }).focus();
      await page.keyboard.press('Enter');
      await page.getByText('已移除金鑰').waitFor();
      assert.equal(await lookup('openai-api-key'), null);
      assert.equal((await page.content()).includes(openAiKey), false);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('enables AI from the gate panel with the keyboard alone', async () => {
    // The gateway in force (the test before chose OpenAI).
    assert.equal(await callHost(harness.host, 'ai_set_provider', { provider: 'veldra' }), null);
    const { context, page, problems } = await openMainWindow(harness);
    try {
      await page.locator('#tw-pane-0').waitFor();
      await page.keyboard.press('F1');
      const search = page.locator('#tw-command-search');
      await search.waitFor();
      await page.keyboard.type('AI 儲值頁:看看如何開通');
      await page.keyboard.press('Enter');
      await page.getByText('讓 Tarnwright Desk 幫你動腦').waitFor();
      // Without a partner credential there is no top-up button; the key link has the focus.
      assert.equal(await page.getByText('立即儲值,解鎖 AI  ›').count(), 0);
      await eventually(
        () => page.evaluate(() => document.activeElement?.textContent ?? null),
        '我已經有金鑰',
        'the focus on the key link',
      );
      await page.keyboard.press('Enter');
      await page.locator('#tw-ai-gate-key:focus').waitFor();
      await page.keyboard.type(gatewayKey);
      await page.keyboard.press('Enter');
      await page.getByText('讓 Tarnwright Desk 幫你動腦').waitFor({ state: 'detached' });
      assert.equal(await lookup('veldra-user-key'), gatewayKey);

      // Esc closes the panel unchanged.
      await page.keyboard.press('F1');
      await search.waitFor();
      await page.keyboard.type('AI 儲值頁(點數用完的樣子)');
      await page.keyboard.press('Enter');
      await page.getByText('點數用完了,補充一點就能繼續').waitFor();
      await page.keyboard.press('Escape');
      await page.getByText('點數用完了,補充一點就能繼續').waitFor({ state: 'detached' });
      // With a gateway key the credit pill asks for the balance, which this host has no gateway
      // to answer: that refusal (and the browser's note of it) is the only fault.
      const balanceAsked = (p) =>
        p.endsWith('/ipc/ai_balance') ||
        p ===
          'console error: Failed to load resource: the server responded with a status of 400 (Bad Request)';
      assert.deepEqual(
        problems.filter((p) => !balanceAsked(p)),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
