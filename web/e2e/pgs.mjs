// Picture subtitles for the tests, written the plain way: a ".sup" file of display sets, each a
// composition, a two-colour palette (white behind black), one run-length coded picture and the
// end segment, and an empty composition that clears it. The pictures come from ImageMagick.

import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';

const u16 = (v) => [(v >> 8) & 0xff, v & 0xff];
const segment = (type, payload) => [type, ...u16(payload.length), ...payload];

/** Run-length coding of rows of colour indices (1 white, 2 black; runs of up to 16383). */
function rle(indices, width, height) {
  const out = [];
  for (let r = 0; r < height; r++) {
    for (let c = 0; c < width;) {
      const colour = indices[r * width + c];
      let run = 1;
      while (c + run < width && run < 16383 && indices[r * width + c + run] === colour) run++;
      if (run === 1) out.push(colour);
      else if (run > 63) out.push(0, 0x80 | 0x40 | (run >> 8), run & 0xff, colour);
      else out.push(0, 0x80 | run, colour);
      c += run;
    }
    out.push(0, 0);
  }
  return out;
}

function composition(objects, epochStart) {
  const p = [...u16(1920), ...u16(1080), 0x10, ...u16(0), epochStart ? 0x80 : 0, 0, 0];
  p.push(objects.length);
  for (const o of objects) p.push(...u16(1), 0, 0, ...u16(o.x), ...u16(o.y));
  return segment(0x16, p);
}

function pictureSet(indices, width, height) {
  const coded = rle(indices, width, height);
  const length = coded.length + 4;
  const object = [...u16(1), 0, 0xc0, (length >> 16) & 0xff, (length >> 8) & 0xff, length & 0xff];
  object.push(...u16(width), ...u16(height), ...coded);
  return [
    ...composition([{ x: 760, y: 900 }], true),
    ...segment(0x14, [0, 0, 1, 235, 128, 128, 255, 2, 16, 128, 128, 255]),
    ...segment(0x15, object),
    ...segment(0x80, []),
  ];
}

/** The ".sup" form: every segment behind its "PG" header with the set's time (90 kHz). */
function supFile(sets) {
  const out = [];
  for (const { at, bytes } of sets) {
    const pts = Math.round(at * 90000);
    for (let i = 0; i < bytes.length;) {
      const size = (bytes[i + 1] << 8) | bytes[i + 2];
      out.push(0x50, 0x47, (pts >>> 24) & 0xff, (pts >> 16) & 0xff, (pts >> 8) & 0xff, pts & 0xff);
      out.push(0, 0, 0, 0, ...bytes.slice(i, i + 3 + size));
      i += 3 + size;
    }
  }
  return Buffer.from(out);
}

/**
 * Writes `path` as a ".sup" file that shows each `{ word, from, to }` in black on white, drawn by
 * ImageMagick without smoothing, from `from` to `to` seconds.
 */
export function writeWordSubtitles(path, words) {
  const sets = [];
  const width = 400;
  const height = 80;
  for (const { word, from, to } of words) {
    const raw = `${path}.gray`;
    execFileSync('convert', [
      '-size',
      `${width}x${height}`,
      'xc:white',
      '-font',
      'Noto-Sans-CJK-TC',
      '-pointsize',
      '40',
      '-fill',
      'black',
      '+antialias',
      '-annotate',
      '+20+55',
      word,
      '-threshold',
      '50%',
      '-depth',
      '8',
      `gray:${raw}`,
    ]);
    const gray = readFileSync(raw);
    rmSync(raw);
    const indices = [...gray].map((v) => (v < 128 ? 2 : 1));
    sets.push({ at: from, bytes: pictureSet(indices, width, height) });
    sets.push({ at: to, bytes: [...composition([], false), ...segment(0x80, [])] });
  }
  writeFileSync(path, supFile(sets));
}
