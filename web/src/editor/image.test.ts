import { describe, expect, it } from 'vitest';
import { isImagePath } from './image';

describe('isImagePath', () => {
  it.each([
    ['/p/photo.JPG', true],
    ['/p/scan.tiff', true],
    ['/p/a.b/photo.webp', true],
    ['/p/.png', false],
    ['/p/png', false],
    ['/p/photo.png.txt', false],
    ['/p/image.pdf', false],
    ['/p/layers.PSD', true],
    ['/p/texture.DDS', true],
    ['/p/art.ff', true],
    ['/p/render.EXR', true],
    ['/p/sky.hdr', true],
    ['/p/photo.heic', true],
    ['/p/photo.HEIF', true],
    ['/p/scan.jxr', true],
    ['/p/shot.dng', true],
    ['/p/scan.pbm', false],
  ])('%s → %s', (path, image) => {
    expect(isImagePath(path)).toBe(image);
  });
});
