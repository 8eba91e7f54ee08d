import { describe, expect, it } from 'vitest';
import type { KdbxEntrySummary } from '../core/contract.gen';
import { classifyKdbxError, listedEntries, searchTerms, splitCode } from './kdbx';

const entry = (over: Partial<KdbxEntrySummary>): KdbxEntrySummary => ({
  id: 'x',
  group: 'g',
  title: '',
  username: '',
  url: '',
  tags: [],
  icon: null,
  hasPassword: false,
  hasOtp: false,
  attachments: 0,
  modified: null,
  expires: null,
  expired: false,
  recycled: false,
  notes: '',
  ...over,
});

const entries = [
  entry({ id: 'a', title: 'Mail 10', username: 'alice', tags: ['work'] }),
  entry({ id: 'b', title: 'Mail 9', username: 'bob', url: 'https://alice.example' }),
  entry({ id: 'c', title: 'Bank', username: 'alice', notes: 'pin in safe', group: 'h' }),
  entry({ id: 'd', title: 'Old', username: 'alice', recycled: true }),
];

describe('search', () => {
  it.each([
    ['u:alice', ['c', 'a']],
    ['alice', ['c', 'b', 'a']],
    ['alice -u:bob', ['c', 'a']],
    ['tag:WORK', ['a']],
    ['n:"in safe"', ['c']],
    ['t:"mail', ['b', 'a']],
    ['x:alice', []],
    ['   ', ['b', 'a', 'd']],
  ])('%s lists %j', (text, ids) =>
    expect(listedEntries(entries, 'g', text).map((e) => e.id)).toEqual(ids),
  );

  it('keeps an unknown prefix as text and drops empty terms', () => {
    expect(searchTerms('zz:q ""')).toEqual([{ negated: false, field: null, text: 'zz:q' }]);
  });
});

it.each([
  ['KDBX_KEY', { kind: 'key' }],
  ['KDBX_HEAVY:Argon2 2048 MiB × 2', { kind: 'heavy', description: 'Argon2 2048 MiB × 2' }],
  ['KDBX_LOCKED', { kind: 'locked' }],
  ['無法讀取金鑰檔', { kind: 'other', text: '無法讀取金鑰檔' }],
])('classifies %s', (text, want) => expect(classifyKdbxError(text)).toEqual(want));

it.each([
  ['12345', '12345'],
  ['123456', '123 456'],
  ['1234567', '1234 567'],
])('shows the code %s as %s', (code, shown) => expect(splitCode(code)).toBe(shown));
