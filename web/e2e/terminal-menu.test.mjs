// The terminal button and menu of the main window in chromium against the loopback page host: the
// host's terminal emulator is the stand-in of support.mjs, and the user's shell a script that
// writes the folder it starts in, so a launch shows up as a file.

import assert from 'node:assert/strict';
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
import { after, beforeEach, describe, it } from 'node:test';
import { openMainWindowOn, useHostAndBrowser } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-term-'));
const folder = join(root, 'work dir');
mkdirSync(folder);
writeFileSync(join(folder, 'a.txt'), 'a');
const record = join(root, 'started-in');
const shell = join(root, 'recording-shell');
writeFileSync(shell, '#!/bin/sh\npwd > "$TW_E2E_TERM_RECORD"\n');
chmodSync(shell, 0o755);
// The page host started below inherits these: its launches run the recording shell.
process.env.SHELL = shell;
process.env.TW_E2E_TERM_RECORD = record;

async function startedIn() {
  for (let i = 0; i < 100; i++) {
    if (existsSync(record)) {
      const text = readFileSync(record, 'utf8');
      if (text.endsWith('\n')) return text.trimEnd();
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return null;
}

describe('terminal menu', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('terminal-menu');
  after(() => rmSync(root, { recursive: true, force: true }));
  beforeEach(() => rmSync(record, { force: true }));

  async function open() {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: folder,
      width: 1400,
    });
    const faults = () => problems.filter((p) => p.startsWith('page error'));
    await page.locator('#tw-pane-0 .file-row[data-name="a.txt"]').click();
    return { context, page, faults };
  }

  it('scans, lists the kinds and opens the chosen one in the pane folder', async () => {
    const { context, page, faults } = await open();
    try {
      await page.keyboard.press('Alt+t');
      const menu = page.locator('#tw-term-menu');
      await menu.waitFor();
      assert.match(await menu.locator('.term-head').innerText(), /work dir/);
      // The first opening scans: the rows carry the back end's labels.
      await menu.locator('.term-row[data-kind="cmd"]', { hasText: '登入 shell' }).waitFor();
      // The login shell once, PowerShell 7 only where installed, the coding tools; no Git Bash.
      const kinds = await menu
        .locator('.term-row')
        .evaluateAll((rows) => rows.map((r) => r.dataset.kind));
      assert.deepEqual(
        kinds.filter((k) => k !== 'pwsh'),
        ['cmd', 'claude', 'codex'],
      );

      await page.keyboard.press('1');
      await menu.waitFor({ state: 'detached' });
      assert.equal(await startedIn(), folder);

      // The button opens the kind used last, now named in its tooltip.
      rmSync(record, { force: true });
      const button = page.locator('#tw-term-open-0');
      await page.waitForFunction(
        () =>
          document.getElementById('tw-term-open-0')?.title === '在此開啟 登入 shell (Ctrl+Shift+T)',
      );
      await button.click();
      assert.equal(await startedIn(), folder);

      // The caret opens the menu below the buttons; Escape closes it without a launch.
      rmSync(record, { force: true });
      await page.locator('#tw-term-caret-0').click();
      await menu.waitFor();
      const caret = await page.locator('#tw-term-caret-0').boundingBox();
      const box = await menu.boundingBox();
      assert.ok(box.y >= caret.y + caret.height, 'the menu hangs below the buttons');
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      assert.equal(existsSync(record), false);
      assert.deepEqual(faults(), []);
    } finally {
      await context.close();
    }
  });

  it('shows a failed elevated launch as an error and starts nothing', async () => {
    const { context, page, faults } = await open();
    try {
      await page.keyboard.press('Alt+t');
      await page.locator('#tw-term-menu').waitFor();
      await page.keyboard.press('Shift+Digit1');
      await page.locator('.toast.error').first().waitFor();
      assert.equal(existsSync(record), false);
      assert.deepEqual(faults(), []);
    } finally {
      await context.close();
    }
  });
});
