// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);

import { panelStore } from '../../core/panelStore';
import { answerStoreStart } from '../../core/panelStore.fixtures';
import { runAction } from '../actionRuns';
import { packProposal, previewOf, tarFormatOf, unpackProposal, withTarFormat } from './sftpTar';

const SERVER = 'sftp://u@h/srv/www';
const NAMES = ['site', 'a.tgz', 'b.TAR', 'c.zip', 'd.tar.gz.bak', 'notes.txt'];

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

describe('the names of server-side TAR archives', () => {
  it.each([
    ['x.tar', 'tar'],
    ['x.TAR', 'tar'],
    ['x.tgz', 'tar.gz'],
    ['x.Tar.Gz', 'tar.gz'],
    ['x.gz', null],
    ['x.zip', null],
    ['x.tar.gz.bak', null],
    ['tar', null],
  ])('%s is %s', (name, want) => {
    expect(tarFormatOf(name)).toBe(want);
  });

  it('proposes the archive beside the items and the folder beside the archive', () => {
    expect(packProposal([`${SERVER}/site`], SERVER)).toBe(`${SERVER}/site.tar`);
    expect(packProposal([`${SERVER}/a`, `${SERVER}/b`], SERVER)).toBe(`${SERVER}/www.tar`);
    expect(unpackProposal(`${SERVER}/a.tgz`)).toBe(`${SERVER}/a`);
    expect(unpackProposal(`${SERVER}/b.tar.gz`)).toBe(`${SERVER}/b`);
    expect(unpackProposal(`${SERVER}/c.TAR`)).toBe(`${SERVER}/c`);
  });

  it('changes only the ending when the format changes', () => {
    expect(withTarFormat(`${SERVER}/x.tar`, 'tar.gz')).toBe(`${SERVER}/x.tar.gz`);
    expect(withTarFormat(`${SERVER}/x.tgz`, 'tar')).toBe(`${SERVER}/x.tar`);
    expect(withTarFormat(`${SERVER}/x.tar.gz`, 'tar.gz')).toBe(`${SERVER}/x.tar.gz`);
  });

  it('reads a preview only when every member is there', () => {
    const good = { count: 3, bytes: 10, entries: ['a', 'a/b'], version: 'f'.repeat(64) };
    expect(previewOf({ preview: good })).toEqual(good);
    for (const bad of [
      null,
      {},
      { preview: { ...good, count: '3' } },
      { preview: { ...good, entries: ['a', 1] } },
      { preview: { ...good, version: undefined } },
    ])
      expect(previewOf(bad)).toBeNull();
  });
});

describe('Alt+F5 and Alt+F9 in an SFTP folder', () => {
  beforeAll(async () => {
    answerStoreStart(() =>
      NAMES.map((name) => ({ name, isDir: name === 'site', size: 1, modified: 0 })),
    );
    await panelStore.init();
  });

  beforeEach(async () => {
    await panelStore.updateSettings({ sftpServerTools: true });
    await panelStore.navigate(0, SERVER);
    panelStore.setSide(0);
    panelStore.setDialog(null);
    panelStore.patchTab(0, { selected: new Set(), cursor: 'site' });
  });

  async function run(action: string, cursor: string, selected: string[] = []): Promise<void> {
    panelStore.patchTab(0, { cursor, selected: new Set(selected) });
    runAction(action, 0);
    await flush();
  }
  const dialog = () => panelStore.get().dialog as { type?: string } | null;

  it('has the server pack the targeted items', async () => {
    await run('file.zip', 'site', ['site', 'notes.txt']);
    expect(panelStore.get().dialog).toEqual({
      type: 'sftp-tar-pack',
      directory: SERVER,
      sources: [`${SERVER}/site`, `${SERVER}/notes.txt`],
      proposed: `${SERVER}/www.tar`,
      side: 0,
    });
  });

  it('has the server unpack one TAR archive, and extracts anything else', async () => {
    await run('file.unzip', 'a.tgz');
    expect(panelStore.get().dialog).toEqual({
      type: 'sftp-tar-unpack',
      directory: SERVER,
      archive: `${SERVER}/a.tgz`,
      dest: `${SERVER}/a`,
      side: 0,
    });
    panelStore.setDialog(null);
    await run('file.unzip', 'c.zip');
    expect(dialog()?.type).toBe('multi-extract');
    panelStore.setDialog(null);
    await run('file.unzip', 'a.tgz', ['a.tgz', 'b.TAR']);
    expect(dialog()?.type).toBe('multi-extract');
  });

  it('extracts to this computer when the settings switched the server tools off', async () => {
    await panelStore.updateSettings({ sftpServerTools: false });
    await run('file.unzip', 'b.TAR');
    expect(dialog()?.type).toBe('multi-extract');
  });

  it('keeps the compress dialog in a local folder', async () => {
    await panelStore.navigate(0, '/home/u');
    await run('file.zip', 'notes.txt');
    expect(dialog()?.type).toBe('compress');
    panelStore.setDialog(null);
    await run('file.unzip', 'a.tgz');
    expect(dialog()?.type).toBe('multi-extract');
  });
});
