// @vitest-environment happy-dom
// The new-folder prompt on a server: the batch maker serves local folders only, so each folder
// is made by the single maker, level by level, with the batch maker's report.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell', async () => (await import('../../shell/fake')).fakeShell);

import { api } from '../../core/api';
import { translateUi } from '../../core/lang';
import { panelStore } from '../../core/panelStore';
import { submitNamePrompt, type NamePrompt } from './newItems';

const dir = 'sftp://u@h/home';
const prompt: NamePrompt = {
  type: 'name-prompt',
  kind: 'mkdir',
  side: 0,
  dir,
  source: null,
  initial: '',
  isDir: true,
};

describe('new folders on a server', () => {
  let made: string[];
  beforeEach(() => {
    vi.restoreAllMocks();
    made = [];
    vi.spyOn(api, 'makeDir').mockImplementation(async (path?: string) => {
      path ??= '';
      made.push(path);
      if (path.endsWith('/old')) throw '已有同名項目';
      if (path.endsWith('/bad')) throw '權限不足';
      return null;
    });
    vi.spyOn(panelStore, 'reloadAll').mockResolvedValue(undefined);
  });

  it('makes each folder with the single maker, parents first, and lists the failures', async () => {
    const batch = vi.spyOn(api, 'makeDirs');
    const dialog = vi.spyOn(panelStore, 'setDialog');
    expect(await submitNamePrompt(prompt, 'a/b|old|bad')).toBeNull();
    expect(made).toEqual([`${dir}/a`, `${dir}/old`, `${dir}/bad`, `${dir}/a/b`]);
    expect(batch).not.toHaveBeenCalled();
    expect(dialog).toHaveBeenLastCalledWith(
      expect.objectContaining({ type: 'errors', errors: ['bad: 權限不足'] }),
    );
  });

  it('answers the namesake text when every folder is there already', async () => {
    expect(await submitNamePrompt(prompt, 'old')).toBe(translateUi('已有同名項目'));
  });
});
