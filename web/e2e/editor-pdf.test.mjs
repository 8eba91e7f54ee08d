// The editor's PDF mode in chromium against the loopback page host running the editor program:
// a 7-page PDF opens as page cards; one page is deleted and another turned by keys, Ctrl+S saves
// the page changes as a new file, which opens again; the merge dialog joins it with a second
// file, and a second merge to the same name asks before it replaces the first.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-editor-pdf-'));
after(() => rmSync(root, { recursive: true, force: true }));

/** A PDF of `n` A4 pages, each showing "<label> <number>". */
function textPdf(n, label) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const kids = [];
  for (let i = 1; i <= n; i++) {
    const page = objects.length + 1;
    kids.push(`${page} 0 R`);
    const text = `BT /F1 24 Tf 72 700 Td (${label} ${i}) Tj ET`;
    objects.push(`<< /Type /Page /Parent 2 0 R /Contents ${page + 1} 0 R >>`);
    objects.push(`<< /Length ${text.length} >>\nstream\n${text}\nendstream`);
  }
  objects[1] =
    `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${n} /MediaBox [0 0 595 842] ` +
    '/Resources << /Font << /F1 3 0 R >> >> >>';
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

const pdfinfo = (path, ...args) => execFileSync('pdfinfo', [...args, path], { encoding: 'utf8' });
const pagesOf = (path) => Number(/Pages:\s+(\d+)/.exec(pdfinfo(path))[1]);
const textOf = (path) =>
  execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' })
    .split('\f')
    .map((t) => t.trim())
    .filter(Boolean);

