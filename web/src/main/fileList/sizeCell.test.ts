import { describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});
// The rows reach the back end only for thumbnails, which these cells never ask for.
vi.mock('../../shell', () => ({ invoke: vi.fn(), listen: vi.fn() }));

import type { Entry } from '../../core/panelStore';
import { sizeCell, type FolderSizeView } from './rows';

const folder: Entry = {
  name: 'd',
  isDir: true,
  isSymlink: false,
  hidden: false,
  system: false,
  readonly: false,
  size: 0,
  modified: null,
  created: null,
  ext: '',
};

describe('the size cell of a folder', () => {
  it('shows what is known of the size', () => {
    const view = (v: Partial<FolderSizeView>): FolderSizeView => ({
      bytes: null,
      stale: false,
      partial: false,
      busy: false,
      ...v,
    });
    const cases: [FolderSizeView | null, string, string][] = [
      [null, '‹資料夾›', 'folder'],
      [view({}), '‹資料夾›', 'folder'],
      [view({ busy: true }), '…', 'folder busy'],
      [view({ bytes: 0 }), '0 B', 'sized'],
      [view({ bytes: 2048, partial: true }), '≥ 2.00 KB', 'sized partial'],
      [view({ bytes: 0, stale: true, busy: true }), '0 B', 'sized stale busy'],
    ];
    for (const [size, text, cls] of cases)
      expect(sizeCell(folder, false, size)).toEqual({ size: text, sizeClass: cls });
  });
});
