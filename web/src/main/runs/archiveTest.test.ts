// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);

import {
  BAD_ROWS,
  badLines,
  hasProblem,
  reportOf,
  resultText,
  verdict,
  type ArchiveTestReport,
  type ArchiveTestState,
} from './archiveTest';

const report = (fields: Partial<ArchiveTestReport>): ArchiveTestState => ({
  state: 'report',
  report: {
    archive: '/d/a.7z',
    ok: 3,
    files: 3,
    bytes: 2048,
    bad: [],
    fatal: null,
    cancelled: false,
    ...fields,
  },
});

describe('the verdict of one archive', () => {
  it.each([
    ['waiting', { state: 'waiting' }, '等待中…', false],
    [
      'an error instead of a report',
      { state: 'error', error: '找不到壓縮檔:/d/a.7z' },
      '找不到壓縮檔:/d/a.7z',
      true,
    ],
    ['all sound', report({}), '全部正常:3 個檔案(2.00 KB)', false],
    [
      'a bad member',
      report({ ok: 2, bad: [{ name: 'b', error: 'x' }] }),
      '有問題:2 個檔案正常,1 個有錯誤',
      true,
    ],
    [
      'an early stop alone',
      report({ ok: 1, fatal: '壓縮資料的結尾檢查失敗:x' }),
      '有問題:1 個檔案正常,0 個有錯誤',
      true,
    ],
    // Cancelled counts what was gone through, sound or not, before the cancel.
    [
      'cancelled',
      report({ ok: 1, files: 5, bad: [{ name: 'b', error: 'x' }], cancelled: true }),
      '已取消(2 / 5 個檔案已檢查)',
      true,
    ],
  ] as [string, ArchiveTestState, string, boolean][])('%s', (_, state, text, problem) => {
    expect(verdict(state)).toBe(text);
    expect(hasProblem(state)).toBe(problem);
  });
});

describe('the bad members and the copied results', () => {
  it('lists the first bad members and says how many more there are', () => {
    const bad = Array.from({ length: BAD_ROWS + 2 }, (_, i) => ({ name: `m${i}`, error: 'e' }));
    const { lines, more } = badLines(reportOf({ archive: '/a.zip', bad })!);
    expect(lines).toHaveLength(BAD_ROWS);
    expect(lines[0]).toBe('m0: e');
    expect(more).toBe('…還有 2 個');
    expect(badLines(reportOf({ archive: '/a.zip', bad: bad.slice(0, 1) })!).more).toBeNull();
  });

  it('copies every archive with its verdict, bad members and early stop', () => {
    const states: ArchiveTestState[] = [
      report({ ok: 1, bad: [{ name: 'd/b.txt', error: 'CRC' }], fatal: 'stopped' }),
      { state: 'error', error: '需要密碼:這個壓縮檔有密碼保護' },
      { state: 'waiting' },
    ];
    expect(resultText(['/d/a.7z', '/d/p.zip', '/d/c.tar'], states)).toBe(
      [
        '/d/a.7z: 有問題:1 個檔案正常,1 個有錯誤',
        '  ✗ d/b.txt: CRC',
        '  ! stopped',
        '/d/p.zip: 需要密碼:這個壓縮檔有密碼保護',
        '/d/c.tar: 等待中…',
      ].join('\n'),
    );
  });

  it('takes no report from data of another shape', () => {
    expect(reportOf(null)).toBeNull();
    expect(reportOf({ archive: '/a.zip' })).toBeNull();
    expect(reportOf({ archive: '/a.zip', bad: [], ok: -1, fatal: 3 })).toMatchObject({
      ok: 0,
      fatal: null,
      cancelled: false,
    });
  });
});
