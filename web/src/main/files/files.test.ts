import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});
vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);
import { backend, callsOf } from '../../shell/fake';

import { answerStoreStart, entry } from '../../core/panelStore.fixtures';
import { panelStore } from '../../core/panelStore';
import { lastToastId, toastsAfter } from '../toastMarks';
import { clipboardCheck, clipboardCopyCut, clipboardPaste } from './clipboard';
import { commitRename, renameRefusal, renameStore, startRename } from './rename';

const LEFT = '/home/u/left';
const RIGHT = '/home/u/right';
const listings: Record<string, ReturnType<typeof entry>[]> = {
  [LEFT]: [entry('a.txt'), entry('b.txt'), entry('d/')],
  [RIGHT]: [],
};

beforeAll(async () => {
  answerStoreStart((path) => listings[path] ?? []);
  await panelStore.init();
  await panelStore.navigate(0, LEFT);
  await panelStore.navigate(1, RIGHT);
});

beforeEach(() => {
  backend.calls.length = 0;
  backend.handlers.delete('clip_put_files');
  backend.handlers.delete('clip_get_files');
  backend.handlers.delete('clip_seq');
  backend.handlers.delete('rename_one');
  panelStore.set({ clipboard: null, dialog: null });
  panelStore.patchTab(0, { cursor: 'a.txt', selected: new Set() });
});

describe('the refusals of a new name', () => {
  it.each([
    ['', LEFT, '請輸入檔名'],
    ['..', LEFT, '不是可用的檔名'],
    ['a/b', 'sftp://h/d', '遠端名稱不可包含 /'],
    ['ends.', LEFT, '檔名不可以用句點或空白結尾'],
    ['fine.txt', 'sftp://h/d', null],
  ])('%j in %s', (name, dir, refusal) => {
    expect(renameRefusal(name, dir)).toBe(refusal);
  });
});

describe('the inline rename', () => {
  it('keeps the input with the back end’s failure, then lands on the new name', async () => {
    startRename(0);
    expect(renameStore.get().rename).toMatchObject({ dir: LEFT, name: 'a.txt', busy: false });

    backend.handlers.set('rename_one', () => {
      throw '已有同名項目';
    });
    await commitRename('b.txt');
    expect(renameStore.get().rename).toMatchObject({ error: '已有同名項目', busy: false });

    backend.handlers.set('rename_one', () => {
      listings[LEFT] = [entry('b.txt'), entry('c.txt'), entry('d/')];
      return `${LEFT}/c.txt`;
    });
    await commitRename('c.txt');
    expect(callsOf('rename_one').at(-1)).toEqual({ path: `${LEFT}/a.txt`, newName: 'c.txt' });
    expect(renameStore.get().rename).toBeNull();
    expect(panelStore.activeTab(0).cursor).toBe('c.txt');
  });

  it('ends without a call when the name is unchanged', async () => {
    startRename(0);
    await commitRename('a.txt');
    expect(renameStore.get().rename).toBeNull();
    expect(callsOf('rename_one')).toEqual([]);
  });
});

describe('the clipboard', () => {
  beforeEach(() => panelStore.patchTab(0, { cursor: 'b.txt' }));

  it('pastes the page’s own copy when the desktop clipboard cannot be reached', async () => {
    await clipboardCopyCut(0, false);
    await clipboardPaste(1);
    expect(panelStore.get().dialog).toMatchObject({
      type: 'transfer',
      move: false,
      sources: [`${LEFT}/b.txt`],
      dest: RIGHT,
    });
  });

  it('takes the desktop’s newer file list, and refuses a cut into its own folder', async () => {
    backend.handlers.set('clip_put_files', () => 7);
    await clipboardCopyCut(0, false);
    expect(panelStore.get().clipboard).toMatchObject({ seq: 7, onSystem: true });
    backend.handlers.set('clip_get_files', () => ({
      seq: 8,
      paths: [`${RIGHT}/x`],
      moves: true,
    }));
    const mark = lastToastId();
    await clipboardPaste(1);
    expect(panelStore.get().dialog).toBeNull();
    expect(toastsAfter(mark)).toEqual(['已經在這個資料夾裡,不需要移動']);
    // The desktop's list replaced the page's own record.
    expect(panelStore.get().clipboard).toBeNull();
    await clipboardPaste(0);
    // The move carries the cut's number, to settle the cut when it ended well.
    expect(panelStore.get().dialog).toMatchObject({
      move: true,
      sources: [`${RIGHT}/x`],
      clipSeq: 8,
    });
  });

  it('drops its own cut once pasted, and a record the desktop has replaced', async () => {
    backend.handlers.set('clip_put_files', () => 3);
    backend.handlers.set('clip_get_files', () => ({
      seq: 3,
      paths: [`${LEFT}/b.txt`],
      moves: true,
    }));
    await clipboardCopyCut(0, true);
    await clipboardPaste(1);
    expect(panelStore.get().dialog).toMatchObject({ move: true, clipSeq: 3 });
    expect(panelStore.get().clipboard).toBeNull();

    // Back in the window: the same number keeps the record, another one drops it.
    await clipboardCopyCut(0, false);
    backend.handlers.set('clip_seq', () => 3);
    await clipboardCheck();
    expect(panelStore.get().clipboard).toMatchObject({ seq: 3, cut: false });
    backend.handlers.set('clip_seq', () => 4);
    await clipboardCheck();
    expect(panelStore.get().clipboard).toBeNull();

    // A newer clipboard without files: nothing to paste, and the stale record goes.
    await clipboardCopyCut(0, false);
    backend.handlers.set('clip_get_files', () => ({ seq: 5, paths: null, moves: false }));
    const mark = lastToastId();
    panelStore.set({ dialog: null });
    await clipboardPaste(1);
    expect(toastsAfter(mark)).toEqual(['剪貼簿裡沒有檔案']);
    expect(panelStore.get().clipboard).toBeNull();
  });

  it('shows why the desktop clipboard cannot be read when it has nothing of its own', async () => {
    backend.handlers.set('clip_get_files', () => {
      throw '無法讀取剪貼簿';
    });
    const mark = lastToastId();
    await clipboardPaste(1);
    expect(toastsAfter(mark)).toEqual(['無法讀取剪貼簿']);
    expect(panelStore.get().dialog).toBeNull();
  });

  it('says so when no clipboard holds files', async () => {
    backend.handlers.set('clip_get_files', () => ({ seq: 0, paths: null, moves: false }));
    const mark = lastToastId();
    await clipboardPaste(1);
    expect(toastsAfter(mark)).toEqual(['剪貼簿裡沒有檔案']);
  });
});
