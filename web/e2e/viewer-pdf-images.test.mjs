// The viewer window's "PDF 轉圖片" in chromium against the loopback page host: a two-page PDF
// opened in a viewer window is saved as PNG pages by keys into a new folder beside it; the
// window's own access to the page-image commands is what lets it write them.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-viewer-pdf-images-'));
const boxes = join(root, 'boxes.pdf');
const page = (n, colour) =>
  `${n} 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 280] /Contents ${n + 1} 0 R >> endobj\n` +
  `${n + 1} 0 obj << /Length 28 >> stream\n${colour} rg 20 20 160 240 re f\nendstream endobj\n`;
writeFileSync(
  join(root, 'raw.pdf'),
  '%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n' +
    '2 0 obj << /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >> endobj\n' +
    page(3, '1 0 0') +
    page(5, '0 0 1') +
    'trailer << /Root 1 0 R /Size 7 >>\n%%EOF\n',
);
// qpdf exits 3 when it had to rebuild the missing cross-reference table.
const qpdf = spawnSync('qpdf', [join(root, 'raw.pdf'), boxes]);
assert.ok(qpdf.status === 0 || qpdf.status === 3, String(qpdf.stderr));

/** Width and height of a PNG file, from its header. */
function pngSize(path) {
  const bytes = readFileSync(path);
  assert.equal(bytes.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe("the viewer window's PDF to pictures", { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('viewer-pdf-images');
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

  it('saves every page as a PNG in a new folder beside the PDF, by keys', async () => {
    const { context, page, problems } = await openViewer({ path: boxes, list: [boxes] });
    try {
      await page.locator('#tw-viewer-pdf[data-page="1"]').waitFor();
      await page.locator('#tw-viewer-pdf-images').focus();
      await page.keyboard.press('Enter');
      // The focus starts on the first field; the folder is the PDF's own.
      await page.locator('#tw-pdf-images-format:focus').waitFor();
      assert.equal(await page.locator('#tw-pdf-images-folder').inputValue(), root);
      await page.getByText('全部 2 頁，每頁存成一張圖片。').waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.locator('#tw-pdf-images-folder:focus').waitFor();
      await page.keyboard.press('Enter');
      const dir = join(root, 'boxes pages');
      await page.getByText(`已存成 2 張圖片 · ${dir}`).waitFor();
      assert.deepEqual(readdirSync(dir).sort(), ['boxes-p01.png', 'boxes-p02.png']);
      // 150 dpi of a 200 × 280 point page.
      assert.deepEqual(pngSize(join(dir, 'boxes-p01.png')), [417, 584]);
      // Esc closes the dialog and leaves the viewer on its page.
      await page.keyboard.press('Escape');
      await page.locator('#tw-pdf-images-run').waitFor({ state: 'detached' });
      await page.locator('#tw-viewer-pdf[data-page="1"]').waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
