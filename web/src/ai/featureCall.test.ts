import { describe, expect, it } from 'vitest';
import { aiEntries, aiFolderText, aiScope, gateReason, SEARCH_RESULTS_FOLDER } from './featureCall';
import type { Entry } from '../core/contract.gen';

describe('gateReason', () => {
  it.each([
    [{ kind: 'noKey', detail: 'DeepSeek' }, 'nokey'],
    [{ kind: 'insufficientCredits' }, 'empty'],
    [{ kind: 'unauthorized' }, 'invalid'],
    [{ kind: 'ai', detail: { kind: 'noKey', detail: '' } }, 'nokey'],
    [{ kind: 'ai', detail: { kind: 'rateLimited' } }, null],
    [{ kind: 'targetChanged' }, null],
    [{ kind: 'http', detail: [503, 'busy'] }, null],
    ['invalid args `x`', null],
    [null, null],
  ])('%j opens %s', (failure, reason) => {
    expect(gateReason(failure)).toBe(reason);
  });
});

describe('aiScope', () => {
  it.each([
    [undefined, { depth: 0, size: false, newest: false, exts: false }],
    [
      { depth: 2.6, size: true, newest: 'yes', exts: 1 },
      { depth: 3, size: true, newest: false, exts: false },
    ],
    [{ depth: 9 }, { depth: 3, size: false, newest: false, exts: false }],
    [{ depth: -4 }, { depth: 0, size: false, newest: false, exts: false }],
    [{ depth: Number.NaN }, { depth: 0, size: false, newest: false, exts: false }],
  ])('%j is sent as %j', (setting, scope) => {
    expect(aiScope(setting)).toEqual(scope);
  });
});

describe('the entries the AI is asked about', () => {
  const entry = (name: string, isDir: boolean, modified: number | null) =>
    ({ name, isDir, size: isDir ? 0 : 5, modified }) as unknown as Entry;

  it('leaves out the parent row and keeps no content', () => {
    const sent = aiEntries([
      entry('..', true, null),
      entry('a.txt', false, null),
      entry('d', true, 0),
    ]);
    expect(sent.map((e) => e.name)).toEqual(['a.txt', 'd']);
    expect(sent[0]).toEqual({ name: 'a.txt', isDir: false, size: 5, modified: null });
    expect(sent[1].modified).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  });

  it('names search results by the marker the back end knows', () => {
    expect(aiFolderText('/home/u')).toBe('/home/u');
    expect(aiFolderText('search:1')).toBe(SEARCH_RESULTS_FOLDER);
  });
});
