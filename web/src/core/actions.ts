// The main window's actions: every operation of the window as one record with its identifier,
// group, keys and title, held in one list from start to exit. The list drives the key map, the
// function-key bar, the key hints and the palette; what an action does is attached by the page
// (src/main/actionRuns.ts), so this module stays free of the page and of React.
//
// Keys are written in their normal form: the held modifiers in the order ctrl, alt, shift, then
// the key value in lower case, joined by "+". Keypad keys other than digits and Enter are named by
// their code ("numpadadd"); the space bar is " ".

export type ActionGroup =
  | '瀏覽'
  | '檔案'
  | '選取'
  | '檢視'
  | '標籤'
  | '工具'
  | 'AI'
  | '終端機'
  | '遠端'
  | '應用程式'
  | '說明'
  | '伺服器';

/** The groups in the palette's order; the servers' group is not in it and sorts after. */
export const GROUP_ORDER: readonly ActionGroup[] = [
  '瀏覽',
  '檔案',
  '選取',
  '檢視',
  '標籤',
  '工具',
  'AI',
  '終端機',
  '遠端',
  '應用程式',
  '說明',
];

/** One action of the main window, without what it does. */
export interface ActionInfo {
  id: string;
  title: string;
  group: ActionGroup;
  /** Key combinations in normal form; the first is the one labels show. */
  keys: readonly string[];
  /** Kept out of the palette's lists and the key hints (plain cursor and selection keys). */
  hidden: boolean;
  /** Uses the AI: true for the plain badge, a text for the badge's tooltip. */
  ai: boolean | string;
  /** Extra words the palette searches. */
  keywords: string;
}

type Row = readonly [string, ActionGroup, readonly string[], string, ('hidden' | 'ai')?];

