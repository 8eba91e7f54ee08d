// The batch conversion in chromium against the loopback page host, through real keys on a real
// folder: Ctrl+Shift+K on a mixed selection plans it (pictures, music, what is left out and why),
// a changed setting plans it again, Enter starts the batch, which the data folder then holds;
// a batch waiting for review previews a converted file and comes back, stores an unticked file
// and asks to replace only the ticked ones; a batch that another process owns (it holds the queue's lock) is shown read-only in a second
// page host on the same data folder, with only a close button, until the lock is free again.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, describe, it } from 'node:test';
import { inMainWindow, startPagehost, useHostAndBrowser, watchFaults } from './support.mjs';

const tree = mkdtempSync(join(tmpdir(), 'tw-e2e-convert-'));
const mixed = join(tree, 'mixed');
mkdirSync(mixed);
const ffmpeg = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=320x240', '-frames:v', '1', join(mixed, 'photo.png'));
ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', join(mixed, 'song.wav'));
writeFileSync(join(mixed, 'notes.txt'), 'not media');

// A batch converted earlier and waiting for review: two pictures, each with its converted file
// beside it under the hidden name the conversion gives it.
const review = join(tree, 'review');
mkdirSync(review);
for (const name of ['a', 'b']) {
  ffmpeg(
    '-f',
    'lavfi',
    '-i',
    'testsrc=size=640x480',
    '-frames:v',
    '1',
    join(review, `${name}.png`),
  );
  ffmpeg('-i', join(review, `${name}.png`), '-q:v', '8', join(review, `.twconv-e2e-${name}.jpg`));
}

/** The stamp of a file as the queue file records it (its numbers beyond 2^53 as written). */
function stampOf(path) {
  const st = statSync(path, { bigint: true });
  const ino = [];
  for (let i = 0n; i < 16n; i++) ino.push(Number((st.ino >> (8n * i)) & 0xffn));
  return `{"id":[${st.dev},[${ino.join(',')}]],"len":${st.size},"modified_ns":${st.mtimeNs},"change_time":${st.ctimeNs}}`;
}

function reviewQueue() {
  const items = ['a', 'b'].map((name, i) => {
    const src = join(review, `${name}.png`);
    const out = join(review, `.twconv-e2e-${name}.jpg`);
    return (
      `{"id":${i + 1},"src":${JSON.stringify(src)},"kind":"image","ext":"jpg",` +
      `"out":${JSON.stringify(out)},"status":"done","progress":100,` +
      `"inBytes":${statSync(src).size},"outBytes":${statSync(out).size},"error":"",` +
      `"keep":true,"finalPath":"","sourceVersion":${stampOf(src)},"outputVersion":${stampOf(out)}}`
    );
  });
  return (
    '{"session":"e2e-1","settings":{"goal":"save","imageQuality":85,"audioFmt":"m4a",' +
    `"audioKbps":192,"videoFactor":0.6},"mode":"review","items":[${items.join(',')}],"running":false}`
  );
}

/**
 * Another process holding the queue's lock as a converting window does: the same kind of lock
 * (an open-file lock over the whole file), waited for while a runner of the first host still
 * holds it. Resolves with its release.
 */
