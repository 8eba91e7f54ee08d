// The RAR tool dialog in chromium against the loopback page host: Enter on a set of RAR volumes
// that the built-in reader cannot follow opens the dialog; the path of the user's tool typed and
// Enter has it checked and kept, and the archive opens through it.

import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  eventually,
  namesInOrder,
  openMainWindowOn,
  useHostAndBrowser,
  watchFaults,
} from './support.mjs';

// --- a stored RAR 5 volume set, laid out by the format's published block layout -------------

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function vint(n) {
  const out = [];
  do {
    let b = n & 0x7f;
    n = Math.floor(n / 128);
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return out;
}
const le32 = (n) => [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff];
function block(body) {
  const sized = [...vint(body.length), ...body];
  return [...le32(crc32(sized)), ...sized];
}
const signature = [0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x01, 0x00];
function fileBlock(name, text) {
  const data = [...Buffer.from(text)];
  const n = [...Buffer.from(name)];
  const body = [2, 0x02, ...vint(data.length), 0x06, ...vint(data.length), 0x20];
  body.push(...le32(1709283900), ...le32(crc32(data)), 0, 0, ...vint(n.length), ...n);
  return [...block(body), ...data];
}
/** One stored file per volume: each volume ends between two files. */
function volumeSet(files) {
  return files.map(([name, text], i) => {
    const main = i === 0 ? [1, 0, 0x01] : [1, 0, 0x03, ...vint(i)];
    const end = [5, 0, i + 1 < files.length ? 1 : 0];
    return Buffer.from([...signature, ...block(main), ...fileBlock(name, text), ...block(end)]);
  });
}

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-rar-tool-'));
const tree = join(root, 'panel');
mkdirSync(tree);
volumeSet([
  ['a.txt', 'alpha'],
  ['b.txt', 'bravo'],
]).forEach((bytes, i) => writeFileSync(join(tree, `set.part${i + 1}.rar`), bytes));

// The user's tool, played by a script: its banner without arguments, and one listing per volume.
const tool = join(root, 'tools', 'unrar');
mkdirSync(join(root, 'tools'));
const rule = '----------- ---------  ---------- -----  ----';
writeFileSync(
  tool,
  [
    '#!/bin/sh',
    'for last; do :; done',
    'case "$1" in',
    "  '') echo 'UNRAR 7.00 freeware' ;;",
    `  l) case "$last" in`,
    `       *part1.rar) printf '%s\\n' '${rule}' ' -rw-r--r--  5  2024-03-01 09:05  a.txt' '${rule}' ;;`,
    `       *part2.rar) printf '%s\\n' '${rule}' ' -rw-r--r--  5  2024-03-01 09:05  b.txt' '${rule}' ;;`,
    '     esac ;;',
    'esac',
    '',
  ].join('\n'),
);
chmodSync(tool, 0o755);

describe('RAR tool', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('rar-tool');
  after(() => rmSync(root, { recursive: true, force: true }));

  const names = (page) => namesInOrder(page, 0);

  it('asks for the tool, keeps the one typed in and opens the archive through it', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: tree,
      watch: watchFaults,
    });
    try {
      await page.locator('#tw-pane-0 [data-name="set.part1.rar"]').click();
      await page.keyboard.press('Enter');
      const field = page.locator('#tw-rar-tool-path');
      await field.waitFor();
      await eventually(
        () => page.locator('#tw-rar-tool-status').innerText(),
        '沒有找到 RAR 工具',
        'no tool yet',
      );

      // Something that is not a RAR tool is refused, and the dialog stays.
      await page.keyboard.type(join(root, 'nothing'));
      await page.keyboard.press('Enter');
      const refusal = page.locator('.dialog-error');
      await refusal.waitFor();
      assert.match(await refusal.innerText(), /WinRAR/);

      await field.fill('');
      await page.keyboard.type(tool);
      await page.keyboard.press('Enter');
      await eventually(() => names(page), ['..', 'a.txt', 'b.txt'], 'members through the tool');
      assert.equal(await field.count(), 0);
      assert.equal(
        readFileSync(join(harness.dataHome, 'tarnwright', 'rar_tool.txt'), 'utf8'),
        tool,
      );
      // The two refusals the test asked for, and nothing else.
      assert.deepEqual(
        problems.map((p) => p.replace(/^answer 400 for \S+\/ipc\/(\w+): .*$/, '$1')),
        ['list_dir', 'rar_tool_set'],
      );
    } finally {
      await context.close();
    }
  });
});
