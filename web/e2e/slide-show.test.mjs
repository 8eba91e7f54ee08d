// The viewer's slide show through real keys against the loopback page host, on a deck pandoc
// makes at test time and that the test then gives a transition and an embedded video (made by
// ffmpeg): F3 shows the notes of the first slide, moving to the second plays its transition
// (reversed going back, not at all under reduced motion), and its media button plays the video
// copied out of the deck.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { openMainWindowOn, useHostAndBrowser, watchFaults } from './support.mjs';

const root = mkdtempSync(join(tmpdir(), 'tw-e2e-slideshow-'));
const scratch = mkdtempSync(join(tmpdir(), 'tw-e2e-slideshow-parts-'));
writeFileSync(
  join(scratch, 'deck.md'),
  '# First slide\n\nOpening words\n\n::: notes\nSay hello\n\nThen the plan\n:::\n\n' +
    '# Second slide\n\nClosing words\n',
);
execFileSync('pandoc', [join(scratch, 'deck.md'), '-o', join(scratch, 'plain.pptx')]);
const quiet = ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi'];
execFileSync('ffmpeg', [
  ...quiet,
  '-i',
  'testsrc=size=160x90:rate=10',
  '-t',
  '3',
  '-c:v',
  'libvpx',
  join(scratch, 'clip.webm'),
]);
execFileSync('ffmpeg', [
  ...quiet,
  '-i',
  'color=c=blue:s=16x9',
  '-frames:v',
  '1',
  join(scratch, 'poster.png'),
]);

// The second slide gets a push from below of 1.5 s and a video picture in its lower right
// quarter; the video and its poster become parts of the deck.
const patch = String.raw`
import sys, zipfile
src, dst, clip, poster = sys.argv[1:5]
zin = zipfile.ZipFile(src)
zout = zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED)
pic = ('<p:pic><p:nvPicPr><p:cNvPr id="9" name="clip"/><p:cNvPicPr/><p:nvPr>'
       '<a:videoFile r:link="rId91"/><p:extLst><p:ext uri="{DAA4B4D4-6D71-4841-9C94-3DE7FCFB9230}">'
       '<p14:media xmlns:p14="http://schemas.microsoft.com/office/powerpoint/2010/main" r:embed="rId92"/>'
       '</p:ext></p:extLst></p:nvPr></p:nvPicPr><p:blipFill><a:blip r:embed="rId93"/>'
       '<a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="6096000" y="3429000"/>'
       '<a:ext cx="6096000" cy="3429000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom>'
       '</p:spPr></p:pic>')
rels = ('<Relationship Id="rId91" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/video" Target="../media/clip.webm"/>'
        '<Relationship Id="rId92" Type="http://schemas.microsoft.com/office/2007/relationships/media" Target="../media/clip.webm"/>'
        '<Relationship Id="rId93" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/poster.png"/>')
for item in zin.infolist():
    data = zin.read(item.filename)
    if item.filename == 'ppt/slides/slide2.xml':
        text = data.decode()
        text = text.replace('</p:spTree>', pic + '</p:spTree>')
        text = text.replace('</p:sld>', '<p:transition dur="1500"><p:push dir="u"/></p:transition></p:sld>')
        data = text.encode()
    elif item.filename == 'ppt/slides/_rels/slide2.xml.rels':
        data = data.decode().replace('</Relationships>', rels + '</Relationships>').encode()
    elif item.filename == '[Content_Types].xml':
        data = data.decode().replace('</Types>',
            '<Default Extension="webm" ContentType="video/webm"/></Types>').encode()
        if b'Extension="png"' not in data:
            data = data.replace(b'</Types>', b'<Default Extension="png" ContentType="image/png"/></Types>')
    zout.writestr(item, data)
zout.write(clip, 'ppt/media/clip.webm')
zout.write(poster, 'ppt/media/poster.png')
zout.close()
`;
execFileSync('python3', [
  '-c',
  patch,
  join(scratch, 'plain.pptx'),
  join(root, 'show.pptx'),
  join(scratch, 'clip.webm'),
  join(scratch, 'poster.png'),
]);
rmSync(scratch, { recursive: true, force: true });

