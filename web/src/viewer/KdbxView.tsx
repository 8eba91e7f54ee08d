// The viewer's KeePass view: an unlock form for the master password and key file, then the
// database read-only in three panes (groups, entries or search results, the entry's detail with
// copy and reveal). The database stays in a session of the back end; the view locks itself after
// five minutes without activity and closes the session whenever the database leaves the screen.
// Nothing of it is kept in web storage.

import {
  forwardRef,
  useCallback,
  useEffect,
  useImperativeHandle,
  useRef,
  useState,
  type KeyboardEvent,
} from 'react';
import { CommandFailure, api, errorText } from '../core/api';
import { formatSize } from '../core/formats';
import type { KdbxEntryDetail, KdbxTotpCode, KdbxTree } from '../core/contract.gen';
import { translateBackend, translateUi } from '../core/lang';
import { panelStore } from '../core/panelStore';
import {
  IDLE_LOCK_MS,
  classifyKdbxError,
  groupPath,
  listedEntries,
  splitCode,
  type KdbxError,
} from './kdbx';
import type { MediaHandle } from './MediaViews';

const failureText = (err: unknown) =>
  err instanceof CommandFailure ? err.message : err instanceof Error ? err.message : String(err);

const LOCKED_NOTE = '已上鎖。再次輸入主密碼即可繼續。';

function errorLine(error: KdbxError): string {
  switch (error.kind) {
    case 'key':
      return translateUi('主密碼或金鑰檔不正確(也可能是檔案已損壞)。');
    case 'limit':
      return translateUi('這個密碼庫的設定超出安全範圍(檔案太大或金鑰推導參數異常),不開啟。');
    case 'version':
      return translateUi('不支援這個密碼庫的版本。');
    case 'locked':
      return translateUi(LOCKED_NOTE);
    case 'heavy':
      return '';
    case 'other':
      return translateBackend(error.text);
  }
}

/** A time of the database in the local date and time format; a text that is no time stays as it is. */
function shownTime(text: string | null | undefined): string {
  if (!text) return '';
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? text : new Date(ms).toLocaleString();
}

interface Session {
  number: number;
  tree: KdbxTree;
}

