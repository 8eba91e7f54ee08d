// The editor's presentation view in chromium against the loopback page host running the editor
// program: a three-slide deck (written by the test with Python's zip module) opens as a slide
// list; a title is retyped and the picture follows it, a slide moves up and another is deleted
// by keys; Ctrl+S asks before it replaces the file and keeps a backup, Ctrl+Shift+S writes a
// copy under a new name, and Escape closes the question without writing.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-office-deck-'));
after(() => rmSync(root, { recursive: true, force: true }));

const NS =
  'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" ' +
  'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" ' +
  'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/';
const CT = 'application/vnd.openxmlformats-officedocument.presentationml.';

function rels(list) {
  return (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' +
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
    list
      .map(
        ([type, target], i) =>
          `<Relationship Id="rId${i + 1}" Type="${REL}${type}" Target="${target}"/>`,
      )
      .join('') +
    '</Relationships>'
  );
}

/** The parts of a deck whose slides carry the given titles, each with speaker notes. */
function deckParts(titles) {
  const parts = {};
  let types =
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' +
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
    '<Default Extension="xml" ContentType="application/xml"/>' +
    `<Override PartName="/ppt/presentation.xml" ContentType="${CT}presentation.main+xml"/>`;
  let ids = '';
  titles.forEach((title, i) => {
    const n = i + 1;
    ids += `<p:sldId id="${256 + i}" r:id="rId${n}"/>`;
    types += `<Override PartName="/ppt/slides/slide${n}.xml" ContentType="${CT}slide+xml"/>`;
    types += `<Override PartName="/ppt/notesSlides/notesSlide${n}.xml" ContentType="${CT}notesSlide+xml"/>`;
    parts[`ppt/slides/slide${n}.xml`] =
      `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<p:sld ${NS}><p:cSld><p:spTree>` +
      '<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>' +
      '<p:sp><p:nvSpPr><p:cNvPr id="2" name="Title 1"/><p:cNvSpPr/><p:nvPr><p:ph type="title"/>' +
      '</p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x="457200" y="400000"/>' +
      '<a:ext cx="6000000" cy="900000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom>' +
      '</p:spPr><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-US" sz="3200"/>' +
      `<a:t>${title}</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>`;
    parts[`ppt/slides/_rels/slide${n}.xml.rels`] = rels([
      ['slideLayout', '../slideLayouts/slideLayout1.xml'],
      ['notesSlide', `../notesSlides/notesSlide${n}.xml`],
    ]);
    parts[`ppt/notesSlides/notesSlide${n}.xml`] =
      `<p:notes ${NS}><p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id="2" name="Notes"/>` +
      '<p:cNvSpPr/><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody>' +
      `<a:bodyPr/><a:p><a:r><a:t>Notes ${n}</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:notes>`;
    parts[`ppt/notesSlides/_rels/notesSlide${n}.xml.rels`] = rels([
      ['slide', `../slides/slide${n}.xml`],
    ]);
  });
  parts['[Content_Types].xml'] = types + '</Types>';
  parts['_rels/.rels'] = rels([['officeDocument', 'ppt/presentation.xml']]);
  parts['ppt/presentation.xml'] =
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<p:presentation ${NS}>` +
    `<p:sldIdLst>${ids}</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/>` +
    '<p:notesSz cx="6858000" cy="9144000"/></p:presentation>';
  parts['ppt/_rels/presentation.xml.rels'] = rels(
    titles.map((_, i) => ['slide', `slides/slide${i + 1}.xml`]),
  );
  parts['ppt/slideLayouts/slideLayout1.xml'] =
    `<p:sldLayout ${NS}><p:cSld><p:spTree/></p:cSld></p:sldLayout>`;
  parts['ppt/slideLayouts/_rels/slideLayout1.xml.rels'] = rels([
    ['slideMaster', '../slideMasters/slideMaster1.xml'],
  ]);
  parts['ppt/slideMasters/slideMaster1.xml'] =
    `<p:sldMaster ${NS}><p:cSld><p:spTree/></p:cSld><p:clrMap bg1="lt1" tx1="dk1"/></p:sldMaster>`;
  return parts;
}

const PY_ZIP = `
import json, sys, zipfile
parts = json.load(sys.stdin)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name in ["[Content_Types].xml"] + [n for n in parts if n != "[Content_Types].xml"]:
        z.writestr(name, parts[name])
`;
const PY_TITLES = `
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
pres = z.read("ppt/presentation.xml").decode()
rels = dict(re.findall(r'Id="(rId\\d+)"[^>]*Target="([^"]+)"', z.read("ppt/_rels/presentation.xml.rels").decode()))
for rid in re.findall(r'<p:sldId [^>]*r:id="(rId\\d+)"', pres):
    print(re.search(r"<a:t>([^<]*)</a:t>", z.read("ppt/" + rels[rid]).decode()).group(1))
`;

function writeDeck(path, titles) {
  execFileSync('python3', ['-c', PY_ZIP, path], { input: JSON.stringify(deckParts(titles)) });
}
const titlesOf = (path) =>
  execFileSync('python3', ['-c', PY_TITLES, path], { encoding: 'utf8' }).trim().split('\n');

describe("the editor's presentation view", { timeout: 180_000 }, () => {
  const harness = useHostAndBrowser('office-deck-edit', { args: ['--program', 'twedit'] });

  it('edits, moves and deletes slides by keys and saves with and without a new name', async () => {
    const deck = join(root, 'talk.pptx');
    writeDeck(deck, ['Opening', 'Middle', 'Closing']);
    const { host } = harness;
    const { context, page, problems } = await harness.openPage(
      `${host.origin}/editor.html?token=${host.token}`,
      { context: { locale: 'zh-TW', viewport: { width: 1400, height: 900 } }, watch: watchFaults },
    );
    const slides = page.locator('#tw-deck-slides .deck-slide');
    const labels = () => slides.locator('.deck-slide-label').allTextContents();
    const status = page.locator('#tw-editor-status');
    const picture = page.locator('#tw-deck-picture');
    const openByKeys = async (path) => {
      const field = page.locator('#tw-editor-path');
      if (!(await field.isVisible())) await page.keyboard.press('Control+o');
      await page.locator('#tw-editor-path:focus').waitFor();
      await field.fill(path);
      await page.keyboard.press('Enter');
    };
    try {
      await openByKeys(deck);
      await page.locator('#tw-deck-slides:focus').waitFor();
      assert.deepEqual(await labels(), ['Opening', 'Middle', 'Closing']);
      await picture.waitFor();
      // A click on the drawn title puts the cursor into its field.
      await page.locator('.deck-hit').first().click();
      await page.locator('#tw-deck-box-b0:focus').waitFor();
      await page.locator('#tw-deck-slides').focus();

      // The second slide's title, retyped: the picture follows once the typing rests.
      await page.keyboard.press('ArrowDown');
      await page.locator('#tw-deck-box-b0').waitFor();
      assert.equal(await page.locator('#tw-deck-box-b0').inputValue(), 'Middle');
      await page.keyboard.press('Tab');
      await page.locator('#tw-deck-box-b0:focus').waitFor();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('Center stage');
      await page
        .locator(`#tw-deck-picture[src*="${encodeURIComponent('Center stage')}"]`)
        .waitFor({ timeout: 15_000 });

      // Up one place, then the last slide goes.
      await page.locator('#tw-deck-slides').focus();
      await page.keyboard.press('Alt+ArrowUp');
      assert.deepEqual(await labels(), ['Center stage', 'Opening', 'Closing']);
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Delete');
      assert.deepEqual(await labels(), ['Center stage', 'Opening']);

      // Ctrl+S over the open file asks first; Enter replaces it with the backup box ticked.
      await page.keyboard.press('Control+s');
      await page.getByText('這個位置已經有同名檔案。要取代嗎？').waitFor();
      await page.locator('#tw-pdf-run', { hasText: '取代舊檔' }).waitFor();
      await page.locator('#tw-pdf-out:focus').waitFor();
      assert.equal(await page.locator('#tw-pdf-backup').isChecked(), true);
      await page.keyboard.press('Enter');
      await status.filter({ hasText: '已儲存' }).waitFor();
      assert.match(await status.textContent(), /原檔備份在/);
      assert.deepEqual(titlesOf(deck), ['Center stage', 'Opening']);
      assert.ok(
        readdirSync(root).some((name) => name.endsWith('.zip')),
        'a backup of the old file',
      );
      // The saved file opens again.
      await page.locator('#tw-deck-slides:focus').waitFor();
      assert.deepEqual(await labels(), ['Center stage', 'Opening']);
      await picture.waitFor();

      // Ctrl+Shift+S writes a copy under the name typed; Escape first closes without writing.
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Tab');
      await page.locator('#tw-deck-box-b0:focus').waitFor();
      await page.keyboard.press('End');
      await page.keyboard.type(' again');
      await page.keyboard.press('Control+Shift+s');
      const out = page.locator('#tw-pdf-out');
      await page.locator('#tw-pdf-out:focus').waitFor();
      await page.keyboard.press('Escape');
      await out.waitFor({ state: 'detached' });
      const copy = join(root, 'copy.pptx');
      assert.ok(!existsSync(copy));
      await page.keyboard.press('Control+Shift+s');
      await page.locator('#tw-pdf-out:focus').waitFor();
      await out.fill(copy);
      await page.keyboard.press('Enter');
      await status.filter({ hasText: 'copy.pptx' }).waitFor();
      assert.deepEqual(titlesOf(copy), ['Center stage', 'Opening again']);
      assert.deepEqual(titlesOf(deck), ['Center stage', 'Opening']);

      // The one refusal on the way is the question before the replacement.
      assert.deepEqual(
        problems.filter((p) => !/EXISTS:[0-9a-f]{64}/.test(p)),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
