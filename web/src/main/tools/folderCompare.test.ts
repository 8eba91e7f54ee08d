import { describe, expect, it, vi } from 'vitest';

// The page texts are compared as written: pin the language layer to Traditional Chinese.
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);

import { applyLanguage } from '../../core/lang';
import {
  differenceSelection,
  issueText,
  reasonText,
  sameNote,
  sideCell,
  splitMasks,
  splitRel,
  summaryText,
  type CompareCounts,
  type CompareData,
  type CompareItem,
} from './folderCompare';

const zero: CompareCounts = {
  same: 0,
  sameVerified: 0,
  different: 0,
  leftNewer: 0,
  rightNewer: 0,
  onlyLeft: 0,
  onlyRight: 0,
  incomplete: 0,
};

function data(counts: Partial<CompareCounts>, more: Partial<CompareData> = {}): CompareData {
  return {
    left: '/l',
    right: '/r',
    byContent: false,
    complete: true,
    cancelled: false,
    issues: [],
    identical: false,
    counts: { ...zero, ...counts },
    items: [],
    ...more,
  };
}

describe('the folder compare summary', () => {
  it.each([
    [
      'cancelled',
      data({ different: 2, incomplete: 1 }, { cancelled: true, complete: false }),
      '已取消,結果不完整:只列出已比對的項目(2 個有差異、1 個無法判斷),沒列出的項目沒有被比較。',
    ],
    [
      'identical',
      data({ same: 3, sameVerified: 3 }, { identical: true }),
      '兩個資料夾完全相同:3 個項目都已逐位元組比對。',
    ],
    [
      'quick match',
      data({ same: 4, sameVerified: 1 }),
      '名稱、大小與修改時間都相符(4 個項目)。這只是快速比對,沒有逐位元組比對內容;要確定內容相同請勾選「比對內容」。',
    ],
    ['differences only', data({ onlyLeft: 1, rightNewer: 2 }), '3 個有差異。'],
    [
      'differences, doubts and issues',
      data({ different: 1, incomplete: 2 }, { issues: ['左邊 X: e'] }),
      '1 個有差異,2 個無法判斷、1 個讀取問題。「無法判斷」的項目不代表相同,請逐一查看原因。',
    ],
    [
      'doubts without issues',
      data({ incomplete: 1 }),
      '0 個有差異,1 個無法判斷。「無法判斷」的項目不代表相同,請逐一查看原因。',
    ],
  ])('%s', (_name, d, text) => {
    expect(summaryText(d)).toBe(text);
  });

  it('notes how many same rows were compared by content', () => {
    expect(sameNote({ ...zero, same: 2, sameVerified: 2 })).toBe('(已比對內容)');
    expect(sameNote({ ...zero, same: 3, sameVerified: 1 })).toBe('(其中 1 個已比對內容)');
    expect(sameNote({ ...zero, same: 3 })).toBe('(僅名稱/大小/時間)');
  });
});

describe('the folder compare fields and rows', () => {
  it('splits the masks at commas, semicolons and line breaks', () => {
    expect(splitMasks(' *.tmp, node_modules;\nThumbs.db ,, ')).toEqual([
      '*.tmp',
      'node_modules',
      'Thumbs.db',
    ]);
  });

  it('names the sides and finds an item in its folder', () => {
    expect(sideCell(null)).toBe('—');
    expect(sideCell({ kind: 'dir', size: 0, modified: 1 })).toBe('資料夾');
    expect(sideCell({ kind: 'link', size: 0, modified: 1 })).toBe('連結 / 特殊');
    expect(splitRel('a/b/c.txt')).toEqual({ parent: 'a/b', name: 'c.txt' });
    expect(splitRel('c.txt')).toEqual({ parent: '', name: 'c.txt' });
  });

  it('selects the top-level differences on the sides that have them', () => {
    const side = { kind: 'file' as const, size: 1, modified: 0 };
    const item = (rel: string, left: boolean, right: boolean): CompareItem => ({
      rel,
      verdict: 'different',
      verified: false,
      left: left ? side : null,
      right: right ? side : null,
      reason: null,
    });
    expect(
      differenceSelection([item('a', true, true), item('b', false, true), item('d/e', true, true)]),
    ).toEqual({ left: ['a'], right: ['a', 'b'], nested: 1 });
  });
});

describe('the folder compare in English', () => {
  const row = (reason: string | null): CompareItem => ({
    rel: 'a',
    verdict: 'different',
    verified: false,
    left: null,
    right: null,
    reason,
  });

  it('shows every reason and read problem of the back end in English', () => {
    applyLanguage('en');
    try {
      expect(reasonText(row('大小不同'))).toBe('Sizes differ');
      expect(reasonText(row('內容不同'))).toBe('Contents differ');
      expect(reasonText(row(null))).toBeNull();
      const han = /\p{Script=Han}/u;
      const reasons = [
        '修改時間不同',
        '一邊是資料夾、另一邊是檔案',
        '連結(捷徑 / 接合點)不會被追蹤,內容沒有比較',
        '同一邊有名稱只差大小寫的項目,無法判斷是哪一個',
        '左邊的 sub 無法讀取,不能確定這裡是否真的沒有',
        '右邊讀取失敗:Input/output error (os error 5)',
        '檔案在比較期間被修改或無法再讀取',
      ];
      for (const reason of reasons) expect(reasonText(row(reason))).not.toMatch(han);
      expect(issueText('左邊 sub: IO error for operation on /l/sub: Permission denied')).toBe(
        'Left: sub: IO error for operation on /l/sub: Permission denied',
      );
    } finally {
      applyLanguage('zh-TW');
    }
  });
});
