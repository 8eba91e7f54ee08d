// The editor window's colour theme in chromium against the loopback page host serving the editor
// program: a document window shows the main program's theme and takes a changed one when it gains
// focus again; a "--compare" start with a theme of its own shows that theme in its compare view
// whatever the main program's setting says. The old per-window theme choice is dropped.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { eventually, startPagehost, useHostAndBrowser } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-editor-theme-'));
after(() => rmSync(root, { recursive: true, force: true }));

const note = join(root, 'note.txt');
writeFileSync(note, 'a short note\n');
const left = join(root, 'left.txt');
const right = join(root, 'right.txt');
writeFileSync(left, 'one\ntwo\n');
writeFileSync(right, 'one\nthree\n');

const regainFocus = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

describe("the editor window's theme", { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('editor-theme', {
    args: ['--program', 'twedit', '--', note],
  });
  const setTheme = (theme) => {
    const dir = join(harness.dataHome, 'tarnwright');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'settings.json'), JSON.stringify({ theme }));
  };

  async function openEditor() {
    const context = await harness.browser.newContext({
      locale: 'zh-TW',
      viewport: { width: 1280, height: 800 },
    });
    // A theme chosen in the window by an older version.
    await context.addInitScript(() => localStorage.setItem('twedit-theme-mode', 'light'));
    const page = await context.newPage();
    await page.goto(`${harness.host.origin}/editor.html?token=${harness.host.token}`);
    const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    return { context, page, theme };
  }

  it('follows the main program and takes its change on the next focus', async () => {
    setTheme('silver');
    const { context, page, theme } = await openEditor();
    try {
      await page.locator('textarea').waitFor();
      await eventually(theme, 'silver', 'the inherited theme');
      assert.equal(
        await page.evaluate(() => localStorage.getItem('twedit-theme-mode')),
        null,
        'the old per-window choice is gone',
      );

      // The user goes to the main program, picks another theme and comes back. Headless
      // chromium keeps every page focused, so the window's return is the focus event the
      // window gets when it is activated again.
      setTheme('moranti');
      await page.keyboard.type('x');
      assert.equal(await theme(), 'silver', 'no new theme before the window gains focus');
      await regainFocus(page);
      await eventually(theme, 'moranti', 'the theme after focus');
    } finally {
      await context.close();
    }
  });

  it("shows a compare start's own theme in the compare view", async () => {
    await harness.host.stop();
    harness.host = await startPagehost('tw-pagehost', [
      '--program',
      'twedit',
      '--',
      '--compare',
      left,
      right,
      '--theme=nc',
    ]);
    setTheme('light');
    const { context, page, theme } = await openEditor();
    try {
      await page.getByTestId('compare-summary').waitFor();
      await eventually(theme, 'nc', 'the start theme');
      await page.keyboard.press('F8');
      await regainFocus(page);
      await page.keyboard.press('F8');
      // An inherited answer would land within a round trip; give it time to show.
      await page.waitForTimeout(500);
      assert.equal(await theme(), 'nc', 'the inherited theme does not come back');
    } finally {
      await context.close();
    }
  });
});