async function holdQueueLock(lockPath) {
  const child = spawn(
    'python3',
    [
      '-c',
      [
        'import fcntl, os, struct, sys',
        `fd = os.open(${JSON.stringify(lockPath)}, os.O_RDWR | os.O_CREAT, 0o600)`,
        "fcntl.fcntl(fd, fcntl.F_OFD_SETLKW, struct.pack('hhqqi', fcntl.F_WRLCK, 0, 0, 0, 0))",
        "print('locked', flush=True)",
        'sys.stdin.read()',
      ].join('\n'),
    ],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const line = await new Promise((done) =>
    createInterface({ input: child.stdout }).once('line', done),
  );
  assert.equal(line, 'locked');
  const exited = new Promise((done) => child.once('exit', done));
  return () => {
    child.stdin.end();
    return exited;
  };
}

describe('batch conversion', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('convert');
  // Replaced originals go to the home trash of the test's own HOME.
  process.env.XDG_DATA_HOME = join(process.env.HOME, '.local', 'share');
  const trashFiles = join(process.env.HOME, '.local', 'share', 'Trash', 'files');
  const dataFolder = join(harness.dataHome, 'tarnwright');
  const queueFile = join(dataFolder, 'convert-queue.json');
  after(() => rmSync(tree, { recursive: true, force: true }));

  const row = (page, name) => page.locator(`#tw-pane-0 [data-name="${name}"]`);
  const select = async (page, names) => {
    for (const name of names) {
      await row(page, name).click();
      await page.keyboard.press('Insert');
    }
  };

  it('plans a mixed selection and starts it with Enter', async () => {
    await inMainWindow(harness, { left: mixed, width: 1400, watch: watchFaults }, async (page) => {
      // Nothing selected: the dialog does not open.
      await row(page, 'photo.png').click();
      await page.keyboard.press('Control+Shift+K');
      await page.getByText('請先選取檔案').waitFor();

      await select(page, ['notes.txt', 'photo.png', 'song.wav']);
      await page.keyboard.press('Control+Shift+K');
      const chips = page.locator('#tw-convert-chips');
      await chips.getByText('圖片 1').waitFor();
      await chips.getByText('音樂 1').waitFor();
      const start = page.locator('#tw-convert-start');
      assert.equal(await start.textContent(), '開始轉檔 (2 個檔案)');
      // The start is the default button and holds the focus.
      assert.equal(await start.evaluate((b) => b === document.activeElement), true);

      // The one file left out, with its reason.
      await page.locator('#tw-convert-leftout', { hasText: '1 個不轉' }).click();
      await page
        .locator('#tw-convert-leftout-list li', { hasText: 'notes.txt — 不是圖片、音樂或影片' })
        .waitFor();

      // Another goal plans again; the count stays.
      await page.getByRole('button', { name: /轉成通用格式/ }).click();
      await chips.getByText('分析中…').waitFor({ state: 'detached' });
      await page.getByRole('button', { name: /省空間/ }).click();
      await chips.getByText('圖片 1').waitFor();

      await start.focus();
      await page.keyboard.press('Enter');
      const items = page.locator('#tw-convert-items li');
      await items.first().waitFor();
      assert.equal(await items.count(), 2);
      assert.equal(existsSync(queueFile), true);
      const queue = JSON.parse(readFileSync(queueFile, 'utf8'));
      assert.equal(queue.mode, 'review');
      assert.deepEqual(
        queue.items.map((i) => [i.src, i.kind, i.keep]),
        [
          [join(mixed, 'photo.png'), 'image', true],
          [join(mixed, 'song.wav'), 'audio', true],
        ],
      );
      // Escape closes the dialog.
      await page.keyboard.press('Escape');
      await page.locator('#tw-convert-items').waitFor({ state: 'detached' });
    });
  });

  it('reviews a batch: a preview returns to it, an unticked file is left out of the replacing', async () => {
    // A data folder of its own, so the batch of the other tests is not in the way.
    const own = mkdtempSync(join(tmpdir(), 'tw-e2e-convert-review-'));
    mkdirSync(join(own, 'tarnwright'));
    const ownQueue = join(own, 'tarnwright', 'convert-queue.json');
    writeFileSync(ownQueue, reviewQueue());
    const shared = process.env.XDG_CONFIG_HOME;
    const first = harness.host;
    process.env.XDG_CONFIG_HOME = own;
    harness.host = await startPagehost();
    process.env.XDG_CONFIG_HOME = shared;
    try {
      await inMainWindow(
        harness,
        { left: review, width: 1400, watch: watchFaults },
        async (page) => {
          await select(page, ['a.png']);
          await page.keyboard.press('Control+Shift+K');
          const ticks = page.locator('#tw-convert-items input[type="checkbox"]');
          await ticks.first().waitFor();
          assert.equal(await ticks.count(), 2);
          assert.match(await page.locator('.tw-dialog-sub').first().textContent(), /轉完了/);
          const apply = page.locator('#tw-convert-apply');
          assert.match(await apply.textContent(), /^替換已勾選的 2 個/);

          // The preview shows the converted file under the name it will have; closing it comes
          // back to the batch.
          await page
            .locator('#tw-convert-items li', { hasText: 'a.png' })
            .getByText('預覽')
            .click();
          await page.locator('.tw-dialog-title', { hasText: 'a.jpg' }).waitFor();
          await page.keyboard.press('Escape');
          await ticks.first().waitFor();

          // Unticked from the keyboard: the count changes at once and the choice is stored.
          await ticks.nth(1).focus();
          await page.keyboard.press('Space');
          assert.match(await apply.textContent(), /^替換已勾選的 1 個/);
          for (let i = 0; i < 50 && JSON.parse(readFileSync(ownQueue, 'utf8')).items[1].keep; i++)
            await page.waitForTimeout(100);
          assert.equal(JSON.parse(readFileSync(ownQueue, 'utf8')).items[1].keep, false);

          await apply.focus();
          await page.keyboard.press('Enter');
          const ask = page.locator('#tw-convert-apply-ask');
          await ask.waitFor();
          assert.match(await ask.textContent(), /^要替換 1 個檔案嗎\?.*沒勾選的 1 個/);
          // The confirmation's default is to replace; Escape first backs out.
          await page.keyboard.press('Escape');
          await ask.waitFor({ state: 'detached' });
          await apply.focus();
          await page.keyboard.press('Enter');
          await ask.waitFor();
          await page.keyboard.press('Enter');
          await ask.waitFor({ state: 'detached' });
          // The ticked file's conversion takes its place under the new name, its original goes
          // to the Trash; the unticked one keeps its original and loses the converted copy.
          const replaced = join(review, 'a.jpg');
          for (let i = 0; i < 100 && !existsSync(replaced); i++) await page.waitForTimeout(100);
          assert.equal(existsSync(replaced), true, 'a.jpg in place');
          assert.deepEqual(readFileSync(replaced).subarray(0, 3), Buffer.from([0xff, 0xd8, 0xff]));
          assert.equal(existsSync(join(review, 'a.png')), false, 'the original moved away');
          assert.equal(existsSync(join(trashFiles, 'a.png')), true, 'the original in the Trash');
          assert.equal(existsSync(join(review, 'b.png')), true, 'the unticked original stays');
          for (let i = 0; i < 50 && existsSync(join(review, '.twconv-e2e-b.jpg')); i++)
            await page.waitForTimeout(100);
          assert.equal(existsSync(join(review, '.twconv-e2e-b.jpg')), false);
          assert.equal(await page.locator('.convert-error').count(), 0);
        },
      );
    } finally {
      await harness.host.stop();
      harness.host = first;
      rmSync(own, { recursive: true, force: true });
    }
  });

  it('shows a batch that another process owns read-only in a second page host', async () => {
    assert.equal(existsSync(queueFile), true, 'the batch of the test before');
    const release = await holdQueueLock(join(dataFolder, 'convert-queue.lock'));
    const first = harness.host;
    harness.host = await startPagehost();
    try {
      await inMainWindow(
        harness,
        { left: mixed, width: 1400, watch: watchFaults },
        async (page) => {
          await select(page, ['photo.png']);
          await page.keyboard.press('Control+Shift+K');
          await page.locator('#tw-convert-readonly').waitFor();
          const footer = page.locator('.tw-dialog-footer button');
          assert.deepEqual(await footer.allTextContents(), ['關閉']);
          assert.equal(await page.locator('#tw-convert-items input[type="checkbox"]').count(), 0);
          // Still read-only a second later (asked again), then the owner lets go.
          await page.waitForTimeout(1200);
          await page.locator('#tw-convert-readonly').waitFor();
          await release();
          await page.locator('#tw-convert-readonly').waitFor({ state: 'detached', timeout: 5000 });
          await page.keyboard.press('Escape');
          await page.locator('#tw-convert-items').waitFor({ state: 'detached' });
        },
      );
    } finally {
      await release().catch(() => {});
      await harness.host.stop();
      harness.host = first;
    }
  });
});
