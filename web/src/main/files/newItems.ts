// What the name prompt does with its text: new folders (several, and chains), a new empty file,
// a copy beside the item under a new name, and the rename of a result list's item. Each answers
// the refusal to show in the prompt, or null once it is done.

import { api } from '../../core/api';
import { fileNameProblem } from '../../core/fileNames';
import { translateUi } from '../../core/lang';
import { failureText, panelStore, type DialogOf } from '../../core/panelStore';
import { joinPath, pathKind } from '../../core/paths';
import type { FoldersMade } from '../../core/records';
import { firstFolder, folderSteps } from './names';
import { renameRefusal } from './rename';

export type NamePrompt = DialogOf<'name-prompt'>;

/** Puts the side's cursor on `name` and reads both sides again. */
async function landOn(side: number, name: string | null): Promise<void> {
  if (name !== null) panelStore.patchTab(side, { cursor: name });
  await panelStore.reloadAll();
}

function nameRefusal(name: string): string | null {
  const problem = fileNameProblem(name);
  return problem === null ? null : translateUi(problem);
}

/**
 * Makes the folders `names` in `base` on a server, one at a time, as the batch maker answers for
 * a local folder: the batch maker serves the local file system only, while the single folder
 * maker reaches any location (and refuses the names the name rules refuse).
 */
async function makeRemoteFolders(base: string, names: string[]): Promise<FoldersMade> {
  const made: FoldersMade = { created: 0, existed: [], failed: [] };
  for (const name of names) {
    try {
      await api.makeDir(joinPath(base, name));
      made.created++;
    } catch (err) {
      const text = failureText(err);
      if (text === '已有同名項目') made.existed.push(name);
      else made.failed.push(`${name}: ${text}`);
    }
  }
  return made;
}

/** Makes the folders of a new-folder text, level by level; failures are listed afterwards. */
async function makeFolders(prompt: NamePrompt, text: string): Promise<string | null> {
  const steps = folderSteps(text);
  if (steps.length === 0) return translateUi('請輸入檔名');
  return makeFolderSteps(prompt, steps, firstFolder(text));
}

/** Makes the folders the AI proposed for a description, once the user has reviewed them. */
export async function makeNamedFolders(
  prompt: NamePrompt,
  names: string[],
): Promise<string | null> {
  if (names.length === 0) return translateUi('請輸入檔名');
  try {
    return await makeFolderSteps(prompt, [{ under: [], names }], names[0] ?? null);
  } catch (err) {
    return failureText(err);
  }
}

async function makeFolderSteps(
  prompt: NamePrompt,
  steps: ReturnType<typeof folderSteps>,
  landing: string | null,
): Promise<string | null> {
  const failed: string[] = [];
  let created = 0;
  let existed = 0;
  for (const step of steps) {
    const base = step.under.reduce((at, link) => joinPath(at, link), prompt.dir);
    const made =
      pathKind(base) === 'remote'
        ? await makeRemoteFolders(base, step.names)
        : await api.makeDirs(base, step.names);
    created += made.created;
    if (step.under.length === 0) existed += made.existed.length;
    failed.push(...made.failed);
  }
  // Nothing to do: every folder asked for is there already.
  if (created === 0 && failed.length === 0 && existed > 0) return translateUi('已有同名項目');
  panelStore.setDialog(
    failed.length > 0
      ? { type: 'errors', title: translateUi('有些資料夾沒有建立'), errors: failed }
      : null,
  );
  await landOn(prompt.side, landing);
  return null;
}

async function makeFile(prompt: NamePrompt, name: string): Promise<string | null> {
  const refusal = nameRefusal(name);
  if (refusal !== null) return refusal;
  await api.makeFile(joinPath(prompt.dir, name));
  panelStore.setDialog(null);
  await landOn(prompt.side, name);
  return null;
}

async function copyAs(prompt: NamePrompt, name: string): Promise<string | null> {
  const refusal = nameRefusal(name);
  if (refusal !== null) return refusal;
  const id = await api.runCopyAs(prompt.source!, name);
  panelStore.trackJob(id, 'copy', translateUi('複製 {0} → {1}', prompt.initial, name));
  panelStore.setDialog(null);
  panelStore.patchTab(prompt.side, { cursor: name });
  return null;
}

async function renameListed(prompt: NamePrompt, name: string): Promise<string | null> {
  if (name === prompt.initial) {
    panelStore.setDialog(null);
    return null;
  }
  const refusal = renameRefusal(name, prompt.source!);
  if (refusal !== null) return refusal;
  const renamed = await api.renameOne(prompt.source!, name);
  if (typeof renamed === 'string') {
    panelStore.searchResultSets.replaceOne(prompt.dir, prompt.source!, renamed);
    panelStore.setDialog(null);
    await landOn(prompt.side, renamed);
  }
  return null;
}

/** The name prompt inside an archive: a job rewrites the archive with the new folder or name. */
async function editArchive(prompt: NamePrompt, text: string): Promise<string | null> {
  const name = prompt.kind === 'mkdir' ? text.trim() : text;
  if (name === '') return translateUi('請輸入檔名');
  if (prompt.kind === 'rename' && name === prompt.initial) {
    panelStore.setDialog(null);
    return null;
  }
  // A new folder may name a chain of folders ("a\\b"); each level must be a valid name.
  const levels = prompt.kind === 'mkdir' ? name.split(/[\\/]/) : [name];
  for (const level of levels) {
    const refusal = nameRefusal(level);
    if (refusal !== null) return refusal;
  }
  const mkdir = prompt.kind === 'mkdir';
  const path = mkdir ? prompt.dir : prompt.source!;
  const id = await api.runArchiveEdit(path, mkdir ? 'mkdir' : 'rename', name);
  panelStore.trackJob(
    id,
    'archive-edit',
    mkdir
      ? translateUi('新增資料夾 {0}', name)
      : translateUi('重新命名 {0} → {1}', prompt.initial, name),
  );
  panelStore.setDialog(null);
  panelStore.patchTab(prompt.side, { cursor: mkdir ? (levels[0] ?? name) : name });
  return null;
}

/** Carries out the prompt's text; the answer is the refusal or failure to show, else null. */
export async function submitNamePrompt(prompt: NamePrompt, text: string): Promise<string | null> {
  try {
    if ((prompt.kind === 'mkdir' || prompt.kind === 'rename') && pathKind(prompt.dir) === 'archive')
      return await editArchive(prompt, text);
    switch (prompt.kind) {
      case 'mkdir':
        return await makeFolders(prompt, text);
      case 'newfile':
        return await makeFile(prompt, text.trim());
      case 'copy-as':
        return await copyAs(prompt, text.trim());
      case 'rename':
        return await renameListed(prompt, text);
    }
  } catch (err) {
    return failureText(err);
  }
}

/** Opens the prompt of a new folder or a new file in the side's folder. */
export function promptNewItem(side: number, kind: 'mkdir' | 'newfile', dir: string): void {
  panelStore.setDialog({
    type: 'name-prompt',
    kind,
    side,
    dir,
    source: null,
    initial: '',
    isDir: kind === 'mkdir',
  });
}
