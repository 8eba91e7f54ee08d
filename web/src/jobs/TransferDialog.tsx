// The copy and move dialog: the destination and an optional name filter, the conflict check
// before anything starts, the choice of how to treat the conflicts, and then the job started at
// once or put into the transfer queue.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api, type Policy } from '../core/api';
import { parseMasks } from '../core/fileNames';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { isRemote, itemName } from '../core/paths';
import { pasteStarted } from '../main/files/pasteReports';
import { useStore } from '../main/useStore';
import { PathList } from './PathList';
import { ProdConfirm } from './ProdConfirm';
import {
  extractPolicyArgs,
  extractSelection,
  fullDestination,
  intoOwnFolder,
  isProductionPath,
  serverCopyCandidate,
  subjectOf,
  transferLabel,
  transferRefusal,
} from './transfer';

const FILTER_ALL = '*.*';

/** The filter text as the job's `mask`, or null for a text that lets everything through. */
export function maskOf(text: string): string | null {
  const t = text.trim();
  if (t === '' || t === '*' || t === FILTER_ALL) return null;
  const masks = parseMasks(t);
  if (masks.length === 0 || masks.every((m) => m === '*' || m === '*.*')) return null;
  return t;
}

/** The quiet time after the last change of the destination before the server is asked. */
export const SERVER_COPY_ASK_MS = 120;

/** Production destinations need the box for the policies that may replace what is there. */
const RISKY: ReadonlySet<Policy> = new Set(['overwrite', 'newer', 'ask']);

// The conflict policies in the order their buttons stand, with their labels (translated when
// drawn, in the language of the moment).
const POLICY_BUTTONS: [Policy, () => string][] = [
  ['skip', () => translateUi('全部略過')],
  ['rename', () => translateUi('自動改名保留兩者')],
  ['newer', () => translateUi('只覆蓋較新的')],
  ['overwrite', () => translateUi('全部覆蓋')],
  ['ask', () => translateUi('逐一詢問 (Enter)')],
];

// A copy out of an archive is an extraction: its conflicts are skipped, renamed or replaced.
const EXTRACT_POLICIES: ReadonlySet<Policy> = new Set(['skip', 'rename', 'overwrite']);