/** The action list in list order. */
const ROWS: readonly Row[] = [
  ['cursor.up', '瀏覽', ['arrowup'], '游標上移', 'hidden'],
  ['cursor.down', '瀏覽', ['arrowdown'], '游標下移', 'hidden'],
  ['cursor.left', '瀏覽', ['arrowleft'], '游標左移(簡短列表:上一欄;縮圖:前一張)', 'hidden'],
  ['cursor.right', '瀏覽', ['arrowright'], '游標右移(簡短列表:下一欄;縮圖:後一張)', 'hidden'],
  ['select.left', '選取', ['shift+arrowleft'], '向左選取', 'hidden'],
  ['select.right', '選取', ['shift+arrowright'], '向右選取', 'hidden'],
  ['view.list', '檢視', ['ctrl+f1'], '簡短列表(只顯示名稱,多欄)'],
  ['view.detail', '檢視', ['ctrl+f2'], '詳細資料(名稱 / 類型 / 大小 / 日期)'],
  ['view.thumbs', '檢視', ['ctrl+shift+f1'], '縮圖'],
  ['view.tree', '檢視', ['ctrl+f8'], '樹狀檢視(面板改顯示資料夾樹;Enter 在另一側開啟)'],
  [
    'view.treePane',
    '檢視',
    ['ctrl+shift+f8'],
    '顯示樹狀窗格(關閉 → 兩個面板共用 → 每個面板各一個)',
  ],
  ['view.treePaneFocus', '檢視', [], '移到樹狀窗格(用鍵盤選資料夾)'],
  ['view.branch', '檢視', ['ctrl+b'], '分支檢視(列出這裡和所有子資料夾的檔案;再按一次返回)'],
  ['sort.name', '瀏覽', ['ctrl+f3'], '依名稱排序(再按一次反向)'],
  ['sort.ext', '瀏覽', ['ctrl+f4'], '依副檔名排序(再按一次反向)'],
  ['sort.date', '瀏覽', ['ctrl+f5'], '依日期排序(再按一次反向)'],
  ['sort.size', '瀏覽', ['ctrl+f6'], '依大小排序(再按一次反向)'],
  ['cursor.pageup', '瀏覽', ['pageup'], '上一頁', 'hidden'],
  ['cursor.pagedown', '瀏覽', ['pagedown'], '下一頁', 'hidden'],
  ['cursor.home', '瀏覽', ['home'], '跳到最前', 'hidden'],
  ['cursor.end', '瀏覽', ['end'], '跳到最後', 'hidden'],
  ['select.up', '選取', ['shift+arrowup'], '選取並上移', 'hidden'],
  ['select.down', '選取', ['shift+arrowdown'], '選取並下移', 'hidden'],
  ['select.pageup', '選取', ['shift+pageup'], '向上選取一頁', 'hidden'],
  ['select.pagedown', '選取', ['shift+pagedown'], '向下選取一頁', 'hidden'],
  ['select.home', '選取', ['shift+home'], '選取到最前', 'hidden'],
  ['select.end', '選取', ['shift+end'], '選取到最後', 'hidden'],
  ['file.select', '選取', [], '選取 / 取消選取這個項目'],
  ['select.toggle', '選取', ['insert'], '切換選取並下移', 'hidden'],
  ['select.toggleMeasure', '選取', [' '], '選取並下移(資料夾順便計算大小)', 'hidden'],
  ['select.all', '選取', ['ctrl+a'], '全選'],
  ['select.none', '選取', ['ctrl+shift+a', 'ctrl+numpadsubtract'], '取消全部選取'],
  ['select.invert', '選取', ['numpadmultiply'], '反向選取'],
  ['select.sameExt.add', '選取', ['alt+numpadadd'], '選取副檔名相同的檔案(游標所在的那種)'],
  ['select.sameExt.remove', '選取', ['alt+numpadsubtract'], '取消選取副檔名相同的檔案'],
  ['select.restore', '選取', ['numpaddivide'], '還原上一次的選取'],
  ['select.mask.add', '選取', ['numpadadd'], '依名稱規則選取…(含 AI 描述)', 'ai'],
  ['select.mask.remove', '選取', ['numpadsubtract'], '依名稱規則取消選取…(含 AI 描述)', 'ai'],
  ['nav.enter', '瀏覽', ['enter'], '開啟 / 進入'],
  ['nav.cancel', '瀏覽', [], '取消載入(資料夾載入中按 Esc)'],
  ['nav.up', '瀏覽', ['backspace'], '回上一層'],
  ['nav.showInFolder', '瀏覽', ['alt+shift+o'], '搜尋結果:在資料夾中顯示游標所在的檔案'],
  ['nav.up2', '瀏覽', ['ctrl+pageup'], '回上一層(Ctrl+PgUp)', 'hidden'],
  ['nav.archive', '瀏覽', ['ctrl+pagedown'], '進入壓縮檔(Ctrl+PgDn)'],
  ['nav.back', '瀏覽', ['alt+arrowleft'], '上一個位置'],
  ['nav.openLeft', '瀏覽', ['ctrl+arrowleft'], '在左側面板開啟游標所在的資料夾'],
  ['nav.openRight', '瀏覽', ['ctrl+arrowright'], '在右側面板開啟游標所在的資料夾'],
  ['nav.history', '瀏覽', ['alt+arrowdown'], '歷史位置清單'],
  ['nav.fwd', '瀏覽', ['alt+arrowright'], '下一個位置'],
  ['nav.root', '瀏覽', ['ctrl+\\'], '回到磁碟根目錄'],
  ['nav.other', '瀏覽', ['tab'], '切換到另一側面板'],
  ['nav.swap', '瀏覽', ['ctrl+u'], '左右面板對調'],
  ['nav.mirror', '瀏覽', ['alt+m'], '另一側面板顯示相同位置'],
  ['nav.drives', '瀏覽', ['alt+f1'], '切換左側磁碟機…'],
  ['nav.drives.r', '瀏覽', ['alt+f2'], '切換右側磁碟機…'],
  ['nav.treeDialog', '瀏覽', ['alt+f10'], '樹狀對話框:從資料夾樹選擇要去的資料夾…'],
  ['nav.goto', '瀏覽', ['ctrl+d'], '快速前往(書籤 / 最近 / 位置)…'],
  ['nav.locate', '瀏覽', [], '依名稱或完整路徑定位項目…'],
  ['nav.refresh', '瀏覽', ['f2', 'ctrl+r'], '重新整理'],
  ['nav.editpath', '瀏覽', ['ctrl+shift+l'], '編輯路徑'],
  ['file.occupied', '檔案', ['ctrl+l'], '計算佔用空間(選取的項目;沒選就算整個資料夾)'],
  ['nav.filter', '瀏覽', ['ctrl+s'], '即時篩選目前資料夾'],
  ['tool.cmdline', '工具', [], '到命令列輸入指令'],
  ['cmd.name', '工具', ['ctrl+enter'], '把游標所在的檔名放進命令列'],
  ['cmd.fullpath', '工具', ['ctrl+shift+enter'], '把游標所在的完整路徑放進命令列'],
  ['cmd.dir', '工具', ['ctrl+p'], '把目前資料夾的路徑放進命令列'],
  ['cmd.history', '工具', ['alt+f8'], '命令列歷史清單'],
  ['nav.hidden', '瀏覽', ['ctrl+h'], '切換隱藏檔與系統檔'],
  ['tab.new', '標籤', ['ctrl+t'], '新增標籤'],
  ['tab.close', '標籤', ['ctrl+w'], '關閉標籤'],
  ['tab.openFolder', '標籤', ['ctrl+arrowup'], '用新標籤開啟游標所在的資料夾'],
  [
    'tab.openFolderOther',
    '標籤',
    ['ctrl+shift+arrowup'],
    '在另一側面板用新標籤開啟游標所在的資料夾',
  ],
  ['tab.closeOthers', '標籤', ['ctrl+shift+w'], '關閉其他標籤(只留目前這個)'],
  ['tab.moveLeft', '標籤', ['ctrl+shift+pageup'], '標籤往左移'],
  ['tab.moveRight', '標籤', ['ctrl+shift+pagedown'], '標籤往右移'],
  ['tab.next', '標籤', ['ctrl+tab'], '下一個標籤'],
  ['tab.prev', '標籤', ['ctrl+shift+tab'], '上一個標籤'],
  ['file.view', '檔案', ['f3'], '檢視(含遠端與壓縮檔內的檔案)'],
  [
    'file.view.alt',
    '檔案',
    ['alt+f3'],
    '替代檢視器(F3 用內建時開外部程式,F3 用外部程式時開內建;到「設定」選擇程式)',
  ],
  ['file.imageText', '檔案', [], '選取圖片文字'],
  ['file.imageMarkdown', '檔案', [], '圖片轉 Markdown'],
  ['file.openExternal', '檔案', [], '用預設程式開啟'],
  ['file.edit', '檔案', ['f4'], '編輯(遠端檔案下載後編輯並回存;壓縮檔內的檔案為唯讀副本)'],
  ['file.newfile', '檔案', ['shift+f4'], '新增檔案…'],
  ['file.copy', '檔案', ['f5'], '複製到另一側…(另一側是 zip / 7z / tar 時放進壓縮檔)'],
  ['file.move', '檔案', ['f6'], '移動到另一側…(另一側是 zip / 7z / tar 時放進壓縮檔)'],
  ['file.rename', '檔案', ['shift+f6'], '重新命名(在清單裡直接改)'],
  ['file.copy.same', '檔案', ['shift+f5'], '在同一個資料夾複製一份(另取名稱)…'],
  ['file.convert', '檔案', ['ctrl+shift+k'], '批量轉檔(圖片 / 音樂 / 影片:省空間或轉成通用格式)…'],
  ['file.mkdir', '檔案', ['f7'], '新增資料夾'],
  ['file.delete', '檔案', ['f8', 'delete'], '刪除(到資源回收筒)'],
  ['file.delete.perm', '檔案', ['shift+delete', 'shift+f8'], '永久刪除'],
  ['file.props', '檔案', ['alt+enter'], '內容 / 校驗碼'],
  ['file.photoclean', '檔案', [], '移除照片的拍攝地點與相機資訊(另存副本)…'],
  ['file.zip', '檔案', ['alt+f5'], '建立壓縮檔…'],
  [
    'file.zip.move',
    '檔案',
    ['alt+shift+f5'],
    '壓縮後刪除原檔(檢查壓縮檔無誤才把原檔移到資源回收筒)…',
  ],
  ['file.unzip', '檔案', ['alt+f9'], '解壓縮…'],
  ['file.testarchive', '檔案', ['alt+shift+f9'], '測試壓縮檔(逐一讀出每個項目並檢查)'],
  ['file.copy.clip', '檔案', ['ctrl+c'], '複製(剪貼簿)'],
  ['file.cut.clip', '檔案', ['ctrl+x'], '剪下(剪貼簿)'],
  ['file.paste.clip', '檔案', ['ctrl+v'], '貼上'],
  ['file.copypath', '檔案', ['alt+c'], '複製完整路徑'],
  ['file.copyname', '檔案', ['alt+n'], '複製檔名'],
  ['view.autosize', '檢視', [], '自動計算資料夾大小(開/關)'],
  ['file.size', '檔案', ['alt+shift+enter'], '計算資料夾大小(有選取就只算選取的,否則算本頁全部)'],
  ['file.shellmenu', '檔案', ['shift+f10', 'contextmenu'], 'Windows 右鍵選單(檔案總管的選單)'],
  ['file.reveal', '檔案', [], '在檔案總管顯示'],
  ['file.terminal', '終端機', ['ctrl+shift+t'], '在此開啟終端機(上次使用的)'],
  ['term.ai.cmd', '終端機', [], '開啟 AI 終端機：登入 shell'],
  ['term.ai.powershell', '終端機', [], '開啟 AI 終端機：Windows PowerShell'],
  ['term.ai.pwsh', '終端機', [], '開啟 AI 終端機：PowerShell 7'],
  ['term.supervise.claude', '終端機', [], 'AI 監工：Claude Code'],
  ['term.supervise.codex', '終端機', [], 'AI 監工：Codex CLI'],
  ['term.admin', '終端機', ['alt+shift+t'], '以系統管理員開啟終端機(上次使用的)'],
  ['term.menu', '終端機', ['alt+t'], '終端機選單(登入 shell / PowerShell 7 / AI 工具)…'],
  ['term.cmd', '終端機', ['alt+1'], '在此開啟終端機(登入 shell)'],
  ['term.ps', '終端機', ['alt+2'], '在此開啟 PowerShell 7'],
  ['term.gitbash', '終端機', ['alt+3'], '在此開啟 Git Bash'],
  ['term.claude', '終端機', ['alt+5'], '在此資料夾啟動 Claude Code'],
  ['term.codex', '終端機', ['alt+6'], '在此資料夾啟動 Codex'],
  ['term.cmd.admin', '終端機', ['alt+shift+1'], '以系統管理員開啟終端機(登入 shell)'],
  ['term.ps.admin', '終端機', ['alt+shift+2'], '以系統管理員開啟 PowerShell 7'],
  ['term.gitbash.admin', '終端機', ['alt+shift+3'], '以系統管理員開啟 Git Bash'],
  ['tool.rename', '工具', ['ctrl+m'], '批次重新命名…'],
  ['tool.rename.ai', 'AI', ['alt+r'], 'AI 批次重新命名…', 'ai'],
  ['ai.organize', 'AI', ['alt+o'], '智能整理資料夾…', 'ai'],
  ['ai.whatis', 'AI', ['alt+i'], 'AI:這是什麼?判讀選取的項目…', 'ai'],
  ['ai.gate', 'AI', [], 'AI 儲值頁:看看如何開通 / 補充 AI 點數'],
  ['ai.gate.empty', 'AI', [], 'AI 儲值頁(點數用完的樣子)'],
  ['ai.gate.invalid', 'AI', [], 'AI 儲值頁(金鑰失效的樣子)'],
  ['tool.compareFolders', '工具', ['shift+f2'], '比較資料夾…'],
  ['tool.compareFiles', '工具', ['ctrl+shift+f2'], '比較兩個檔案(並排,可請 AI 解讀)', 'ai'],
  ['tool.duplicates', '工具', [], '尋找重複檔案…', 'ai'],
  ['tool.structree', '工具', ['alt+shift+f8'], '資料夾結構:看裡面由什麼構成(樹狀)…'],
  ['tool.treemap', '工具', ['alt+shift+u'], '用量圖:看空間被什麼佔走了…'],
  ['ai.summary', 'AI', ['alt+s'], 'AI 摘要這個檔案…', 'ai'],
  ['file.checksum.verify', '檔案', ['alt+h'], '驗證校驗檔(.sfv / .md5 / .sha1 / .sha256)…'],
  ['file.checksum.create', '檔案', ['alt+g'], '建立校驗檔(SFV / MD5 / SHA-1 / SHA-256)…'],
  ['file.virustotal', '檔案', [], '用 VirusTotal 為選取的檔案掃毒…'],
  ['ai.space', 'AI', ['alt+shift+d'], '空間顧問:找出可清的中間檔與大項目…', 'ai'],
  ['ai.appdata', 'AI', ['alt+shift+a'], 'AppData 顧問:程式留下的資料夾…', 'ai'],
  ['file.locks', '檔案', ['alt+l'], '誰鎖住了這個檔案?(顯示佔用它的程式)…'],
  ['tool.sysinfo', '工具', ['alt+shift+y'], '系統資訊:處理器、記憶體、磁碟、網路…'],
  ['tool.winjunk', '工具', ['alt+shift+j'], '垃圾清理顧問(快取與暫存資料夾)…'],
  ['tool.screenRecord', '工具', [], '螢幕錄影…'],
  ['tool.screenshot', '工具', [], '螢幕截圖…'],
  ['tool.netdrive', '工具', ['ctrl+shift+n'], '連線 / 中斷網路磁碟機…'],
  ['view.quick', '檢視', ['ctrl+q'], '快速檢視(另一個面板顯示預覽)'],
  ['tool.search', '工具', ['alt+f7'], '搜尋檔案…(內容搜尋可請 AI 篩選)', 'ai'],
  ['tool.undo', '工具', ['ctrl+z'], '復原上一個操作'],
  ['tool.journal', '工具', ['ctrl+shift+z'], '操作紀錄…'],
  ['tool.queue', '工具', [], '傳輸佇列…(複製 / 移動對話框按 F2 加入)'],
  [
    'remote.manager',
    '遠端',
    ['ctrl+f'],
    '連線管理員(SFTP / WebDAV / FTP / FTPS / VPN / 遠端桌面)…',
  ],
  ['remote.desktop', '遠端', [], '遠端桌面…'],
  ['remote.url', '遠端', ['ctrl+n'], '連線到網址…(sftp:// ftp:// ftps:// dav:// davs://)'],
  ['remote.disconnect', '遠端', ['ctrl+shift+f'], '中斷遠端連線(關閉連線並回到本機資料夾)'],
  ['remote.ssh', '遠端', ['alt+shift+s'], '開啟 SSH 終端機(AI 助手)'],
  ['remote.new', '遠端', [], '新增遠端連線…(SFTP / WebDAV / FTP / FTPS)'],
  ['vpn.client', '遠端', [], 'VPN 用戶端…'],
  ['vpn.disconnect', '遠端', [], '中斷 VPN'],
  ['servers.ssh.start', '伺服器', [], '啟動 SSH 伺服器'],
  ['servers.ssh.stop', '伺服器', [], '停止 SSH 伺服器'],
  ['servers.vpn.start', '伺服器', [], '啟動 VPN 伺服器'],
  ['servers.vpn.stop', '伺服器', [], '停止 VPN 伺服器'],
  ['servers.monitor', '伺服器', [], '伺服器監控…(狀態 / 連線 / 紀錄)'],
  ['remote.forgetkey', '遠端', [], '忘記主機金鑰…(目前面板的 SFTP 主機)'],
  ['remote.reconnect', '遠端', [], '重新連線(目前面板)'],
  ['remote.space', '遠端', [], 'SFTP 磁碟空間'],
  ['remote.sha256', '遠端', [], 'SFTP SHA-256 校驗'],
  [
    'app.palette',
    '應用程式',
    ['f1', 'ctrl+shift+p', 'f9', 'f10'],
    '快速參考卡 / 指令面板(搜尋所有功能)',
  ],
  ['app.settings', '應用程式', ['ctrl+,'], '設定…'],
  ['app.about', '應用程式', [], '關於 Tarnwright Desk'],
  ['app.theme', '應用程式', [], '切換主題(深色 → 淺色 → 莫蘭迪 → NC 經典 → 銀鑽)'],
];

