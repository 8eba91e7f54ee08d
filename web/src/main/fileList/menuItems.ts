// The items of the file list's own context menu: which appear for the entry under the menu, in
// which column, and the action each runs. Labels are the page's own texts (translated where
// shown).

import type { Entry, View } from '../../core/panelStore';

export interface MenuAction {
  label: string;
  action: string;
  /** "● " before the current view's choice, "○ " before the others. */
  mark?: string;
}

export type MenuItem = MenuAction | 'separator';

const checksumFile = /\.(sfv|md5|md5sum|sha1|sha1sum|sha256|sha256sum)$/i;

function folderItems(view: View): MenuItem[] {
  const mark = (v: View) => (view === v ? '● ' : '○ ');
  return [
    { label: '新增資料夾', action: 'file.mkdir' },
    { label: '新增檔案', action: 'file.newfile' },
    { label: '貼上', action: 'file.paste.clip' },
    { label: '在此開啟終端機', action: 'file.terminal' },
    { label: '終端機選單 / 系統管理員…', action: 'term.menu' },
    { label: '重新整理', action: 'nav.refresh' },
    'separator',
    { label: '簡短列表', action: 'view.list', mark: mark('list') },
    { label: '詳細資料', action: 'view.detail', mark: mark('detail') },
    { label: '縮圖', action: 'view.thumbs', mark: mark('thumbs') },
  ];
}

/**
 * The menu's columns: two for an entry other than ".." under the cursor (the entry's items, then
 * more entry items and the folder items), else one with the folder items. The desktop's own
 * context menu of a file has no counterpart here, so its item is left out.
 */
export function menuColumns(entry: Entry | null, selected: boolean, view: View): MenuItem[][] {
  if (entry === null || entry.name === '..') return [folderItems(view)];
  const file = !entry.isDir;
  const first: MenuItem[] = [
    { label: '開啟', action: 'nav.enter' },
    { label: selected ? '取消選取' : '選取', action: 'file.select' },
    ...(file ? [{ label: '用 Windows 開啟', action: 'file.openExternal' }] : []),
    { label: '檢視', action: 'file.view' },
    { label: '編輯', action: 'file.edit' },
    'separator',
    { label: '複製到另一側', action: 'file.copy' },
    { label: '移動到另一側', action: 'file.move' },
    { label: '複製(剪貼簿)', action: 'file.copy.clip' },
    { label: '剪下(剪貼簿)', action: 'file.cut.clip' },
    { label: '重新命名', action: 'file.rename' },
    { label: 'AI 批次重新命名', action: 'tool.rename.ai' },
    { label: '刪除', action: 'file.delete' },
    'separator',
    { label: '壓縮成 ZIP', action: 'file.zip' },
    { label: '解壓縮', action: 'file.unzip' },
    ...(file && checksumFile.test(entry.name)
      ? [{ label: '驗證校驗檔', action: 'file.checksum.verify' }]
      : []),
    { label: '建立校驗檔', action: 'file.checksum.create' },
    ...(file ? [{ label: 'VirusTotal 掃描', action: 'file.virustotal' }] : []),
  ];
  const second: MenuItem[] = [
    { label: '內容 / 校驗碼', action: 'file.props' },
    { label: '複製完整路徑', action: 'file.copypath' },
    { label: '複製檔名', action: 'file.copyname' },
    { label: '在檔案總管顯示', action: 'file.reveal' },
    { label: '誰鎖住了這個檔案?', action: 'file.locks' },
    { label: 'AI 這是什麼檔案', action: 'ai.whatis' },
    { label: 'AI 摘要這個檔案', action: 'ai.summary' },
    'separator',
    ...folderItems(view),
  ];
  return [first, second];
}