export function TransferDialog({ dialog }: { dialog: DialogOf<'transfer'> }) {
  const { move, sources, side } = dialog;
  const extracting = move ? null : extractSelection(sources);
  const remotes = useStore((s) => s.remotes);
  const serverTools = useStore((s) => s.settings.sftpServerTools);
  const [destText, setDestText] = useState(dialog.dest);
  const [filter, setFilter] = useState(FILTER_ALL);
  const [stage, setStage] = useState<'choose' | 'conflict'>('choose');
  const [conflicts, setConflicts] = useState<string[]>([]);
  const [conflictServer, setConflictServer] = useState(false);
  const [busy, setBusy] = useState(false);
  const [prodBox, setProdBox] = useState(false);
  const [queueIt, setQueueIt] = useState(false);
  const [serverBox, setServerBox] = useState(true);
  // The destination for which the server said it can copy inside itself.
  const [serverAt, setServerAt] = useState<string | null>(null);
  const destField = useRef<HTMLInputElement>(null);
  // Answers that come after the dialog closed are dropped.
  const alive = useRef(true);
  useEffect(() => {
    destField.current?.select();
    return () => {
      alive.current = false;
    };
  }, []);

  const dest = fullDestination(destText, sources);
  const refusal = transferRefusal(move ? 'move' : 'copy', sources, destText, dest);
  const prodSource = move && sources.some((s) => isProductionPath(s, remotes));
  const prodDest = dest !== null && isProductionPath(dest, remotes);
  const remoteMove = move && (sources.some(isRemote) || (dest !== null && isRemote(dest)));
  const mask = maskOf(filter);
  const candidate = refusal === null && serverCopyCandidate(move, sources, dest, serverTools);
  useEffect(() => {
    if (!candidate || dest === null) return;
    let current = true;
    const timer = setTimeout(() => {
      api.sftpCopyAvailable(sources[0], dest).then(
        (yes) => current && setServerAt(yes === true ? dest : null),
        () => current && setServerAt(null),
      );
    }, SERVER_COPY_ASK_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [candidate, dest, sources]);
  const serverOffered = candidate && serverAt !== null && serverAt === dest && mask === null;
  const serverCopy = serverOffered && serverBox;
  const methodHint = serverCopy
    ? translateUi('傳輸方式：在 SFTP 伺服器內複製')
    : translateUi('傳輸方式：經由本機傳輸');
  const subject = subjectOf(sources);
  const verb = move ? translateUi('移動') : translateUi('複製');
  const startBlocked =
    busy || dest === null || destText.trim() === '' || refusal !== null || (prodSource && !prodBox);

  const needsBox = (policy: Policy) => prodSource || (prodDest && RISKY.has(policy));

  async function runExtract(policy: Policy, conflictsFound: string[]): Promise<void> {
    if (dest === null || extracting === null) return;
    const { rename, replace } = extractPolicyArgs(
      policy === 'rename' || policy === 'overwrite' ? policy : 'skip',
      conflictsFound,
    );
    const label = `${translateUi('解壓縮')} ${subjectOf(sources)} → ${itemName(dest) || dest}`;
    panelStore.setDialog(null);
    try {
      const id = await api.runExtract(extracting.archive, extracting.inner, dest, rename, replace);
      panelStore.trackJob(id, 'extract', label);
      panelStore.patchTab(side, { selected: new Set() });
    } catch (err) {
      panelStore.toast(String(err), 'error');
    }
  }

  async function run(
    policy: Policy,
    toQueue: boolean,
    known: string[],
    useServer = serverCopy,
  ): Promise<void> {
    if (dest === null) return;
    if (extracting) return runExtract(policy, known);
    if (needsBox(policy) && !prodBox) {
      panelStore.toast(translateUi('正式環境的項目:請先勾選確認'), 'error');
      return;
    }
    const label = transferLabel(move, sources, destText, dest, useServer);
    const confirmProd = needsBox(policy) ? prodBox : false;
    if (toQueue) {
      try {
        await api.queueAdd({
          kind: move ? 'move' : 'copy',
          sources,
          dest,
          policy,
          confirmProd,
          serverCopy: useServer,
          label,
          known,
          mask,
        });
        panelStore.setDialog(null);
        panelStore.patchTab(side, { selected: new Set() });
        panelStore.toast(translateUi('已加入佇列:{0}', label), 'ok');
      } catch (err) {
        panelStore.toast(String(err), 'error');
      }
      return;
    }
    panelStore.setDialog(null);
    try {
      const started = move
        ? api.runMove(sources, dest, policy, confirmProd, mask)
        : api.runCopy(sources, dest, policy, confirmProd, useServer, mask);
      // A move that pastes a cut from the desktop's clipboard settles it there once it ended.
      if (move && dialog.clipSeq != null) void pasteStarted(started, dialog.clipSeq, sources);
      const id = await started;
      panelStore.trackJob(id, move ? 'move' : 'copy', label);
      panelStore.patchTab(side, { selected: new Set() });
    } catch (err) {
      panelStore.toast(String(err), 'error');
    }
  }

  async function start(toQueue: boolean): Promise<void> {
    if (busy || destText.trim() === '' || dest === null) return;
    if (prodSource && !prodBox) {
      panelStore.toast(translateUi('正式環境的項目:請先勾選確認'), 'error');
      return;
    }
    if (refusal !== null) return;
    setBusy(true);
    let found: string[];
    try {
      const answer = extracting
        ? await api.extractConflicts(extracting.archive, extracting.inner, dest)
        : await api.checkConflicts(sources, dest);
      found = Array.isArray(answer) ? answer.filter((n): n is string => typeof n === 'string') : [];
    } catch (err) {
      if (alive.current) {
        setBusy(false);
        panelStore.toast(String(err), 'error');
      }
      return;
    }
    if (!alive.current) return;
    setBusy(false);
    if (found.length === 0) return run(extracting ? 'rename' : 'skip', toQueue, []);
    if (!move && intoOwnFolder(sources, dest)) return run('rename', toQueue, found);
    setConflicts(found);
    setConflictServer(serverCopy);
    setQueueIt(toQueue);
    setStage('conflict');
  }

  const fieldKeys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void start(false);
    }
  };

  const dialogKeys = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'F2' || extracting) return;
    event.preventDefault();
    if (stage === 'conflict') setQueueIt((q) => !q);
    else if (!startBlocked) void start(true);
  };

  const moveNote = move
    ? remoteMove
      ? translateUi('這次移動涉及遠端連線，Ctrl+Z 無法復原。')
      : translateUi('選擇覆蓋或只覆蓋較新檔案時，同名資料夾會合併，合併的資料夾需手動復原。')
    : null;

  if (stage === 'conflict') {
    const blockRisky = prodDest && !prodBox;
    const choose = (policy: Policy) => void run(policy, queueIt, conflicts, conflictServer);
    return (
      <DialogFrame
        title={translateUi('目的地已有同名項目')}
        sub={
          queueIt
            ? translateUi('{0} 個衝突 · 選擇後加入佇列', conflicts.length)
            : translateUi('{0} 個衝突', conflicts.length)
        }
        size="medium"
        onKeyDown={dialogKeys}
        footer={
          <>
            <DismissButton id="tw-transfer-cancel">{translateUi('取消')}</DismissButton>
            {POLICY_BUTTONS.filter(([p]) => !extracting || EXTRACT_POLICIES.has(p)).map(
              ([policy, label]) => (
                <button
                  key={policy}
                  id={`tw-transfer-${policy}`}
                  type="button"
                  className={policy === 'overwrite' ? 'tw-button danger' : 'tw-button'}
                  autoFocus={policy === (extracting ? 'skip' : 'ask')}
                  disabled={RISKY.has(policy) && blockRisky}
                  onClick={() => choose(policy)}
                >
                  {label()}
                </button>
              ),
            )}
          </>
        }
      >
        <ul className="dialog-lines">
          {conflicts.slice(0, 50).map((n, i) => (
            <li key={i}>{n}</li>
          ))}
          {conflicts.length > 50 && <li>{translateUi('…還有 {0} 個', conflicts.length - 50)}</li>}
        </ul>
        {!extracting && (
          <p className="dialog-note">
            {conflictServer
              ? translateUi('傳輸方式：在 SFTP 伺服器內複製')
              : translateUi('傳輸方式：經由本機傳輸')}
          </p>
        )}
        <p className="dialog-note">
          {translateUi('資料夾同名時會合併內容;「自動改名」會把新的存成「名稱 (2)」。')}
        </p>
        {moveNote && <p className="dialog-note">{moveNote}</p>}
        {!extracting && (
          <p className="dialog-note">
            {translateUi(
              '「逐一詢問」:執行時每遇到一個同名檔案就停下來問你(可比較兩邊、改名,或對其餘全部套用同一個決定)。',
            )}
          </p>
        )}
        {prodDest && (
          <ProdConfirm
            warning={
              <>
                {translateUi('目的地是正式環境')}
                {translateUi(':覆蓋會取代那裡已有的檔案(遠端沒有資源回收筒,無法復原)。')}
              </>
            }
            confirm={translateUi('我確定要覆蓋正式環境的檔案')}
            checked={prodBox}
            onChange={setProdBox}
          />
        )}
        {!extracting && (
          <label>
            <input
              id="tw-transfer-queue-box"
              type="checkbox"
              checked={queueIt}
              onChange={(e) => setQueueIt(e.target.checked)}
            />
            {translateUi('加入佇列,不立即執行 (F2)')}
          </label>
        )}
      </DialogFrame>
    );
  }

  const relative = /^\.\.?([\\/]|$)/.test(destText.trim());
  return (
    <DialogFrame
      title={extracting ? translateUi('解壓縮') : verb}
      sub={subject}
      size="medium"
      busy={busy}
      onKeyDown={dialogKeys}
      footer={
        <>
          <DismissButton id="tw-transfer-cancel">{translateUi('取消 (Esc)')}</DismissButton>
          {!extracting && (
            <button
              id="tw-transfer-queue"
              type="button"
              className="tw-button"
              title={translateUi('排在前一個佇列項目之後執行;佇列一次只做一件')}
              disabled={startBlocked}
              onClick={() => void start(true)}
            >
              {translateUi('加入佇列 (F2)')}
            </button>
          )}
          <button
            id="tw-transfer-start"
            type="button"
            className="tw-button danger"
            disabled={startBlocked}
            onClick={() => void start(false)}
          >
            {translateUi('{0} (Enter)', extracting ? translateUi('解壓縮') : verb)}
          </button>
        </>
      }
    >
      <div className="dialog-label">{translateUi('來源')}</div>
      <PathList paths={sources} />
      {prodSource && (
        <ProdConfirm
          warning={
            <>
              {translateUi('這是正式環境')}
              {translateUi(':移動會刪除這個連線上的原始項目。')}
            </>
          }
          confirm={translateUi('我確定要移動正式環境的項目')}
          checked={prodBox}
          onChange={setProdBox}
        />
      )}
      <label className="dialog-field">
        {translateUi('目的地資料夾')}
        <input
          ref={destField}
          id="tw-transfer-dest"
          className="tw-input"
          autoFocus
          value={destText}
          onChange={(e) => setDestText(e.target.value)}
          onKeyDown={fieldKeys}
        />
      </label>
      {relative &&
        (dest !== null ? (
          <p className="dialog-note">{translateUi('完整目的地：{0}', dest)}</p>
        ) : (
          <p className="dialog-note">{translateUi('所選項目來自不同資料夾，請輸入完整目的地。')}</p>
        ))}
      {refusal !== null && (
        <p className="dialog-error" role="alert">
          {refusal}
        </p>
      )}
      {moveNote && <p className="dialog-note">{moveNote}</p>}
      {!extracting && <p className="dialog-note">{methodHint}</p>}
      {serverOffered && (
        <label>
          <input
            id="tw-transfer-server"
            type="checkbox"
            checked={serverBox}
            onChange={(e) => setServerBox(e.target.checked)}
          />
          {translateUi('使用伺服器端複製')}
        </label>
      )}
      {!extracting && (
        <label className="dialog-field">
          {move ? translateUi('只移動符合的檔案') : translateUi('只複製符合的檔案')}
          <input
            id="tw-transfer-filter"
            className="tw-input"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={fieldKeys}
          />
        </label>
      )}
      {!extracting && (
        <p className="dialog-note">
          {translateUi(
            '例:*.jpg *.png | thumbs.db(空白或 ; 分隔;| 之後是排除;結尾加 \\ 表示資料夾,例如 | .git\\)。資料夾內也會套用,沒有符合檔案的資料夾不會建立。',
          )}
        </p>
      )}
    </DialogFrame>
  );
}
