// The viewer's book view in chromium against the loopback page host: a book made by pandoc opens
// at its first chapter in a frame without scripts, a table-of-contents entry is followed by keys
// (Tab to it, Enter), the reader pages on with PageDown into the next chapter and follows a link
// between chapters; the place read is kept in web storage; an encrypted book shows its
// notice.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-epub-'));
const md = join(root, 'in.md');
writeFileSync(
  md,
  '# Opening\n\nThe first words.\n\n' +
    `${'A line of the long opening chapter.\n\n'.repeat(200)}` +
    '# Middle\n\nThe middle chapter. <script>window.ran = 1</script>\n\n## Deeper\n\nDeep text.\n\n' +
    '# Ending\n\nThe last chapter. [Back to the middle](#middle)\n',
);
const book = join(root, 'book.epub');
execFileSync('pandoc', ['-t', 'epub3', '-M', 'title=Book', '-M', 'lang=en', '-o', book, md]);
// A book whose content is encrypted, which the reader refuses.
const drm = join(root, 'locked.epub');
execFileSync('/usr/bin/python3', [
  '-c',
  `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('mimetype', 'application/epub+zip')
z.writestr('META-INF/container.xml', '<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="c.opf"/></rootfiles></container>')
z.writestr('META-INF/encryption.xml', '<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes256-cbc"/></enc:EncryptedData></encryption>')
z.writestr('c.opf', '<package xmlns="http://www.idpf.org/2007/opf"><manifest><item id="a" href="a.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="a"/></spine></package>')
z.writestr('a.xhtml', '<html/>')
z.close()`,
  drm,
]);

describe('the book view', { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('epub-view');
  after(() => rmSync(root, { recursive: true, force: true }));

  const headers = () => ({ 'X-Tw-Token': harness.host.token, 'Content-Type': 'application/json' });

  async function openViewer(request) {
    const res = await fetch(`${harness.host.origin}/ipc/viewer_open`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify({ request }),
    });
    assert.equal(res.status, 200, await res.clone().text());
    const label = await res.json();
    const windows = await (
      await fetch(`${harness.host.origin}/test/windows`, { headers: headers() })
    ).json();
    const win = windows.find((w) => w.label === label);
    return harness.openPage(win.url, {
      context: { locale: 'zh-TW', viewport: { width: 1100, height: 760 } },
      watch: watchFaults,
    });
  }

  const chapterText = (page) =>
    page.evaluate(
      () => document.querySelector('#tw-epub-frame')?.contentDocument?.body?.innerText ?? '',
    );
  const waitChapter = (page, n) => page.locator(`#tw-epub-frame[data-chapter="${n}"]`).waitFor();
  const frameBody = (page) => page.frameLocator('#tw-epub-frame').locator('body');

  it('follows a table-of-contents entry, pages on and follows a link, by keys', async () => {
    const { context, page, problems } = await openViewer({ path: book, list: [book] });
    try {
      // Pandoc's title page is chapter 0.
      await waitChapter(page, 0);
      await page.locator('#tw-epub-toc .epub-toc-entry', { hasText: 'Middle' }).waitFor();
      assert.equal(
        await page.locator('#tw-epub-frame').getAttribute('sandbox'),
        'allow-same-origin',
      );
      const csp = await frameBody(page).evaluate(
        (b) => b.ownerDocument.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
      );
      assert.equal(csp, "default-src 'none'; style-src 'unsafe-inline'; img-src data:");

      // Tab to the entry "Opening" (the first of the list) and take it with Enter.
      const entries = page.locator('#tw-epub-toc .epub-toc-entry');
      const count = await entries.count();
      let found = false;
      for (let i = 0; i < count + 2 && !found; i++) {
        await page.keyboard.press('Tab');
        found = await page.evaluate(
          () => document.activeElement?.textContent?.trim() === 'Opening',
        );
      }
      assert.ok(found, 'the table-of-contents entry takes the focus');
      await page.keyboard.press('Enter');
      await waitChapter(page, 1);
      await frameBody(page).filter({ hasText: 'The first words.' }).waitFor();

      // PageDown pages through the long chapter and on into the next one.
      await page.locator('#tw-viewer-own').focus();
      for (let i = 0; i < 80; i++) {
        if ((await page.locator('#tw-epub-frame[data-chapter="2"]').count()) > 0) break;
        await page.keyboard.press('PageDown');
        await page.waitForTimeout(30);
      }
      await waitChapter(page, 2);
      await frameBody(page).filter({ hasText: 'The middle chapter.' }).waitFor();
      assert.equal(await page.evaluate(() => window.ran), undefined);
      assert.ok(!(await chapterText(page)).includes('window.ran'));
      await page.locator('#tw-lister-status', { hasText: '第 3 / 4 節' }).waitFor();

      // The link of the last chapter goes back to the middle one.
      await page.keyboard.press('End');
      await waitChapter(page, 3);
      await page.frameLocator('#tw-epub-frame').locator('a[data-chapter="2"]').click();
      await waitChapter(page, 2);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('keeps the place read, and shows the notice of an encrypted book', async () => {
    const first = await openViewer({ path: book, list: [book] });
    try {
      await waitChapter(first.page, 0);
      await first.page.locator('#tw-viewer-own').focus();
      await first.page.keyboard.press('End');
      await waitChapter(first.page, 3);
      const stored = await first.page.evaluate(() => localStorage.getItem('tw.epub.positions'));
      assert.equal(JSON.parse(stored)[0].path, book);
      assert.equal(JSON.parse(stored)[0].chapter, 3);
    } finally {
      await first.context.close();
    }
    const locked = await openViewer({ path: drm, list: [drm] });
    try {
      await locked.page
        .locator('#tw-epub-notice', { hasText: '這本書有 DRM 保護(內容已加密),無法顯示。' })
        .waitFor();
      // The refusal is the answer the notice stands for, and the only one.
      assert.deepEqual(
        locked.problems.filter((p) => !p.endsWith('/ipc/epub_open: EPUB_DRM')),
        [],
      );
    } finally {
      await locked.context.close();
    }
  });
});
