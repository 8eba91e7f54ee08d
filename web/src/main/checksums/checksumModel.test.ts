import { describe, expect, it } from 'vitest';

import {
  badFileName,
  defaultChecksumName,
  mosaic,
  nameForFormat,
  problemNames,
  remainingText,
  reportText,
  sameFolder,
  statusLabel,
  trackThroughput,
  verifyHeading,
  verifyRing,
  VerifyTally,
  type VerifyItem,
  type VerifyReport,
} from './checksumModel';

const item = (index: number, name: string, status: VerifyItem['status']): VerifyItem => ({
  index,
  name,
  status,
  expected: 'aa',
  actual: status === 'mismatch' ? 'bb' : null,
  size: 0,
  message: status === 'error' ? '這不是檔案' : '',
});

const report = (items: VerifyItem[], cancelled = false): VerifyReport => ({
  algo: 'sha256',
  ok: items.filter((i) => i.status === 'ok').length,
  mismatch: items.filter((i) => i.status === 'mismatch').length,
  missing: items.filter((i) => i.status === 'missing').length,
  error: items.filter((i) => i.status === 'error').length,
  badLines: 0,
  cancelled,
  bytes: 0,
});

describe('the names of a new checksum file', () => {
  it.each([
    [['/data/photos'], '/data', 'sha256', 'photos.sha256'],
    [['/data/photos/'], '/data', 'sha256', 'photos.sha256'],
    [['/d/a', '/d/b'], '/d', 'sha256', 'd.sha256'],
    [['/a', '/b'], '/', 'md5', 'checksums.md5'],
    [['C:\\data\\photos'], 'C:\\data', 'sha256', 'photos.sha256'],
    [['D:\\a', 'D:\\b'], 'D:\\', 'sha256', 'D.sha256'],
  ])('%j in %s proposes %s', (sources, folder, algo, expected) => {
    expect(defaultChecksumName(sources, folder, algo)).toBe(
      expected.replace('.sha256', `.${algo}`),
    );
  });

  it('changes only a format extension', () => {
    expect(nameForFormat(nameForFormat('photos.sha256', 'sfv'), 'md5')).toBe('photos.md5');
    expect(nameForFormat('sums.txt', 'md5')).toBe('sums.txt.md5');
    expect(nameForFormat('LIST.SHA1', 'sfv')).toBe('LIST.sfv');
  });

  it.each([
    ['a/b', true],
    ['a:b', true],
    ['   ', true],
    ['a"b', true],
    [' sums.md5 ', false],
  ])('%j is refused: %s', (name, bad) => expect(badFileName(name)).toBe(bad));
});

describe('the verify view', () => {
  it('draws 2,500 entries as 834 cells of 3, each the worst of its run', () => {
    const statuses: (VerifyItem['status'] | undefined)[] = [];
    statuses[0] = 'ok';
    statuses[1] = 'missing';
    statuses[2] = 'mismatch';
    const m = mosaic(statuses, 2500);
    expect(m.per).toBe(3);
    expect(m.cells).toHaveLength(834);
    expect(m.cells[0]).toBe('mismatch');
    expect(m.cells[1]).toBe('pending');
    expect(mosaic(['ok', 'error'], 0)).toEqual({ per: 1, cells: ['ok', 'error'] });
  });

  it('rings and headings of a cancelled run', () => {
    const clean = report([item(0, 'a', 'ok')], true);
    expect(verifyRing('done', clean)).toBe('warn');
    expect(verifyHeading('done', clean, clean)).toBe('Cancelled');
    const bad = report([item(0, 'a', 'missing')], true);
    expect(verifyRing('done', bad)).toBe('bad');
    expect(verifyHeading('done', bad, bad)).toBe('Cancelled');
    const done = report([item(0, 'a', 'ok')]);
    expect(verifyRing('done', done)).toBe('ok');
    expect(verifyHeading('done', done, done)).toBe('All match');
    expect(verifyRing('failed', null)).toBe('bad');
  });

  it('names each problem folder once and writes the report', () => {
    const items = [
      item(0, 'sub/a.txt', 'mismatch'),
      item(1, 'sub/b.txt', 'missing'),
      item(2, 'ok.txt', 'ok'),
      item(3, 'c', 'error'),
    ];
    const problems = items.filter((i) => i.status !== 'ok');
    expect(problemNames(problems)).toEqual(['sub', 'c']);
    expect(reportText('list.sha256', report(items), problems).split('\n')).toEqual([
      'list.sha256 (SHA-256)',
      'Match 1 · Mismatch 1 · Missing 1 · Unchecked 1',
      'sub/a.txt\tMismatch: expected aa, actual bb',
      'sub/b.txt\tMissing',
      'c\tCannot check: This is not a file',
    ]);
    expect(sameFolder('/Data/x/', '/data/x')).toBe(true);
    expect(sameFolder('/data/y', '/data/x')).toBe(false);
  });

  it('keeps the streamed entries: statuses, counts, problems in file order, no repeats', () => {
    const tally = new VerifyTally();
    // Entries settled without reading arrive first, the hashed ones after them.
    const arriving = [
      item(3, 'gone', 'missing'),
      item(5, 'dir', 'error'),
      item(0, 'a', 'ok'),
      item(1, 'b', 'mismatch'),
      item(2, 'c', 'ok'),
      item(4, 'd', 'ok'),
    ];
    for (const i of arriving) expect(tally.add(i)).toBe(true);
    expect(tally.add(item(1, 'b', 'ok'))).toBe(false);
    expect(tally.add({ ...item(9, 'x', 'ok'), status: 'odd' as VerifyItem['status'] })).toBe(false);
    expect(tally.counts).toEqual({ ok: 3, mismatch: 1, missing: 1, error: 1 });
    expect(tally.statuses).toEqual(['ok', 'mismatch', 'ok', 'missing', 'ok', 'error']);
    expect(tally.problems().map((i) => i.index)).toEqual([1, 3, 5]);
    expect(tally.names[3]).toBe('gone');
    // Names are kept only for the entries the mosaic can name.
    tally.add(item(5000, 'far', 'ok'));
    expect(tally.names[5000]).toBeUndefined();
    expect(tally.statuses[5000]).toBe('ok');
  });

  it('labels every status in English', () => {
    expect(['ok', 'mismatch', 'missing', 'error'].map((s) => statusLabel(s as never))).toEqual([
      'Match',
      'Mismatch',
      'Missing',
      'Unchecked',
    ]);
  });

  it('smooths the rate and tells the time left', () => {
    let t = trackThroughput({ at: null, bytes: 0, rate: 0 }, 0, 1000);
    t = trackThroughput(t, 1000, 2000);
    expect(t.rate).toBe(1000);
    t = trackThroughput(t, 1500, 3000);
    expect(t.rate).toBe(900);
    const p = { filesDone: 0, filesTotal: 1, bytesDone: 0, bytesTotal: 0, current: '' };
    expect(remainingText({ ...p, bytesTotal: 1000 }, 1000)).toBe('Almost done');
    expect(remainingText({ ...p, bytesTotal: 30_000 }, 1000)).toBe('About 30 s');
    expect(remainingText({ ...p, bytesTotal: 90_000 }, 1000)).toBe('About 2 min');
    expect(remainingText({ ...p, bytesTotal: 3_900_000 }, 1000)).toBe('About 1 h 5 min');
    expect(remainingText({ ...p, bytesTotal: 1000 }, 0)).toBe('');
  });
});