const KEYWORDS: Readonly<Record<string, string>> = { 'remote.desktop': 'remote desktop rdp twrdp' };

/** The actions that the region lock removes at start. */
export const REGION_LOCKED_ACTIONS: readonly string[] = [
  'vpn.client',
  'vpn.disconnect',
  'servers.vpn.start',
  'servers.vpn.stop',
];

/**
 * The actions whose facility this system does not have: the desktop shell's own context menu,
 * Git Bash, and Windows PowerShell (here the same login shell as `term.ai.cmd`). They are left
 * out of the list, so neither the palette, the menus, the key hints nor the key map offer them;
 * the stored terminal kinds keep their names.
 */
export const NOT_ON_LINUX: ReadonlySet<string> = new Set([
  'file.shellmenu',
  'term.gitbash',
  'term.gitbash.admin',
  'term.ai.powershell',
]);

/**
 * The actions that open PowerShell 7: offered only where the terminal scan found `pwsh`
 * (the palette and the menus ask; their keys stay and answer the back end's "not found").
 */
export const PWSH_ACTIONS: ReadonlySet<string> = new Set([
  'term.ps',
  'term.ps.admin',
  'term.ai.pwsh',
]);

/**
 * Every action of the list this system has, in list order; with `regionLocked` without the VPN
 * actions.
 */
