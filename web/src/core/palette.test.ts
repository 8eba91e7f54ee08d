// The palette's matching, ranking and location rows, and the gate's answer for actions (in the
// page's language, English under the tests).

import { describe, expect, it } from 'vitest';
import { actionList } from './actions';
import { actionRefusal } from './gate';
import {
  candidates,
  looksLikeLocation,
  matchScore,
  searchActions,
  shortTitle,
  sortForCards,
} from './palette';

const all = candidates(actionList(false));
const ids = (query: string) => searchActions(query, all).map((s) => s.action.id);

describe('match score', () => {
  it.each([
    ['', 'anything', 1],
    ['copy', 'copy files', 100],
    ['files', 'copy files', 95],
    ['COPY', 'Copy', 100],
    ['copy files', 'files to copy', 50],
    ['cpf', 'copy files', 10],
    ['fc', 'copy files', 0],
    ['xyz', 'copy files', 0],
    ['a', `${'x'.repeat(80)}a`, 51],
  ])('%j in %j scores %i', (query, text, score) => {
    expect(matchScore(query, text)).toBe(score);
  });
});

describe('search', () => {
  it('takes a whole id as that action alone', () => {
    expect(ids('file.copy')).toEqual(['file.copy']);
    expect(ids('  FILE.COPY ')).toEqual(['file.copy']);
  });

  it('finds actions without keys and by their search words', () => {
    expect(ids('貼上')).toContain('file.paste.clip');
    expect(ids('到命令列')).toEqual(['tool.cmdline']);
    expect(ids('rdp')).toContain('remote.desktop');
  });

  it('lists scattered matches only when nothing matches better', () => {
    const scattered = searchActions('命列', all);
    expect(scattered.length).toBeGreaterThan(0);
    expect(scattered.every((s) => s.score === 10)).toBe(true);
    expect(scattered.map((s) => s.action.id)).toContain('tool.cmdline');
    expect(searchActions('命令列', all).every((s) => s.score > 10)).toBe(true);
  });

  it('ranks groups by their best score, then rows by score', () => {
    const hits = searchActions('sort', all);
    expect(hits[0].action.group).toBe('瀏覽');
    const firstGroup = hits.filter((h) => h.action.group === hits[0].action.group);
    expect(firstGroup.map((h) => h.score)).toEqual(
      [...firstGroup.map((h) => h.score)].sort((a, b) => b - a),
    );
  });

  it('searches the shown language as well as the list’s own', () => {
    const english = (text: string) => (text === '回到磁碟根目錄' ? 'Go to the drive root' : text);
    expect(searchActions('drive root', all, english).map((s) => s.action.id)).toContain('nav.root');
  });
});

describe('cards and titles', () => {
  it('orders by group, then by the display order, with unordered actions after', () => {
    const sorted = sortForCards(all).map((a) => a.id);
    expect(sorted.indexOf('nav.enter')).toBe(0);
    expect(sorted.indexOf('nav.up')).toBe(1);
    expect(sorted.indexOf('file.view')).toBeLessThan(sorted.indexOf('file.edit'));
    expect(sorted.at(-1)).toMatch(/^servers\./);
  });

  it('uses the fixed short titles', () => {
    const of = (id: string) => shortTitle(all.find((a) => a.id === id)!);
    expect(of('file.delete')).toBe('移到資源回收筒');
    expect(of('sort.name')).toBe('依名稱排序');
    expect(of('app.palette')).toBe('快速參考卡');
  });
});

describe('location rows', () => {
  it.each([
    ['/home/user/x', true],
    ['  /tmp ', true],
    ['C:\\Users', true],
    ['d:/data', true],
    ['\\\\server\\share', true],
    ['sftp://me@host/srv', true],
    ['copy', false],
    ['file.copy', false],
    ['C:', false],
  ])('%j is a location: %s', (query, yes) => {
    expect(looksLikeLocation(query)).toBe(yes);
  });
});

describe('gate for actions', () => {
  const local = { path: '/home/a' };
  const remote = { path: 'sftp://u@h/x' };
  const archive = { path: '/home/a/x.zip>/d', inArchive: true };
  it.each([
    ['tool.cmdline', local, local, null],
    ['tool.cmdline', { path: 'search:3' }, local, null],
    [
      'tool.cmdline',
      remote,
      local,
      /cannot be used in “SFTP”; only in: Local folder, Search result list/,
    ],
    ['tool.cmdline', archive, local, /cannot be used in “Inside archive”/],
    ['app.palette', remote, archive, null],
    ['file.copy', local, remote, null],
    ['tool.compareFolders', local, remote, /The other side is “SFTP”/],
    ['no.such', local, local, /no registered location/],
  ])('%s from %o towards %o', (id, here, other, want) => {
    const got = actionRefusal(id as string, here, other);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatch(want as RegExp);
  });
});
