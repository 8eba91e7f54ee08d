// The Word view of the editor through real keys in chromium against the loopback page host: a
// document made by python-docx is edited (a paragraph's text, bold and centring, a paragraph
// added and one deleted), saved over itself after the replace question with the old file backed
// up, and read back by python-docx; Ctrl+Shift+S writes a copy under another name.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-word-edit-'));
after(() => rmSync(root, { recursive: true, force: true }));

const python = (script, ...args) => {
  const file = join(root, `script-${Math.random().toString(36).slice(2)}.py`);
  writeFileSync(file, script);
  try {
    return execFileSync('/usr/bin/python3', [file, ...args], {
      env: { ...process.env, HOME: root },
    }).toString();
  } finally {
    rmSync(file);
  }
};

const make = (path) =>
  python(
    `import sys, docx
d = docx.Document()
d.add_paragraph("Alpha")
d.add_paragraph("Beta")
d.add_paragraph("Gamma")
d.save(sys.argv[1])
`,
    path,
  );

// Each paragraph as text|bold of every run|alignment|size of its first run.
const readBack = (path) =>
  python(
    `import sys, docx
for p in docx.Document(sys.argv[1]).paragraphs:
    runs = p.runs
    size = runs[0].font.size.pt if runs and runs[0].font.size else None
    print("%s|%s|%s|%s" % (p.text, bool(runs) and all(r.bold for r in runs), p.alignment, size))
`,
    path,
  );

describe("the editor's Word view", { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('office-word-edit', { args: ['--program', 'twedit'] });

  const open = async (path) => {
    const { host } = harness;
    const opened = await harness.openPage(`${host.origin}/editor.html?token=${host.token}`, {
      context: { locale: 'zh-TW', viewport: { width: 1200, height: 900 } },
      watch: watchFaults,
    });
    const { page } = opened;
    const field = page.locator('#tw-editor-path');
    await page.locator('.editor-page').waitFor();
    if (!(await field.isVisible())) await page.keyboard.press('Control+o');
    await page.locator('#tw-editor-path:focus').waitFor();
    await page.locator('#tw-editor-path').fill(path);
    await page.keyboard.press('Enter');
    // The first paragraph takes the focus once the document is read.
    await page.locator('input[data-para="0:"]:focus').waitFor();
    return opened;
  };

  it('edits paragraphs and saves over the document after the question', async () => {
    const doc = join(root, 'letter.docx');
    make(doc);
    const { context, page, problems } = await open(doc);
    try {
      // The first paragraph: new text, bold and centred.
      await page.keyboard.press('End');
      await page.keyboard.type(' one');
      await page.keyboard.press('Control+b');
      await page.keyboard.press('Control+e');
      await page.locator('#tw-word-bold[aria-pressed="true"]').waitFor();
      // A new paragraph after it, typed into at once.
      await page.keyboard.press('Enter');
      await page.locator('input[data-para^="0:"]:not([data-para="0:"]):focus').waitFor();
      await page.keyboard.type('Inserted');
      // The second paragraph goes.
      await page.locator('input[data-para="1:"]').focus();
      await page.keyboard.press('Control+Shift+Delete');
      await page.locator('.word-removed input[data-para="1:"]').waitFor();

      await page.keyboard.press('Control+s');
      await page.locator('.pdf-replace', { hasText: '這個位置已經有同名檔案' }).waitFor();
      await page.locator('#tw-pdf-out:focus').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('#tw-editor-status', { hasText: '原檔備份在' }).waitFor();

      assert.equal(
        readBack(doc),
        'Alpha one|True|CENTER (1)|None\nInserted|True|CENTER (1)|None\nGamma|False|None|None\n',
      );
      const names = readdirSync(root);
      assert.equal(names.filter((n) => n.endsWith('.zip')).length, 1, names.join(' '));
      assert.equal(names.filter((n) => n.startsWith('.twout-')).length, 0);
      // The written file is open again: its paragraphs as saved, no edits pending.
      await page.locator('input[data-para="1:"]').waitFor();
      assert.equal(await page.locator('input[data-para="1:"]').inputValue(), 'Inserted');
      assert.deepEqual(
        problems.filter((p) => !/EXISTS:[0-9a-f]{64}/.test(p)),
        [],
      );
    } finally {
      await context.close();
    }
  });

  it('saves a copy under another name with Ctrl+Shift+S', async () => {
    const doc = join(root, 'source.docx');
    const copy = join(root, 'copy.docx');
    make(doc);
    const { context, page, problems } = await open(doc);
    try {
      await page.locator('input[data-para="2:"]').focus();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('Last words');
      await page.keyboard.press('Control+r');
      // The size field of the tool bar acts on the paragraph last focused.
      await page.locator('#tw-word-size').focus();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('14');
      await page.keyboard.press('Control+Shift+s');
      await page.locator('#tw-pdf-out:focus').waitFor();
      await page.keyboard.press('Control+a');
      await page.keyboard.type(copy);
      await page.keyboard.press('Enter');
      await page.locator('#tw-editor-status', { hasText: '已儲存' }).waitFor();
      assert.equal(
        readBack(copy),
        'Alpha|False|None|None\nBeta|False|None|None\nLast words|False|RIGHT (2)|14.0\n',
      );
      assert.equal(
        readBack(doc),
        'Alpha|False|None|None\nBeta|False|None|None\nGamma|False|None|None\n',
      );
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
