// The AI halves of the selection dialog and the palette in chromium against the page host, from
// the keyboard: Num + and the AI field's Enter, the palette's Ctrl+Enter. With no key stored for
// the provider in force the AI gate panel opens instead of a request, and Esc leaves it.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { callHost, openMainWindow, useHostAndBrowser } from './support.mjs';

describe('the AI feature dialogs', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('ai-features');

  it('asks for the selection by a sentence, opening the AI gate when no key is stored', async () => {
    await callHost(harness.host, 'ai_set_provider', { provider: 'veldra' });
    const { context, page, problems } = await openMainWindow(harness);
    try {
      await page.locator('#tw-pane-0').waitFor();
      await page.keyboard.press('NumpadAdd');
      await page.locator('#tw-selection-pattern:focus').waitFor();
      await page.keyboard.press('Tab');
      await page.locator('#tw-selection-ai:focus').waitFor();
      await page.keyboard.type('last year\u2019s photos');
      await page.keyboard.press('Enter');
      await page.getByText('讓 Tarnwright Desk 幫你動腦').waitFor();
      await page.keyboard.press('Escape');
      await page.getByText('讓 Tarnwright Desk 幫你動腦').waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('finds a function in words with Ctrl+Enter in the palette, the gate first without a key', async () => {
    const { context, page, problems } = await openMainWindow(harness);
    try {
      await page.locator('#tw-pane-0').waitFor();
      await page.keyboard.press('F1');
      await page.locator('#tw-command-search:focus').waitFor();
      await page.keyboard.type('make the picture smaller');
      await page.locator('#tw-command-ai').waitFor();
      await page.keyboard.press('Control+Enter');
      await page.getByText('讓 Tarnwright Desk 幫你動腦').waitFor();
      await page.keyboard.press('Escape');
      await page.getByText('讓 Tarnwright Desk 幫你動腦').waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