export function actionList(regionLocked: boolean): ActionInfo[] {
  return ROWS.filter(
    ([id]) => !NOT_ON_LINUX.has(id) && !(regionLocked && REGION_LOCKED_ACTIONS.includes(id)),
  ).map(([id, group, keys, title, flag]) => ({
    id,
    title,
    group,
    keys,
    hidden: flag === 'hidden',
    ai: flag === 'ai',
    keywords: KEYWORDS[id] ?? '',
  }));
}

// ---------------------------------------------------------------------------------------------
// Keys

/** What a key event carries that the normal form reads. */
export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const KEYPAD_BY_CODE: Readonly<Record<string, string>> = {
  NumpadAdd: 'numpadadd',
  NumpadSubtract: 'numpadsubtract',
  NumpadMultiply: 'numpadmultiply',
  NumpadDivide: 'numpaddivide',
  NumpadDecimal: 'numpaddecimal',
};

/** The key of an event in the normal form's naming. */
function keyName(event: Pick<KeyInput, 'key' | 'code' | 'shiftKey'>): string {
  const byCode = KEYPAD_BY_CODE[event.code];
  if (byCode) return byCode;
  if (event.key === 'Add') return 'numpadadd';
  // With Shift held a digit key gives its shifted character ("!" for 1 on many layouts), which
  // would leave Alt+Shift+1 unreachable: the top-row digits are named by their digit.
  const digit = /^Digit([0-9])$/.exec(event.code);
  if (digit && event.shiftKey) return digit[1];
  return event.key.toLowerCase();
}