export const KdbxView = forwardRef<MediaHandle, { path: string }>(function KdbxView({ path }, ref) {
  const [session, setSession] = useState<Session | null>(null);
  const [password, setPassword] = useState('');
  const [keyFile, setKeyFile] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<KdbxError | null>(null);
  const [lockedNote, setLockedNote] = useState(false);
  const [group, setGroup] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const [history, setHistory] = useState<number | null>(null);
  const [detail, setDetail] = useState<KdbxEntryDetail | null>(null);
  const [revealed, setRevealed] = useState<Record<string, string>>({});
  const [code, setCode] = useState<KdbxTotpCode | null>(null);
  const [left, setLeft] = useState(0);
  const [refresh, setRefresh] = useState(0);
  const [activity, setActivity] = useState(0);
  const passwordInput = useRef<HTMLInputElement>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const sessionRef = useRef<number | null>(null);

  const touch = useCallback(() => setActivity((n) => n + 1), []);

  const lock = useCallback((notice: boolean) => {
    const held = sessionRef.current;
    if (held !== null) void api.kdbxClose(held).catch(() => undefined);
    sessionRef.current = null;
    setSession(null);
    setDetail(null);
    setRevealed({});
    setCode(null);
    setSelected(null);
    setHistory(null);
    setSearch('');
    setGroup(null);
    setPassword('');
    setError(null);
    setLockedNote(notice);
  }, []);

  // Another file or the end of the view closes the session.
  useEffect(() => () => lock(false), [path, lock]);

  // Five minutes without activity lock the view.
  useEffect(() => {
    if (!session) return;
    const timer = setTimeout(() => lock(true), IDLE_LOCK_MS);
    return () => clearTimeout(timer);
  }, [session, activity, lock]);

  useEffect(() => {
    setTimeout(() => (session ? searchInput : passwordInput).current?.focus(), 0);
  }, [session]);

  // A wrong key sends the focus back to the emptied password field, once it is enabled again.
  useEffect(() => {
    if (!busy && error?.kind === 'key') passwordInput.current?.focus();
  }, [busy, error]);

  const unlock = async (allowHeavy: boolean) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    setLockedNote(false);
    try {
      const file = keyFile.trim();
      const opened = await api.kdbxOpen(
        path,
        password === '' ? null : password,
        file || null,
        allowHeavy,
      );
      setPassword('');
      sessionRef.current = opened.session;
      setSession({ number: opened.session, tree: opened.tree });
      setGroup(opened.tree.groups[0]?.id ?? null);
    } catch (err) {
      const e = classifyKdbxError(failureText(err));
      setError(e);
      if (e.kind === 'key') setPassword('');
    } finally {
      setBusy(false);
    }
  };

  const failed = useCallback(
    (err: unknown) => {
      const e = classifyKdbxError(failureText(err));
      if (e.kind === 'locked') lock(true);
      else panelStore.toast(errorText(err), 'error');
    },
    [lock],
  );

  const tree = session?.tree ?? null;
  const list = tree ? listedEntries(tree.entries, group, search) : [];
  const listKey = list.map((e) => e.id).join();
  const searching = search.trim() !== '';

  // The selection stays while its entry is listed, else moves to the first.
  useEffect(() => {
    setSelected((s) => (s !== null && list.some((e) => e.id === s) ? s : (list[0]?.id ?? null)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listKey]);

  // Choosing another entry shows its current version.
  useEffect(() => setHistory(null), [selected]);

  useEffect(() => {
    setDetail(null);
    setRevealed({});
    setCode(null);
    if (!session || selected === null) return;
    let live = true;
    api.kdbxEntry(session.number, selected, history).then(
      (d) => live && setDetail(d),
      (err: unknown) => live && failed(err),
    );
    return () => {
      live = false;
    };
  }, [session, selected, history, failed]);

  useEffect(() => {
    if (!session || !detail?.hasOtp) return;
    let live = true;
    let timer: ReturnType<typeof setInterval> | undefined;
    api.kdbxTotp(session.number, detail.id, history).then(
      (c) => {
        if (!live) return;
        setCode(c);
        setLeft(c.remaining);
        const start = Date.now();
        timer = setInterval(() => {
          const rest = c.remaining - Math.floor((Date.now() - start) / 1000);
          setLeft(Math.max(0, rest));
          if (rest <= 0) {
            clearInterval(timer);
            setRefresh((n) => n + 1);
          }
        }, 1000);
      },
      (err: unknown) => live && failed(err),
    );
    return () => {
      live = false;
      if (timer) clearInterval(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session, detail, refresh, failed]);

  const copy = useCallback(
    (field: string, label: string) => {
      if (!session || !detail) return;
      touch();
      api
        .kdbxCopy(session.number, detail.id, history, field)
        .then(
          (seconds) =>
            panelStore.toast(
              translateUi('已複製{0},{1} 秒後從剪貼簿清除', translateUi(label), seconds),
              'info',
            ),
          failed,
        );
    },
    [session, detail, history, touch, failed],
  );

  const reveal = (field: string) => {
    if (!session || !detail) return;
    touch();
    if (field in revealed) {
      setRevealed(({ [field]: _, ...rest }) => rest);
      return;
    }
    api
      .kdbxReveal(session.number, detail.id, history, field)
      .then((value) => setRevealed((r) => ({ ...r, [field]: value })), failed);
  };

  const move = (by: number | 'first' | 'last') => {
    if (list.length === 0) return;
    const at = Math.max(
      0,
      list.findIndex((e) => e.id === selected),
    );
    const next =
      by === 'first'
        ? 0
        : by === 'last'
          ? list.length - 1
          : Math.min(list.length - 1, Math.max(0, at + by));
    setSelected(list[next].id);
    setTimeout(
      () =>
        document
          .querySelector(`[data-entry="${list[next].id}"]`)
          ?.scrollIntoView({ block: 'nearest' }),
      0,
    );
  };

  useImperativeHandle(
    ref,
    () => ({
      viewKey: (event: KeyboardEvent) => {
        if (!session) return false;
        touch();
        const key = event.key;
        const target = event.target as HTMLElement;
        const inField = target.tagName === 'INPUT';
        if (key === 'Escape') {
          if (search === '') return false;
          setSearch('');
          searchInput.current?.focus();
          return true;
        }
        if (event.altKey || event.metaKey) return false;
        if (event.ctrlKey) {
          const lower = key.toLowerCase();
          if (lower === 'f') {
            searchInput.current?.focus();
            searchInput.current?.select();
          } else if (lower === 'l') lock(false);
          else if (lower === 'b' && detail) copy('UserName', '帳號');
          else if (lower === 'u' && detail) copy('URL', '網址');
          else if (lower === 't' && detail?.hasOtp) copy('$totp', '驗證碼');
          else if (lower === 'c' && !event.shiftKey && detail?.hasPassword) {
            const input = inField ? (target as HTMLInputElement) : null;
            const chosen = input
              ? (input.selectionEnd ?? 0) > (input.selectionStart ?? 0)
              : !(window.getSelection()?.isCollapsed ?? true);
            if (chosen) return false;
            copy('Password', '密碼');
          } else return false;
          return true;
        }
        const moves: Record<string, number> = {
          ArrowDown: 1,
          ArrowUp: -1,
          PageDown: 10,
          PageUp: -10,
        };
        if (key in moves) move(moves[key]);
        else if (key === 'Home' && !inField) move('first');
        else if (key === 'End' && !inField) move('last');
        else if (key.length === 1 && !inField) {
          setSearch((s) => s + key);
          searchInput.current?.focus();
        } else return false;
        return true;
      },
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [session, search, detail, list, selected, copy, lock, touch],
  );

  if (!tree)
    return (
      <form
        id="tw-kdbx-unlock"
        className="kdbx-unlock"
        onPointerDown={touch}
        onSubmit={(e) => {
          e.preventDefault();
          void unlock(false);
        }}
      >
        <h2>{translateUi('解鎖密碼庫')}</h2>
        <p>{translateUi('唯讀開啟:Tarnwright Desk 不會修改這個檔案。')}</p>
        {lockedNote && <p id="tw-kdbx-locked">{translateUi(LOCKED_NOTE)}</p>}
        <label>
          {translateUi('主密碼')}
          <input
            id="tw-kdbx-password"
            ref={passwordInput}
            className="tw-input"
            type="password"
            autoComplete="off"
            spellCheck={false}
            disabled={busy}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <label>
          {translateUi('金鑰檔(沒有就留空)')}
          <input
            id="tw-kdbx-keyfile"
            className="tw-input"
            spellCheck={false}
            value={keyFile}
            onChange={(e) => setKeyFile(e.target.value)}
          />
        </label>
        <button
          id="tw-kdbx-keyfile-pick"
          type="button"
          className="tw-button"
          disabled={busy}
          onClick={() => {
            touch();
            // A failed pick leaves the field as it was.
            api.pickFile(translateUi('選擇金鑰檔'), null, []).then(
              (picked) => picked !== null && setKeyFile(picked),
              () => undefined,
            );
          }}
        >
          {translateUi('瀏覽…')}
        </button>
        {error && error.kind !== 'heavy' && (
          <p id="tw-kdbx-error" className="dialog-error">
            {errorLine(error)}
          </p>
        )}
        {error?.kind === 'heavy' && (
          <p id="tw-kdbx-heavy" className="dialog-error">
            {translateUi(
              '這個密碼庫設定了很重的金鑰推導({0}),解鎖可能要很久並用掉大量記憶體。確定是你的檔案再繼續。',
              error.description,
            )}
            <button id="tw-kdbx-heavy-go" type="button" onClick={() => void unlock(true)}>
              {translateUi('仍然解鎖')}
            </button>
          </p>
        )}
        {busy && <p>{translateUi('解鎖中…')}</p>}
        <button
          id="tw-kdbx-unlock-go"
          type="submit"
          className="tw-button primary"
          disabled={busy || (password === '' && keyFile.trim() === '')}
        >
          {translateUi('解鎖')}
        </button>
      </form>
    );

  const counts = new Map<string, number>();
  for (const e of tree.entries) counts.set(e.group, (counts.get(e.group) ?? 0) + 1);
  const shownGroup = tree.groups.find((g) => g.id === group);
  // A protected field the back end keeps back is a secret row, whatever its name.
  const plainOf = (field: string, value: string) => (detail?.hidden.includes(field) ? null : value);
  const hiddenNotes = detail?.hidden.includes('Notes') ?? false;
  const timeRow = (label: string, value: string, marked: boolean) => (
    <div className={marked ? 'kdbx-field expired' : 'kdbx-field'} key={label}>
      <span className="kdbx-label">{translateUi(label)}</span>
      <span className="kdbx-value">{shownTime(value)}</span>
    </div>
  );
  const secretRow = (
    id: string,
    label: string,
    field: string,
    shortcut: string | null,
    plain: string | null,
  ) => {
    const value = plain ?? revealed[field] ?? '••••••••';
    if (plain === '') return null;
    return (
      <div id={`tw-kdbx-field-${id}`} className="kdbx-field" key={id}>
        <span className="kdbx-label">{translateUi(label)}</span>
        <span className="kdbx-value">{value}</span>
        {plain === null && (
          <button type="button" onClick={() => reveal(field)}>
            {translateUi(field in revealed ? '隱藏' : '顯示')}
          </button>
        )}
        <button type="button" title={shortcut ?? undefined} onClick={() => copy(field, label)}>
          {translateUi('複製')}
        </button>
      </div>
    );
  };
  return (
    <div id="tw-kdbx-view" className="kdbx-view" onPointerDown={touch}>
      <div className="kdbx-bar">
        <input
          id="tw-kdbx-search"
          ref={searchInput}
          className="tw-input"
          aria-label={translateUi('搜尋')}
          placeholder={translateUi('搜尋標題、帳號、網址、備註、標籤')}
          title={translateUi('多個字要全部符合;可用 t: u: url: n: tag: 只找某一欄,-字 排除')}
          spellCheck={false}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <span title={translateUi('KDBX {0}', tree.version)}>
          {tree.name || translateUi('密碼庫')} · {translateUi('唯讀')}
        </span>
        <button id="tw-kdbx-lock" type="button" title="Ctrl+L" onClick={() => lock(false)}>
          {translateUi('上鎖')}
        </button>
      </div>
      <div className="kdbx-panes">
        <div id="tw-kdbx-groups" className="kdbx-groups" aria-label={translateUi('群組')}>
          {tree.groups.map((g) => (
            <button
              key={g.id}
              type="button"
              className={
                (g.id === group && !searching ? 'kdbx-group selected' : 'kdbx-group') +
                (g.recycled ? ' recycled' : '')
              }
              style={{ paddingLeft: 8 + 14 * g.depth }}
              onClick={() => {
                setSearch('');
                setGroup(g.id);
              }}
            >
              {g.depth === 0 && g.name === '' ? translateUi('密碼庫') : g.name}
              {counts.get(g.id) ? ` ${counts.get(g.id)}` : ''}
            </button>
          ))}
        </div>
        <div
          id="tw-kdbx-entries"
          className="kdbx-entries"
          aria-label={translateUi(searching ? '搜尋結果' : '項目')}
        >
          {searching && (
            <p id="tw-kdbx-found">
              {list.length ? translateUi('找到 {0} 筆', list.length) : translateUi('找不到')}
            </p>
          )}
          {!searching && list.length === 0 && (
            <p>{translateUi(shownGroup?.recycled ? '資源回收筒是空的' : '這個群組沒有項目')}</p>
          )}
          {list.map((e) => (
            <button
              key={e.id}
              type="button"
              data-entry={e.id}
              className={e.id === selected ? 'kdbx-entry selected' : 'kdbx-entry'}
              onClick={() => setSelected(e.id)}
            >
              <span>{e.title || translateUi('(無標題)')}</span>
              {e.hasOtp && <span title={translateUi('有驗證碼')}> TOTP</span>}
              {e.expired && <span> {translateUi('已過期')}</span>}
              <small>
                {e.username}
                {searching && groupPath(tree.groups, e.group) !== ''
                  ? ` · ${groupPath(tree.groups, e.group)}`
                  : ''}
              </small>
            </button>
          ))}
        </div>
        <div id="tw-kdbx-detail" className="kdbx-detail">
          {!detail ? (
            list.length === 0 && <p>{translateUi('選一個項目')}</p>
          ) : (
            <>
              {history !== null && (
                <p id="tw-kdbx-old">
                  {translateUi(
                    '這是舊版本({0})',
                    shownTime(
                      detail.history.find((h) => h.index === history)?.modified ?? detail.modified,
                    ),
                  )}
                  <button type="button" onClick={() => setHistory(null)}>
                    {translateUi('回到目前版本')}
                  </button>
                </p>
              )}
              <h3>
                {detail.title || translateUi('(無標題)')}
                {detail.expired && <span className="kdbx-badge"> {translateUi('已過期')}</span>}
              </h3>
              {secretRow(
                'username',
                '帳號',
                'UserName',
                'Ctrl+B',
                plainOf('UserName', detail.username),
              )}
              {detail.hasPassword && secretRow('password', '密碼', 'Password', 'Ctrl+C', null)}
              {detail.hasOtp && (
                <div id="tw-kdbx-field-totp" className="kdbx-field">
                  <span className="kdbx-label">{translateUi('驗證碼')}</span>
                  <span className="kdbx-value">{code ? splitCode(code.code) : '…'}</span>
                  {code && (
                    <span title={translateUi('剩下的秒數')}>{translateUi('{0} 秒', left)}</span>
                  )}
                  <button type="button" title="Ctrl+T" onClick={() => copy('$totp', '驗證碼')}>
                    {translateUi('複製')}
                  </button>
                </div>
              )}
              {secretRow('url', '網址', 'URL', 'Ctrl+U', plainOf('URL', detail.url))}
              {detail.custom.map((c) =>
                secretRow(`custom-${c.name}`, c.name, c.name, null, c.protected ? null : c.value),
              )}
              {detail.tags.length > 0 && (
                <div className="kdbx-field">
                  <span className="kdbx-label">{translateUi('標籤')}</span>
                  {detail.tags.map((t) => (
                    <span key={t} className="kdbx-badge">
                      {t}
                    </span>
                  ))}
                </div>
              )}
              {(detail.notes !== '' || hiddenNotes) && (
                <div id="tw-kdbx-notes" className="kdbx-notes">
                  <span className="kdbx-label">{translateUi('備註')}</span>
                  {hiddenNotes && !('Notes' in revealed) ? (
                    <button type="button" onClick={() => reveal('Notes')}>
                      {translateUi('顯示')}
                    </button>
                  ) : (
                    <p>{hiddenNotes ? revealed.Notes : detail.notes}</p>
                  )}
                </div>
              )}
              {detail.attachments.length > 0 && (
                <div id="tw-kdbx-attachments" className="kdbx-field">
                  <span className="kdbx-label">{translateUi('附件')}</span>
                  <ul>
                    {detail.attachments.map((a, i) => (
                      <li key={i}>
                        {a.name} ({formatSize(a.size)})
                      </li>
                    ))}
                  </ul>
                </div>
              )}
              {detail.created && timeRow('建立', detail.created, false)}
              {detail.modified && timeRow('修改', detail.modified, false)}
              {detail.expires && timeRow('到期', detail.expires, detail.expired)}
              {history === null && detail.history.length > 0 && (
                <div id="tw-kdbx-history" className="kdbx-history">
                  <span className="kdbx-label">
                    {translateUi('舊版本({0})', detail.history.length)}
                  </span>
                  {detail.history.map((h) => (
                    <button
                      key={h.index}
                      type="button"
                      onClick={() => {
                        touch();
                        setHistory(h.index);
                      }}
                    >
                      {shownTime(h.modified)}
                      {h.title !== detail.title ? ` · ${h.title}` : ''}
                    </button>
                  ))}
                </div>
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
});
