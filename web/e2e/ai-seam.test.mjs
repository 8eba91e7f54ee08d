// The AI features end to end in chromium against a page host whose AI requests go to a scripted
// provider on loopback (tw-pagehost-ai), with the provider's key in the test's private keyring.
// The provider answers with what the test writes into its script folder and logs every request.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, it } from 'node:test';
import { AI_PAGEHOST, answerWith, received, storeKey } from './scriptedAi.mjs';
import {
  callHost,
  eventually,
  openMainWindowOn,
  selectedOf,
  useHostAndBrowser,
} from './support.mjs';

describe('the AI features against a scripted provider', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('ai-seam', { pagehost: AI_PAGEHOST });
  let tree;

  before(async () => {
    await storeKey('deepseek-api-key', 'sk-seamTestKey0123456789');
    assert.equal(await callHost(harness.host, 'ai_set_provider', { provider: 'deepseek' }), null);
    tree = join(harness.dataHome, 'tree');
    mkdirSync(tree);
    for (const name of ['holiday.jpg', 'shot.png', 'notes.txt', 'beach.jpg']) {
      writeFileSync(join(tree, name), name);
    }
  });

  it('selects by a sentence with Num + and the AI field', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, { left: tree });
    try {
      answerWith({
        matches: [
          { id: 0, name: 'beach.jpg' },
          { id: 3, name: 'holiday.jpg' },
        ],
      });
      await page.keyboard.press('NumpadAdd');
      await page.locator('#tw-selection-pattern:focus').waitFor();
      await page.keyboard.press('Tab');
      await page.locator('#tw-selection-ai:focus').waitFor();
      await page.keyboard.type('the holiday photos');
      await page.keyboard.press('Enter');
      await page.locator('#tw-selection-ai').waitFor({ state: 'detached' });
      const sent = received();
      assert.equal(sent.length, 1);
      const body = JSON.parse(sent[0].body);
      assert.match(JSON.stringify(body.messages), /the holiday photos/);
      assert.deepEqual(await selectedOf(page, 0), ['beach.jpg', 'holiday.jpg']);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('organises a folder with Alt+O: a step unticked, the rest applied, Ctrl+Z undoes it', async () => {
    const folder = join(harness.dataHome, 'organise');
    mkdirSync(folder);
    for (const name of ['a.jpg', 'b.jpg', 'c.txt']) writeFileSync(join(folder, name), name);
    const { context, page, problems } = await openMainWindowOn(harness, { left: folder });
    try {
      answerWith({
        summary: 'Pictures together',
        actions: [
          { op: 'mkdir', to: 'L', dir: 'Pictures' },
          { op: 'move', ids: ['L1', 'L2'], to: 'L', dir: 'Pictures' },
          { op: 'rename', id: 'L3', name: 'notes.txt' },
        ],
      });
      await page.keyboard.press('Alt+o');
      await page.locator('#tw-organize-instruction:focus').waitFor();
      await page.keyboard.type('put the pictures together');
      await page.keyboard.press('Enter');
      await page.getByText('Pictures together').waitFor();
      assert.match(JSON.stringify(JSON.parse(received()[0].body).messages), /put the pictures/);
      // Every step is previewed against the real folder before anything moves.
      const steps = page.locator('#tw-organize-steps li');
      await eventually(
        () => steps.locator('.organize-from').allTextContents(),
        ['', '[左] a.jpg', '[左] b.jpg', '[左] c.txt'],
        'the previewed steps',
      );
      assert.deepEqual(readdirSync(folder).sort(), ['a.jpg', 'b.jpg', 'c.txt']);

      // The rename is unticked from the keyboard; Enter outside a text field applies.
      await page.locator('#tw-organize-step-3').focus();
      await page.keyboard.press('Space');
      assert.equal(await page.locator('#tw-organize-step-3').isChecked(), false);
      await page.keyboard.press('Enter');
      await page.locator('#tw-organize-steps').waitFor({ state: 'detached' });
      await eventually(() => readdirSync(folder).sort(), ['Pictures', 'c.txt'], 'the applied plan');
      assert.deepEqual(readdirSync(join(folder, 'Pictures')).sort(), ['a.jpg', 'b.jpg']);

      await page.locator('#tw-pane-0 [data-name="Pictures"]').waitFor();
      await page.keyboard.press('Control+z');
      await page.locator('#tw-undo-confirm').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('#tw-undo-confirm').waitFor({ state: 'detached' });
      await eventually(
        () => ['a.jpg', 'b.jpg'].every((name) => existsSync(join(folder, name))),
        true,
        'the moved files back',
      );
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('tells what the entry under the cursor is with Alt+I and selects it when safe', async () => {
    const folder = join(harness.dataHome, 'whatis');
    mkdirSync(folder);
    for (const name of ['cache.tmp', 'thesis.docx']) writeFileSync(join(folder, name), name);
    const { context, page, problems } = await openMainWindowOn(harness, { left: folder });
    try {
      answerWith({
        items: [
          { id: 0, name: 'cache.tmp', what: 'A left-over temporary file.', risk: 'safe' },
          { id: 1, name: 'thesis.docx', what: 'A document.', risk: 'mine' },
        ],
      });
      await page.locator('#tw-pane-0 [data-name="cache.tmp"]').click();
      await page.keyboard.press('Alt+i');
      const items = page.locator('#tw-whatis-items li');
      await items.first().waitFor();
      // Nothing selected: only the entry under the cursor was asked about.
      const user = JSON.parse(received()[0].body).messages[1].content;
      assert.match(user, /cache\.tmp/);
      assert.doesNotMatch(user, /thesis/);
      assert.deepEqual(await items.allTextContents(), [
        'cache.tmp A left-over temporary file. (可以刪除)',
      ]);
      await page.locator('#tw-whatis-tick:focus').waitFor();
      await page.keyboard.press('Enter');
      await items.first().waitFor({ state: 'detached' });
      assert.deepEqual(await selectedOf(page, 0), ['cache.tmp']);
      assert.deepEqual(readdirSync(folder).sort(), ['cache.tmp', 'thesis.docx']);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