describe("the editor's PDF tools", { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('editor-pdf', { args: ['--program', 'twedit'] });

  it('edits pages, saves them with Ctrl+S and merges two files', async () => {
    const seven = join(root, 'seven.pdf');
    const three = join(root, 'three.pdf');
    writeFileSync(seven, textPdf(7, 'Seven'));
    writeFileSync(three, textPdf(3, 'Three'));
    const { host } = harness;
    const { context, page, problems } = await harness.openPage(
      `${host.origin}/editor.html?token=${host.token}`,
      { context: { locale: 'zh-TW', viewport: { width: 1200, height: 800 } }, watch: watchFaults },
    );
    const cards = page.locator('#tw-pdf-pages .pdf-card');
    const status = page.locator('#tw-editor-status');
    const openByKeys = async (path) => {
      const field = page.locator('#tw-editor-path');
      if (!(await field.isVisible())) await page.keyboard.press('Control+o');
      await page.locator('#tw-editor-path:focus').waitFor();
      await field.fill(path);
      await page.keyboard.press('Enter');
    };
    try {
      await openByKeys(seven);
      await cards.nth(6).waitFor();
      assert.equal(await cards.count(), 7);
      // The PDF reader draws the pages into their cards.
      await page.locator('.pdf-thumb[data-drawn="true"]').nth(6).waitFor();

      // Page 3 goes, page 1 turns right.
      await cards.nth(2).focus();
      await page.keyboard.press('Space');
      await page.keyboard.press('Delete');
      await page.getByText('頁面已變更,尚未儲存').waitFor();
      assert.equal(await cards.count(), 6);
      await cards.nth(0).focus();
      await page.keyboard.press('Space');
      await page.keyboard.press('r');
      assert.equal(await cards.nth(0).getAttribute('data-rotate'), '90');

      // Ctrl+S: the output dialog proposes the name beside the file; Enter writes it.
      await page.keyboard.press('Control+s');
      const out = page.locator('#tw-pdf-out');
      await page.locator('#tw-pdf-out:focus').waitFor();
      const edited = join(root, 'seven_edited.pdf');
      assert.equal(await out.inputValue(), edited);
      await page.keyboard.press('Enter');
      await status.filter({ hasText: '已產生 seven_edited.pdf(6 頁' }).waitFor();
      assert.deepEqual(textOf(edited), [
        'Seven 1',
        'Seven 2',
        'Seven 4',
        'Seven 5',
        'Seven 6',
        'Seven 7',
      ]);
      assert.match(pdfinfo(edited, '-f', '1', '-l', '1'), /Page\s+1 rot:\s+90/);

      // The output opens again by keys.
      await openByKeys(edited);
      await cards.nth(5).waitFor();
      assert.equal(await cards.count(), 6);

      // Merge: the open file and one added by its path.
      await page.locator('#tw-pdf-pages:focus').waitFor();
      await page.locator('#tw-pdf-tool-merge').focus();
      await page.keyboard.press('Enter');
      const adding = page.locator('#tw-pdf-merge-path');
      await adding.waitFor();
      await adding.focus();
      await page.keyboard.type(three);
      await page.keyboard.press('Enter');
      await page.locator('#tw-pdf-merge-total').filter({ hasText: '合計 9 頁' }).waitFor();
      await page.locator('#tw-pdf-out').focus();
      await page.keyboard.press('Enter');
      const merged = join(root, 'seven_edited_merged.pdf');
      await status.filter({ hasText: '已產生 seven_edited_merged.pdf(9 頁' }).waitFor();
      assert.equal(pagesOf(merged), 9);
      assert.deepEqual(textOf(merged).slice(5), ['Seven 7', 'Three 1', 'Three 2', 'Three 3']);

      // Merging to that name again asks first, and replacing keeps a backup.
      await page.locator('#tw-pdf-pages:focus').waitFor();
      await page.locator('#tw-pdf-tool-merge').focus();
      await page.keyboard.press('Enter');
      await adding.focus();
      await page.keyboard.type(three);
      await page.keyboard.press('Enter');
      await page.locator('#tw-pdf-merge-total').filter({ hasText: '合計 9 頁' }).waitFor();
      await page.locator('#tw-pdf-out').focus();
      await page.keyboard.press('Enter');
      await page.getByText('這個位置已經有同名檔案。要取代嗎？').waitFor();
      await page.locator('#tw-pdf-run', { hasText: '取代舊檔' }).waitFor();
      await page.locator('#tw-pdf-out').focus();
      await page.keyboard.press('Enter');
      await status.filter({ hasText: '已產生 seven_edited_merged.pdf(9 頁' }).waitFor();
      assert.ok(
        readdirSync(root).some((name) => name.endsWith('.zip')),
        'a backup of the old file',
      );

      // Escape closes a dialog without writing anything.
      await page.locator('#tw-pdf-pages:focus').waitFor();
      await page.locator('#tw-pdf-tool-merge').focus();
      await page.keyboard.press('Enter');
      await adding.waitFor();
      await page.keyboard.press('Escape');
      await adding.waitFor({ state: 'detached' });
      assert.ok(!existsSync(join(root, 'seven_edited_edited.pdf')));
      // The one refusal on the way is the question before the replacement.
      assert.deepEqual(
        problems.filter((p) => !/EXISTS:[0-9a-f]{64}/.test(p)),
        [],
      );
    } finally {
      await context.close();
    }
  });

  it('sets properties and page numbers, protects, unlocks, splits and shrinks by keys', async () => {
    const four = join(root, 'four.pdf');
    writeFileSync(four, textPdf(4, 'Four'));
    const { host } = harness;
    const { context, page } = await harness.openPage(
      `${host.origin}/editor.html?token=${host.token}`,
      { context: { locale: 'zh-TW', viewport: { width: 1200, height: 800 } }, watch: watchFaults },
    );
    const cards = page.locator('#tw-pdf-pages .pdf-card');
    const status = page.locator('#tw-editor-status');
    const openByKeys = async (path) => {
      const field = page.locator('#tw-editor-path');
      if (!(await field.isVisible())) await page.keyboard.press('Control+o');
      await page.locator('#tw-editor-path:focus').waitFor();
      await field.fill(path);
      await page.keyboard.press('Enter');
    };
    // A closed dialog hands the focus back to the pages first.
    const tool = async (name) => {
      await page.locator('#tw-pdf-pages:focus').waitFor();
      await page.locator(`#tw-pdf-tool-${name}`).focus();
      await page.keyboard.press('Enter');
    };
    // Enter in the destination field starts the tool.
    const runFromOut = async () => {
      await page.locator('#tw-pdf-out').focus();
      await page.keyboard.press('Enter');
    };
    try {
      await openByKeys(four);
      await cards.nth(3).waitFor();

      // Document properties: the focus starts on the title.
      await tool('info');
      await page.locator('#tw-pdf-title:focus').waitFor();
      await page.keyboard.type('Quarterly');
      await runFromOut();
      await status.filter({ hasText: '已產生 four_info.pdf(4 頁' }).waitFor();
      assert.match(pdfinfo(join(root, 'four_info.pdf')), /Title:\s+Quarterly/);

      await tool('number');
      await page.locator('#tw-pdf-number-format').waitFor();
      await runFromOut();
      await status.filter({ hasText: '已產生 four_numbered.pdf(4 頁' }).waitFor();
      assert.match(textOf(join(root, 'four_numbered.pdf'))[2], /3 ?\/ ?4/);

      // Protect asks for the password twice; the run waits until both agree.
      await tool('protect');
      await page.locator('#tw-pdf-user:focus').waitFor();
      await page.keyboard.type('pw1');
      await page.keyboard.press('Tab');
      await page.keyboard.type('pw2');
      await page.getByText('兩次輸入不一樣').waitFor();
      assert.equal(await page.locator('#tw-pdf-run').isDisabled(), true);
      await page.keyboard.press('Backspace');
      await page.keyboard.type('1');
      await runFromOut();
      const locked = join(root, 'four_protected.pdf');
      await status.filter({ hasText: '已產生 four_protected.pdf(4 頁' }).waitFor();
      assert.match(
        execFileSync('qpdf', ['--password=pw1', '--show-encryption', locked], { encoding: 'utf8' }),
        /R = 6/,
      );

      // The protected file asks for its password, then unlocks into a plain copy.
      await openByKeys(locked);
      await page.locator('#tw-pdf-open-password:focus').waitFor();
      await page.keyboard.type('pw1');
      await page.keyboard.press('Enter');
      await cards.nth(3).waitFor();
      await tool('unlock');
      await page.locator('#tw-pdf-out').waitFor();
      await runFromOut();
      await status.filter({ hasText: '已產生 four_protected_unlocked.pdf(4 頁' }).waitFor();
      assert.match(
        execFileSync('qpdf', ['--show-encryption', join(root, 'four_protected_unlocked.pdf')], {
          encoding: 'utf8',
        }),
        /not encrypted/,
      );

      // Split by typed ranges into a folder of its own.
      await openByKeys(four);
      await cards.nth(3).waitFor();
      await tool('split');
      await page.locator('#tw-pdf-ranges:focus').waitFor();
      await page.keyboard.type('1-2, 4');
      await page.keyboard.press('Enter');
      await status.filter({ hasText: '已分成 2 個檔案' }).waitFor();
      assert.deepEqual(readdirSync(join(root, 'four_split')).sort(), [
        'four_1-2.pdf',
        'four_4.pdf',
      ]);

      // A file written without object streams gets smaller losslessly; shrinking the result
      // again saves nothing, which the dialog says without writing a file.
      await openByKeys(join(root, 'four_numbered.pdf'));
      await cards.nth(3).waitFor();
      await tool('optimize');
      await runFromOut();
      await status.filter({ hasText: '已產生 four_numbered_small.pdf(4 頁' }).waitFor();
      await openByKeys(join(root, 'four_numbered_small.pdf'));
      await cards.nth(3).waitFor();
      await tool('optimize');
      await runFromOut();
      await page.locator('#tw-pdf-error', { hasText: '省不到 1%' }).waitFor();
      assert.equal(existsSync(join(root, 'four_numbered_small_small.pdf')), false);
      await page.keyboard.press('Escape');
    } finally {
      await context.close();
    }
  });
});