/** The normal form of a key press: held modifiers in the order ctrl, alt, shift, then the key. */
export function keyCombo(event: KeyInput): string {
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('ctrl');
  if (event.altKey) parts.push('alt');
  if (event.shiftKey) parts.push('shift');
  parts.push(keyName(event));
  return parts.join('+');
}

const MODIFIERS = ['ctrl', 'alt', 'shift'] as const;
export type Modifier = (typeof MODIFIERS)[number];

/** A combination split into its modifiers and its key (the key may itself be "+"). */
export function splitCombo(combo: string): { mods: Modifier[]; key: string } {
  const mods: Modifier[] = [];
  let rest = combo;
  for (const mod of MODIFIERS) {
    if (rest.startsWith(`${mod}+`) && rest.length > mod.length + 1) {
      mods.push(mod);
      rest = rest.slice(mod.length + 1);
    }
  }
  return { mods, key: rest };
}

const KEY_LABELS: Readonly<Record<string, string>> = {
  ' ': 'Space',
  arrowup: '↑',
  arrowdown: '↓',
  arrowleft: '←',
  arrowright: '→',
  numpadadd: 'Num +',
  numpadsubtract: 'Num −',
  numpadmultiply: 'Num *',
  numpaddivide: 'Num /',
  pageup: 'PgUp',
  pagedown: 'PgDn',
};

