// The AI halves of the rename dialog, the space and program-data advisers and a job's error list
// in chromium against a page host whose AI requests go to a scripted provider on loopback, from
// the keyboard: what would be sent is shown before anything leaves, the default button takes
// the focus, Enter does it. The folder-content scope chosen in the settings is what the features
// send.

import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, it } from 'node:test';
import { AI_PAGEHOST, answerWith, received, storeKey } from './scriptedAi.mjs';
import { callHost, eventually, openMainWindowOn, useHostAndBrowser } from './support.mjs';

/** The user message of the only request the provider received. */
function sentPrompt() {
  const sent = received();
  assert.equal(sent.length, 1);
  return JSON.parse(sent[0].body).messages[1].content;
}

describe('the AI dialogs against a scripted provider', { timeout: 240_000 }, () => {
  const harness = useHostAndBrowser('ai-dialogs', { pagehost: AI_PAGEHOST });

  before(async () => {
    await storeKey('deepseek-api-key', 'sk-dialogsTestKey0123456789');
    assert.equal(await callHost(harness.host, 'ai_set_provider', { provider: 'deepseek' }), null);
  });

  async function inWindow(left, steps) {
    const { context, page, problems } = await openMainWindowOn(harness, { left });
    try {
      await steps(page);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }

  it('renames by an instruction with Alt+R, the proposals reviewed before Enter renames', async () => {
    const folder = join(harness.dataHome, 'rename');
    mkdirSync(folder);
    for (const name of ['b.jpg', 'a.jpg']) writeFileSync(join(folder, name), name);
    await inWindow(folder, async (page) => {
      answerWith({
        renames: [
          { id: 0, name: ' 01-a.jpg ' },
          { id: 1, name: '02-b.jpg' },
        ],
      });
      await page.locator('#tw-pane-0 [data-name="a.jpg"]').click();
      await page.keyboard.press('Control+a');
      await page.keyboard.press('Alt+r');
      await page.locator('#tw-rename-ai-instruction:focus').waitFor();
      assert.match(
        await page.locator('#tw-rename-ai-note').innerText(),
        /送出 2 個項目的名稱、大小與日期,以及各資料夾是不是空的/,
      );
      await page.keyboard.type('number them');
      await page.keyboard.press('Enter');
      await page.locator('#tw-rename-apply:focus').waitFor();
      const prompt = sentPrompt();
      assert.match(prompt, /Instruction: number them/);
      assert.match(prompt, /"a\.jpg"/);
      // The proposal's blanks are gone and every row was checked; nothing is renamed yet.
      const news = await page
        .locator('#tw-rename-rows .rename-new')
        .evaluateAll((inputs) => inputs.map((i) => i.value));
      assert.deepEqual(news, ['01-a.jpg', '02-b.jpg']);
      assert.deepEqual(readdirSync(folder).sort(), ['a.jpg', 'b.jpg']);
      await page.keyboard.press('Enter');
      await page.locator('#tw-rename-rows').waitFor({ state: 'detached' });
      await eventually(() => readdirSync(folder).sort(), ['01-a.jpg', '02-b.jpg'], 'the renames');
      const journal = await callHost(harness.host, 'journal_list', {});
      assert.match(JSON.stringify(journal), /AI 批次重新命名 2 個項目/);
    });
  });

  it('sends the folder-content scope chosen in the settings', async () => {
    const folder = join(harness.dataHome, 'scoped');
    mkdirSync(join(folder, 'album'), { recursive: true });
    writeFileSync(join(folder, 'album', 'inside-name.png'), 'png');
    await inWindow(folder, async (page) => {
      await page.keyboard.press('Control+,');
      const depth = page.locator('#tw-setting-ai-depth');
      await depth.focus();
      await page.keyboard.press('ArrowDown');
      await eventually(() => depth.inputValue(), '1', 'the chosen depth');
      await page.keyboard.press('Escape');
      await depth.waitFor({ state: 'detached' });

      answerWith({ items: [{ id: 0, name: 'album', what: 'Pictures.', risk: 'mine' }] });
      await page.locator('#tw-pane-0 [data-name="album"]').click();
      await page.keyboard.press('Alt+i');
      await page.locator('#tw-whatis-items li').first().waitFor();
      assert.match(sentPrompt(), /inside-name\.png/);
      await page.keyboard.press('Escape');
    });
    const settings = await callHost(harness.host, 'load_settings', {});
    assert.deepEqual(settings.aiScope, { depth: 1, size: false, newest: false, exts: false });
  });

  it('asks the space advisor about the biggest items with Alt+Shift+D', async () => {
    const folder = join(harness.dataHome, 'space');
    mkdirSync(join(folder, 'renders'), { recursive: true });
    const big = join(folder, 'renders', 'frame.raw');
    writeFileSync(big, '');
    truncateSync(big, 60 << 20);
    await inWindow(folder, async (page) => {
      answerWith({
        items: [{ id: 0, name: 'renders/frame.raw', what: 'A rendered frame.', risk: 'safe' }],
      });
      await page.keyboard.press('Alt+Shift+D');
      const ask = page.locator('#tw-space-ai');
      await ask.waitFor({ timeout: 60_000 });
      await ask.focus();
      await page.keyboard.press('Enter');
      const confirm = page.locator('#tw-space-ai-confirm');
      await confirm.waitFor();
      assert.match(await confirm.innerText(), /個項目的相對路徑、大小與檔案數/);
      assert.match(await confirm.innerText(), /送往/);
      assert.equal(received().length, 0);
      await page.locator('#tw-space-ai-send:focus').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('#tw-space-ai-status').waitFor();
      const prompt = sentPrompt();
      assert.match(prompt, /renders\/frame\.raw/);
      assert.doesNotMatch(prompt, new RegExp(harness.dataHome));
      const row = page.locator('#tw-space-big li[data-rel="renders/frame.raw"]');
      assert.match(await row.innerText(), /A rendered frame\. \(可以刪除\)/);
      await page.keyboard.press('Escape');
      await row.waitFor({ state: 'detached' });
    });
  });

  it('asks the program-data advisor about the large folders with Alt+Shift+A', async () => {
    const big = join(process.env.XDG_CONFIG_HOME, 'BigApp', 'data.bin');
    mkdirSync(join(big, '..'), { recursive: true });
    writeFileSync(big, '');
    truncateSync(big, 31457280);
    await inWindow(harness.dataHome, async (page) => {
      answerWith({
        items: [{ id: 0, name: '~/.config/BigApp', what: 'BigApp settings.', risk: 'mine' }],
      });
      await page.keyboard.press('Alt+Shift+A');
      const ask = page.locator('#tw-space-ai');
      await ask.waitFor({ timeout: 60_000 });
      await ask.focus();
      await page.keyboard.press('Enter');
      // The program-data adviser always reads the newest dates.
      assert.match(await page.locator('#tw-space-ai-confirm').innerText(), /最新的修改日期/);
      await page.locator('#tw-space-ai-send:focus').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('#tw-space-ai-status').waitFor();
      const body = JSON.parse(received()[0].body);
      assert.match(JSON.stringify(body.messages), /~\/\.config/);
      const row = page.locator('#tw-appdata .cleanup-item[data-rel="~/.config/BigApp"]');
      assert.match(await row.innerText(), /BigApp settings\. \(你的檔案\)/);
    });
  });

  it('explains the failures of making folders after showing what would be sent', async () => {
    const folder = join(harness.dataHome, 'errors');
    mkdirSync(folder);
    writeFileSync(join(folder, 'plain.txt'), 'a file');
    await inWindow(folder, async (page) => {
      await page.keyboard.press('F7');
      await page.locator('#tw-name-prompt').waitFor();
      await page.keyboard.type('plain.txt/inner');
      await page.keyboard.press('Enter');
      const ask = page.locator('#tw-error-ai-ask');
      await ask.waitFor();
      answerWith({
        items: [{ n: 0, meaning: 'A file stands where a folder should.', fix: 'Rename it.' }],
      });
      await ask.focus();
      await page.keyboard.press('Enter');
      const groups = page.locator('#tw-error-ai-groups li');
      await groups.first().waitFor();
      // The failure as it will be sent, without the folder's path.
      assert.deepEqual(await groups.allInnerTexts(), [
        await page.locator('#tw-error-list li').first().innerText(),
      ]);
      assert.doesNotMatch(await groups.first().innerText(), new RegExp(folder));
      assert.equal(received().length, 0);
      await page.locator('#tw-error-ai-send:focus').waitFor();
      await page.keyboard.press('Enter');
      const result = page.locator('#tw-error-ai-result');
      await result.waitFor();
      assert.doesNotMatch(sentPrompt(), new RegExp(folder));
      assert.match(await result.innerText(), /A file stands where a folder should\./);
      assert.match(await result.innerText(), /怎麼處理:Rename it\./);
      await page.keyboard.press('Escape');
      await result.waitFor({ state: 'detached' });
    });
  });
});
