import { describe, expect, it } from 'vitest';
import { externalDrop, internalDrop, pagePoint, readShellDragEvent } from './dropRules';

describe('internalDrop', () => {
  const base = {
    sourceSide: 0,
    sourcePath: '/home/a',
    names: ['x.txt', 'pics'],
    targetSide: 1,
    targetPath: '/srv/b',
    folder: null,
    move: false,
  };

  it.each([
    ['onto the other pane: its location', {}, { dest: '/srv/b', side: 0 }],
    ['onto a folder row of the other pane: that folder', { folder: 'in' }, { dest: '/srv/b/in' }],
    ['onto ".." of the other pane: its location', { folder: '..' }, { dest: '/srv/b' }],
    ['with Shift: a move', { move: true }, { move: true }],
    [
      'onto a folder row of its own pane',
      { targetSide: 0, targetPath: '/home/a', folder: 'sub' },
      { dest: '/home/a/sub' },
    ],
    [
      'names in a result list are full paths',
      { sourcePath: 'search:1', names: ['/d/e/f.txt'] },
      { paths: ['/d/e/f.txt'] },
    ],
  ])('%s', (_, change, want) => {
    const request = internalDrop({ ...base, ...change });
    expect(request).toMatchObject(want);
  });

  it('joins the dragged names to the source location', () => {
    expect(internalDrop(base)?.paths).toEqual(['/home/a/x.txt', '/home/a/pics']);
  });

  it.each([
    ['onto its own location', { targetSide: 0, targetPath: '/home/a' }],
    ['a folder onto itself', { targetSide: 0, targetPath: '/home/a', folder: 'pics' }],
    ['a folder into itself in the other pane', { targetPath: '/home/a/pics' }],
    ['nothing dragged', { names: [] }],
    ['Windows paths compare without case', { sourcePath: 'C:\\A', targetPath: 'c:\\a\\PICS' }],
  ])('does nothing %s', (_, change) => {
    expect(internalDrop({ ...base, ...change })).toBeNull();
  });

  it('tells POSIX names apart by case', () => {
    expect(internalDrop({ ...base, targetPath: '/home/a/PICS' })).not.toBeNull();
  });
});

describe('files from other programs', () => {
  it.each([
    [
      { type: 'drop', paths: ['/t/a'], position: { x: 20, y: 40 } },
      { type: 'drop', paths: ['/t/a'], x: 20, y: 40 },
    ],
    [{ type: 'leave' }, { type: 'leave', paths: [], x: 0, y: 0 }],
    [
      { type: 'drop', paths: ['/t/a', 7, null], position: { x: 'a' } },
      { type: 'drop', paths: ['/t/a'], x: 0, y: 0 },
    ],
    [{ paths: ['/t/a'] }, null],
    ['drop', null],
    [null, null],
  ])('reads %j', (payload, want) => {
    expect(readShellDragEvent(payload)).toEqual(want);
  });

  it.each([
    [2, { x: 10, y: 20 }],
    [0, { x: 20, y: 40 }],
    [Number.NaN, { x: 20, y: 40 }],
  ])('divides device pixels by the ratio %d', (ratio, want) => {
    expect(pagePoint(20, 40, ratio)).toEqual(want);
  });

  it('copies into the pane under the point, else the active side', () => {
    const locations = ['/left', '/right'];
    expect(externalDrop(['/t/a'], 1, 0, locations)).toEqual({
      paths: ['/t/a'],
      dest: '/right',
      move: false,
      side: 1,
    });
    expect(externalDrop(['/t/a'], null, 0, locations)?.dest).toBe('/left');
    expect(externalDrop([], 1, 0, locations)).toBeNull();
  });
});