/** The label of one key: arrows and keypad keys by their signs, function keys upper case. */
export function keyPartLabel(key: string): string {
  const named = KEY_LABELS[key];
  if (named) return named;
  if ([...key].length === 1 || isFunctionKey(key)) return key.toUpperCase();
  return key.charAt(0).toUpperCase() + key.slice(1);
}

/** The label parts of a combination: "Ctrl", "Alt", "Shift", then the key. */
export function comboLabelParts(combo: string): string[] {
  const { mods, key } = splitCombo(combo);
  const names = { ctrl: 'Ctrl', alt: 'Alt', shift: 'Shift' };
  return [...mods.map((m) => names[m]), keyPartLabel(key)];
}

/** The label of a combination ("Ctrl+Shift+P", "Alt+Num +"). */
export function comboLabel(combo: string): string {
  return comboLabelParts(combo).join('+');
}

/** The label of an action's first combination, or "" for an action without keys. */
export function actionKeyLabel(action: Pick<ActionInfo, 'keys'>): string {
  return action.keys.length > 0 ? comboLabel(action.keys[0]) : '';
}

export function isFunctionKey(key: string): boolean {
  return /^f([1-9]|1[0-9]|2[0-4])$/.test(key);
}

/**
 * The key map: every combination of every action. A combination given to two actions is a fault
 * of the list, refused here so it can never pass unseen.
 */