describe('the slide show', { timeout: 120_000 }, () => {
  const harness = useHostAndBrowser('slideshow');
  after(() => rmSync(root, { recursive: true, force: true }));

  it('plays the transition, the embedded video and shows the notes', async () => {
    const { context, page, problems } = await openMainWindowOn(harness, {
      left: root,
      width: 1400,
      watch: watchFaults,
    });
    try {
      await page.emulateMedia({ reducedMotion: 'no-preference' });
      // Each load of the slide picture and what the show started on it then, recorded as it
      // happens: a short transition can end before the test would look at the picture.
      await page.evaluate(() => {
        const loads = [];
        window.__twSlideLoads = loads;
        document.addEventListener(
          'load',
          (e) => {
            if (e.target instanceof Element && e.target.id === 'tw-office-slide-image')
              loads.push({
                index: e.target.closest('#tw-office-slide')?.dataset.index,
                played: [],
              });
          },
          true,
        );
        const animate = Element.prototype.animate;
        Element.prototype.animate = function (...args) {
          const a = animate.apply(this, args);
          if (this.id === 'tw-office-slide-image' && loads.length > 0)
            loads[loads.length - 1].played.push({
              duration: a.effect.getTiming().duration,
              first: a.effect.getKeyframes()[0].transform ?? null,
            });
          return a;
        };
      });
      await page.locator('#tw-pane-0 [data-name="show.pptx"]').click();
      await page.keyboard.press('F3');
      const slide = (index) =>
        page.locator(`#tw-office-slide[data-index="${index}"] #tw-office-slide-image`);
      // What was played when slide `index` was shown next.
      let seen = 0;
      const animations = async (index) => {
        await page.waitForFunction((n) => window.__twSlideLoads.length > n, seen);
        const loads = await page.evaluate(() => window.__twSlideLoads);
        seen = loads.length;
        assert.equal(loads[loads.length - 1].index, String(index));
        return loads[loads.length - 1].played;
      };

      await slide(0).waitFor();
      await page.locator('#tw-office-notes', { hasText: 'Say hello' }).waitFor();
      assert.match(await page.locator('#tw-office-notes').innerText(), /Say hello\n+Then the plan/);
      assert.deepEqual(await animations(0), []);

      await page.keyboard.press('ArrowRight');
      await slide(1).waitFor();
      assert.deepEqual(await animations(1), [{ duration: 1500, first: 'translateY(100%)' }]);
      assert.equal(await page.locator('#tw-office-notes').count(), 0);

      // Its video: one button over the lower right quarter, played through the media route.
      const button = page.locator('#office-slide-media-0');
      await button.waitFor();
      assert.equal(await button.getAttribute('title'), '播放影片');
      // Pressed with Space, which elsewhere turns the slide: the slide stays where it is.
      await button.focus();
      await page.keyboard.press('Space');
      const video = page.locator('video.office-slide-media.playing');
      await video.waitFor();
      await video.evaluate(
        (v) =>
          new Promise((done, fail) => {
            if (v.readyState >= 2) return done();
            v.addEventListener('loadeddata', () => done(), { once: true });
            v.addEventListener('error', () => fail(new Error('the video did not load')), {
              once: true,
            });
          }),
      );
      assert.equal(await page.locator('.office-slide-media.failed').count(), 0);
      assert.equal(await page.locator('#tw-office-slide').getAttribute('data-index'), '1');

      // Back to the first slide (the video's controls keep the arrow keys while it has the
      // focus): its own fade, no push.
      await page.locator('#tw-office-slide-count').click();
      await page.keyboard.press('ArrowLeft');
      await slide(0).waitFor();
      assert.deepEqual(await animations(0), [{ duration: 250, first: null }]);

      // Reduced motion: the push is not played.
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.keyboard.press('ArrowRight');
      await slide(1).waitFor();
      assert.deepEqual(await animations(1), []);

      await page.keyboard.press('Escape');
      await page.locator('#tw-viewer-own').waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
