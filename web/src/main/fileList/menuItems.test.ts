import { describe, expect, it } from 'vitest';
import type { Entry } from '../../core/records';
import { menuColumns, type MenuAction } from './menuItems';

function entry(name: string, isDir = false): Entry {
  const base = { isSymlink: false, hidden: false, system: false, readonly: false, ext: '' };
  return { ...base, name, isDir, size: 1, modified: 0, created: 0 };
}

const actions = (columns: ReturnType<typeof menuColumns>) =>
  columns.map((items) =>
    items.filter((i): i is MenuAction => i !== 'separator').map((i) => i.action),
  );

describe('menuColumns', () => {
  it.each([
    ['no cursor entry', null],
    ['the parent row', entry('..', true)],
  ])('has one column of folder items for %s', (_, at) => {
    const [only, ...rest] = actions(menuColumns(at, false, 'detail'));
    expect(rest).toEqual([]);
    expect(only[0]).toBe('file.mkdir');
    expect(only).toContain('nav.refresh');
  });

  it.each([
    ['a file', entry('a.txt'), true, false],
    ['a checksum file', entry('sums.SHA256'), true, true],
    ['a folder', entry('d', true), false, false],
    ['a folder named like a checksum file', entry('x.md5', true), false, false],
  ])('offers the file-only items for %s', (_, at, fileItems, verify) => {
    const [first, second] = actions(menuColumns(at, false, 'detail'));
    expect(first.includes('file.openExternal')).toBe(fileItems);
    expect(first.includes('file.virustotal')).toBe(fileItems);
    expect(first.includes('file.checksum.verify')).toBe(verify);
    expect(second.slice(-3)).toEqual(['view.list', 'view.detail', 'view.thumbs']);
  });

  it('names the select item by the entry state and marks the current view', () => {
    const [first, second] = menuColumns(entry('a.txt'), true, 'thumbs');
    expect(first[1]).toEqual({ label: '取消選取', action: 'file.select' });
    const views = second.slice(-3) as MenuAction[];
    expect(views.map((v) => v.mark)).toEqual(['○ ', '○ ', '● ']);
  });
});