export function buildKeyMap(actions: readonly ActionInfo[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const action of actions) {
    for (const combo of action.keys) {
      const owner = map.get(combo);
      if (owner !== undefined)
        throw new Error(`key ${combo} belongs to both ${owner} and ${action.id}`);
      map.set(combo, action.id);
    }
  }
  return map;
}

/** The action of a combination; Ctrl+Num + is Ctrl+A's. */
export function lookupKey(map: ReadonlyMap<string, string>, combo: string): string | null {
  return map.get(combo) ?? (combo === 'ctrl+numpadadd' ? (map.get('ctrl+a') ?? null) : null);
}

// ---------------------------------------------------------------------------------------------
// Titles

/** A title cut before the first "…", "(" or "（", trimmed; the whole title when that is empty. */
export function cutTitle(title: string): string {
  const at = title.search(/[…(（]/);
  const cut = (at >= 0 ? title.slice(0, at) : title).trim();
  return cut === '' ? title : cut;
}

// ---------------------------------------------------------------------------------------------
// The function-key bar

export type BarLayer = 'plain' | 'shift' | 'alt' | 'ctrl';

export interface BarKey {
  label: string;
  action: string;
}

type BarRow = Partial<Record<BarLayer, BarKey>>;

/** F1 to F10, each with the label and action of each layer that gives it one. */
export const FUNCTION_BAR: readonly BarRow[] = [
  {
    plain: { label: '說明', action: 'app.palette' },
    alt: { label: '左側磁碟', action: 'nav.drives' },
    ctrl: { label: '簡短列表', action: 'view.list' },
  },
  {
    plain: { label: '重新整理', action: 'nav.refresh' },
    alt: { label: '右側磁碟', action: 'nav.drives.r' },
    ctrl: { label: '詳細資料', action: 'view.detail' },
  },
  {
    plain: { label: '檢視', action: 'file.view' },
    ctrl: { label: '名稱排序', action: 'sort.name' },
  },
  {
    plain: { label: '編輯', action: 'file.edit' },
    shift: { label: '新增檔案', action: 'file.newfile' },
    ctrl: { label: '副檔名排序', action: 'sort.ext' },
  },
  {
    plain: { label: '複製', action: 'file.copy' },
    alt: { label: '壓縮', action: 'file.zip' },
    ctrl: { label: '日期排序', action: 'sort.date' },
  },
  {
    plain: { label: '移動', action: 'file.move' },
    shift: { label: '重新命名', action: 'file.rename' },
    ctrl: { label: '大小排序', action: 'sort.size' },
  },
  {
    plain: { label: '新增資料夾', action: 'file.mkdir' },
    alt: { label: '搜尋', action: 'tool.search' },
  },
  {
    plain: { label: '刪除', action: 'file.delete' },
    shift: { label: '永久刪除', action: 'file.delete.perm' },
    ctrl: { label: '樹狀檢視', action: 'view.tree' },
  },
  {
    plain: { label: '選單', action: 'app.palette' },
    alt: { label: '解壓縮', action: 'file.unzip' },
  },
  {
    plain: { label: '指令', action: 'app.palette' },
    alt: { label: '樹狀對話框', action: 'nav.treeDialog' },
  },
];

export interface HeldModifiers {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
}

/** The bar's layer for the held modifiers: Alt wins over Shift, Shift over Ctrl. */
export function barLayer(held: HeldModifiers): BarLayer {
  if (held.alt) return 'alt';
  if (held.shift) return 'shift';
  if (held.ctrl) return 'ctrl';
  return 'plain';
}

const LAYER_PREFIX: Record<BarLayer, string> = {
  plain: '',
  shift: 'shift+',
  alt: 'alt+',
  ctrl: 'ctrl+',
};

/** The combinations the bar shows with an action ("f5", "alt+f5", ...). */
function barCombos(): Set<string> {
  const out = new Set<string>();
  FUNCTION_BAR.forEach((row, i) => {
    for (const layer of Object.keys(row) as BarLayer[]) out.add(`${LAYER_PREFIX[layer]}f${i + 1}`);
  });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Key hints

export interface KeyHint {
  label: string;
  title: string;
  action: string;
}

/**
 * The hints for exactly the held modifiers: each combination of a non-hidden action with those
 * modifiers, once, sorted by key label in `locale`'s order. Function keys the bar shows for that
 * layer are left to the bar; one the bar does not show (Shift+F2, Alt+F8, ...) is listed here, so
 * every keyed action shows somewhere.
 */
export function keyHints(
  actions: readonly ActionInfo[],
  held: HeldModifiers,
  locale?: string,
  translate: (text: string) => string = (text) => text,
): KeyHint[] {
  const onBar = barCombos();
  const want = MODIFIERS.filter((m) => held[m]);
  const seen = new Set<string>();
  const out: KeyHint[] = [];
  for (const action of actions) {
    if (action.hidden) continue;
    for (const combo of action.keys) {
      const { mods, key } = splitCombo(combo);
      if (mods.length !== want.length || !mods.every((m, i) => m === want[i])) continue;
      if (onBar.has(combo) || seen.has(combo)) continue;
      seen.add(combo);
      out.push({
        label: keyPartLabel(key),
        title: cutTitle(translate(action.title)),
        action: action.id,
      });
    }
  }
  const collator = new Intl.Collator(locale);
  return out.sort((a, b) => collator.compare(a.label, b.label));
}
