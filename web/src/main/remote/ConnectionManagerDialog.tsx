// The connection manager: the saved remote connections on the left, the form of the chosen one
// (or of a new one) on the right. Save, test, delete, and connect, which opens the connection in
// the side the manager was opened from (saving the form's changes first); for davs and ftps a
// check of the server's certificate that can fill in the pin. The list is a list box:
// arrows choose, Enter connects, Delete asks to delete; in the form Enter connects and Ctrl+S
// saves.

import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { DialogFrame } from '../../components/DialogFrame';
import { CheckRow } from '../../components/fields';
import { api, errorText } from '../../core/api';
import {
  certProbeTarget,
  colourChoices,
  connectionLabel,
  encodingChoices,
  environmentChoices,
  formFromProfile,
  isFtpProtocol,
  isPlainProtocol,
  isProduction,
  isRedFlagged,
  isTlsProtocol,
  loginKindLabels,
  loginKindsByProtocol,
  newConnectionForm,
  protocolChoices,
  switchProtocol,
  type CertProbeTarget,
  type ConnectionForm,
  type FormProblems,
  type RemoteProfile,
} from '../../core/connectionForm';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import type { RemoteScheme } from '../../core/paths';
import { useStore } from '../useStore';
import { CertProbeDialog } from './CertProbeDialog';
import { formNotes, isSecretStoreFailure, saveRequest, savedIdAfter } from './manager';
import { connectSaved, savedConnections } from './remoteOps';
import './remote.css';

type Status = { kind: 'ok' | 'error' | 'info'; text: string } | null;

function Row({
  label,
  problem,
  wide,
  children,
}: {
  label: string;
  problem?: string;
  wide?: boolean;
  children: ReactNode;
}) {
  return (
    <label className={wide ? 'dialog-field wide' : 'dialog-field'}>
      {translateUi(label)}
      {children}
      {problem !== undefined && <span className="field-problem">{translateUi(problem)}</span>}
    </label>
  );
}

const secretLabel = (auth: string) =>
  auth === 'token' ? '權杖' : auth === 'key' ? '私鑰密碼(沒有就留空)' : '密碼';

export function ConnectionManagerDialog({ dialog }: { dialog: DialogOf<'remotes'> }) {
  const remotes = useStore((s) => s.remotes) as RemoteProfile[];
  const side = dialog.side === 1 ? 1 : 0;
  const [selected, setSelected] = useState<string | null>(() =>
    dialog.create ? null : (remotes[0]?.id ?? null),
  );
  const savedOf = (id: string | null) =>
    id === null ? null : (remotes.find((p) => p.id === id) ?? null);
  const [form, setForm] = useState<ConnectionForm>(() => {
    const first = savedOf(selected);
    return first ? formFromProfile(first) : newConnectionForm();
  });
  const [typed, setTyped] = useState('');
  const [clear, setClear] = useState(false);
  const [problems, setProblems] = useState<FormProblems>({});
  const [status, setStatus] = useState<Status>(null);
  const [prodOk, setProdOk] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [offerNoSecret, setOfferNoSecret] = useState(false);
  const [busy, setBusy] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [probing, setProbing] = useState<CertProbeTarget | null>(null);
  const chosenNew = useRef(dialog.create === true);

  const saved = savedOf(selected);

  const pick = (id: string | null, keep: Status = null) => {
    chosenNew.current = id === null;
    const profile = id === null ? null : (savedConnections().find((p) => p.id === id) ?? null);
    setSelected(profile ? profile.id : null);
    setForm(profile ? formFromProfile(profile) : newConnectionForm());
    setTyped('');
    setClear(false);
    setProblems({});
    setStatus(keep);
    setProdOk(false);
    setConfirmDelete(false);
    setOfferNoSecret(false);
    setDirty(false);
  };

  // The list is read again as the manager opens; a first answer fills an untouched form.
  useEffect(() => {
    void panelStore.loadRemotes();
  }, []);
  useEffect(() => {
    if (dirty) return;
    if (selected !== null && !remotes.some((p) => p.id === selected)) pick(remotes[0]?.id ?? null);
    else if (selected === null && !chosenNew.current && remotes.length > 0) pick(remotes[0].id);
    // Only a change of the list refills the form.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [remotes]);

  const edit = (fields: Partial<ConnectionForm>) => {
    setForm((f) => ({ ...f, ...fields }));
    setProblems((p) => {
      const next = { ...p };
      for (const key of Object.keys(fields)) delete next[key as keyof ConnectionForm];
      return next;
    });
    setDirty(true);
    setStatus(null);
    setConfirmDelete(false);
  };

  const showProblems = (found: FormProblems, message: string | null) => {
    setProblems(found);
    setStatus(message === null ? null : { kind: 'error', text: translateUi(message) });
    const first = Object.keys(found)[0];
    if (first) document.getElementById(`tw-remotes-${first}`)?.focus();
  };

  /** Saves the form; resolves with the saved entry's id, or null when nothing was saved. */
  const save = async (withoutSecret = false): Promise<string | null> => {
    const request = saveRequest(
      saved,
      form,
      withoutSecret ? { typed: '', clear: false } : { typed, clear },
      { production: prodOk },
    );
    if (!request.ok) {
      showProblems(request.problems, request.message);
      return null;
    }
    setBusy(true);
    setOfferNoSecret(false);
    let answer: unknown;
    try {
      answer = await api.remotesSave(request.conn, request.secret);
    } catch (err) {
      const text = errorText(err);
      setStatus({ kind: 'error', text: translateBackend(text) });
      setOfferNoSecret(
        request.secret !== null && request.secret !== '' && isSecretStoreFailure(text),
      );
      setBusy(false);
      return null;
    }
    await panelStore.loadRemotes();
    setBusy(false);
    const id = savedIdAfter(answer, savedConnections(), request.conn);
    pick(id, {
      kind: 'ok',
      text: withoutSecret
        ? translateUi('已儲存連線「{0}」(密碼沒有儲存,連線時會再詢問)', request.conn.name)
        : translateUi('已儲存連線「{0}」', request.conn.name),
    });
    return id;
  };

  const test = async () => {
    const request = saveRequest(saved, form, { typed, clear }, { production: true });
    if (!request.ok) {
      showProblems(request.problems, request.message);
      return;
    }
    setBusy(true);
    setStatus({ kind: 'info', text: translateUi('正在測試連線…') });
    try {
      const answer = await api.remotesTest(request.conn, request.secret);
      setStatus({
        kind: 'ok',
        text:
          typeof answer === 'string' && answer !== ''
            ? translateBackend(answer)
            : translateUi('連線成功'),
      });
    } catch (err) {
      setStatus({ kind: 'error', text: translateBackend(errorText(err)) });
    } finally {
      setBusy(false);
    }
  };

  // Reads the certificate of the form's server; the user may then pin it in the form.
  const checkCertificate = () => {
    const got = certProbeTarget(form);
    if (!got.ok) {
      showProblems(got.problems, null);
      return;
    }
    setStatus(null);
    setProbing(got.target);
  };

  const remove = async () => {
    if (!saved) return;
    setBusy(true);
    try {
      await api.remotesDelete(saved.id);
    } catch (err) {
      setStatus({ kind: 'error', text: translateBackend(errorText(err)) });
      setBusy(false);
      return;
    }
    await panelStore.loadRemotes();
    setBusy(false);
    pick(savedConnections()[0]?.id ?? null, {
      kind: 'ok',
      text: translateUi('已刪除連線「{0}」', saved.name),
    });
    document.getElementById('tw-remotes-list')?.focus();
  };

  const connect = async () => {
    if (busy) return;
    let id = selected;
    if (id === null || dirty) {
      id = await save();
      if (id === null) return;
    }
    panelStore.setDialog(null);
    await connectSaved(side, { id });
  };

  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.ctrlKey && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 's') {
      event.preventDefault();
      if (!busy) void save();
    }
  };

  const listKeys = (event: KeyboardEvent<HTMLSelectElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void connect();
    } else if (event.key === 'Delete' && saved) {
      event.preventDefault();
      setConfirmDelete(true);
    }
  };

  const kinds = loginKindsByProtocol[form.proto as RemoteScheme] ?? ['password'];
  const notes = formNotes(saved, form);
  const hasSecret = saved?.hasSecret === true;

  return (
    <DialogFrame
      title={translateUi('連線管理員')}
      sub="SFTP · WebDAV · FTP · FTPS"
      size="large"
      busy={busy}
      onKeyDown={keyDown}
      footer={
        <>
          <button
            id="tw-remotes-delete"
            type="button"
            className="tw-button danger"
            disabled={busy || saved === null}
            onClick={() => setConfirmDelete(true)}
          >
            {translateUi('刪除')}
          </button>
          <button
            id="tw-remotes-test"
            type="button"
            className="tw-button"
            disabled={busy}
            onClick={() => void test()}
          >
            {translateUi('測試連線')}
          </button>
          <button
            id="tw-remotes-save"
            type="button"
            className="tw-button"
            disabled={busy}
            onClick={() => void save()}
          >
            {translateUi('儲存 (Ctrl+S)')}
          </button>
          <button
            id="tw-remotes-connect"
            type="button"
            className="tw-button"
            data-default="true"
            disabled={busy}
            onClick={() => void connect()}
          >
            {translateUi('連線 (Enter)')}
          </button>
        </>
      }
    >
      <div className="remotes-manager" id="tw-remotes">
        <div className="remotes-list-side">
          <select
            id="tw-remotes-list"
            className="remotes-list"
            size={10}
            aria-label={translateUi('已儲存的連線')}
            value={selected ?? ''}
            onChange={(e) => pick(e.target.value === '' ? null : e.target.value)}
            onKeyDown={listKeys}
          >
            {remotes.map((p) => (
              <option key={p.id} value={p.id} className={isRedFlagged(p) ? 'red' : undefined}>
                {`${p.name} — ${connectionLabel(p)}`}
              </option>
            ))}
          </select>
          {remotes.length === 0 && <p className="dialog-note">{translateUi('還沒有儲存的連線')}</p>}
          <button
            id="tw-remotes-new"
            type="button"
            className="tw-button"
            disabled={busy}
            onClick={() => {
              pick(null);
              document.getElementById('tw-remotes-name')?.focus();
            }}
          >
            {translateUi('新增連線')}
          </button>
        </div>
        <div className="remotes-form">
          <Row label="名稱" problem={problems.name} wide>
            <input
              id="tw-remotes-name"
              className="tw-input"
              autoFocus={dialog.create === true || remotes.length === 0}
              value={form.name}
              onChange={(e) => edit({ name: e.target.value })}
            />
          </Row>
          <Row label="協定" problem={problems.proto}>
            <select
              id="tw-remotes-proto"
              className="tw-input"
              value={form.proto}
              onChange={(e) => {
                setForm((f) => switchProtocol(f, e.target.value as RemoteScheme));
                setDirty(true);
              }}
            >
              {protocolChoices.map((c) => (
                <option key={c.value} value={c.value}>
                  {translateUi(c.label)}
                </option>
              ))}
            </select>
          </Row>
          <Row label="主機" problem={problems.host}>
            <input
              id="tw-remotes-host"
              className="tw-input"
              spellCheck={false}
              value={form.host}
              onChange={(e) => edit({ host: e.target.value })}
            />
          </Row>
          <Row label="連接埠" problem={problems.port}>
            <input
              id="tw-remotes-port"
              className="tw-input"
              inputMode="numeric"
              value={form.port}
              onChange={(e) => edit({ port: e.target.value })}
            />
          </Row>
          <Row label="使用者" problem={problems.user}>
            <input
              id="tw-remotes-user"
              className="tw-input"
              spellCheck={false}
              value={form.user}
              onChange={(e) => edit({ user: e.target.value })}
            />
          </Row>
          <Row label="登入方式" problem={problems.auth}>
            <select
              id="tw-remotes-auth"
              className="tw-input"
              value={form.auth}
              onChange={(e) => edit({ auth: e.target.value })}
            >
              {kinds.map((k) => (
                <option key={k} value={k}>
                  {translateUi(loginKindLabels[k])}
                </option>
              ))}
            </select>
          </Row>
          {form.auth === 'key' ? (
            <Row label="私鑰檔" problem={problems.keyPath}>
              <input
                id="tw-remotes-keyPath"
                className="tw-input"
                spellCheck={false}
                value={form.keyPath}
                onChange={(e) => edit({ keyPath: e.target.value })}
              />
            </Row>
          ) : (
            <span />
          )}
          {form.auth !== 'agent' && (
            <Row label={secretLabel(form.auth)}>
              <input
                id="tw-remotes-secret"
                className="tw-input"
                type="password"
                autoComplete="off"
                placeholder={hasSecret ? translateUi('已儲存(留空表示不變)') : undefined}
                value={typed}
                onChange={(e) => {
                  setTyped(e.target.value);
                  setDirty(true);
                }}
              />
            </Row>
          )}
          {form.auth !== 'agent' && hasSecret ? (
            <CheckRow
              id="tw-remotes-clear"
              className="dialog-check"
              label={translateUi('清除已儲存的密碼')}
              checked={clear}
              onChange={(on) => {
                setClear(on);
                setDirty(true);
              }}
            />
          ) : (
            form.auth !== 'agent' && <span />
          )}
          <Row label="起始目錄" problem={problems.startDir}>
            <input
              id="tw-remotes-startDir"
              className="tw-input"
              spellCheck={false}
              placeholder="/"
              value={form.startDir}
              onChange={(e) => edit({ startDir: e.target.value })}
            />
          </Row>
          <Row label="顏色" problem={problems.color}>
            <select
              id="tw-remotes-color"
              className="tw-input"
              value={form.color}
              onChange={(e) => edit({ color: e.target.value })}
            >
              {colourChoices.map((c) => (
                <option key={c.value} value={c.value}>
                  {translateUi(c.label)}
                </option>
              ))}
            </select>
          </Row>
          <Row label="環境" problem={problems.env}>
            <select
              id="tw-remotes-env"
              className="tw-input"
              value={form.env ?? ''}
              onChange={(e) => edit({ env: e.target.value === '' ? null : e.target.value })}
            >
              {environmentChoices.map((c) => (
                <option key={c.value ?? ''} value={c.value ?? ''}>
                  {translateUi(c.label)}
                </option>
              ))}
            </select>
          </Row>
          {isFtpProtocol(form.proto) ? (
            <Row label="檔名編碼" problem={problems.encoding}>
              <select
                id="tw-remotes-encoding"
                className="tw-input"
                value={form.encoding}
                onChange={(e) => edit({ encoding: e.target.value })}
              >
                {encodingChoices.map((c) => (
                  <option key={c.value} value={c.value}>
                    {translateUi(c.label)}
                  </option>
                ))}
              </select>
            </Row>
          ) : (
            <span />
          )}
          {isTlsProtocol(form.proto) && (
            <Row label="憑證指紋(SHA-256,留空則依系統信任的憑證)" wide>
              <span className="remotes-pin">
                <input
                  id="tw-remotes-certPin"
                  className="tw-input"
                  spellCheck={false}
                  value={form.certPin}
                  onChange={(e) => edit({ certPin: e.target.value })}
                />
                <button
                  id="tw-remotes-cert-check"
                  type="button"
                  className="tw-button"
                  disabled={busy}
                  onClick={checkCertificate}
                >
                  {translateUi('檢查並信任憑證')}
                </button>
              </span>
            </Row>
          )}
          {probing !== null && (
            <CertProbeDialog
              target={probing}
              onClose={() => setProbing(null)}
              onPin={(sha256) => {
                setProbing(null);
                edit({ certPin: sha256 });
                setStatus({
                  kind: 'info',
                  text: translateUi('已填入憑證指紋,儲存連線後生效'),
                });
              }}
            />
          )}
          {isPlainProtocol(form.proto) && (
            <CheckRow
              id="tw-remotes-allowPlain"
              className="dialog-check wide"
              label={translateUi('允許以明文傳送密碼')}
              checked={form.allowPlain}
              onChange={(on) => edit({ allowPlain: on })}
            />
          )}
          {notes.map((note) => (
            <p key={note} className="dialog-note wide">
              {translateUi(note)}
            </p>
          ))}
          {saved !== null && isProduction(saved) && (
            <CheckRow
              id="tw-remotes-prod"
              className="dialog-check wide"
              label={translateUi('這是正式環境的連線,我確認要修改')}
              checked={prodOk}
              onChange={setProdOk}
            />
          )}
          {confirmDelete && saved !== null && (
            <div className="wide dialog-error" role="alert" id="tw-remotes-delete-ask">
              <p>
                {translateUi('要刪除連線「{0}」嗎?已儲存的密碼也會一起刪除。', saved.name)}
                {isProduction(saved) && ` ${translateUi('這是正式環境')}`}
              </p>
              <button
                id="tw-remotes-delete-no"
                type="button"
                className="tw-button"
                autoFocus
                onClick={() => setConfirmDelete(false)}
              >
                {translateUi('取消')}
              </button>{' '}
              <button
                id="tw-remotes-delete-yes"
                type="button"
                className="tw-button danger"
                disabled={busy}
                onClick={() => void remove()}
              >
                {translateUi('刪除')}
              </button>
            </div>
          )}
          <p
            id="tw-remotes-status"
            className={status ? `remotes-status ${status.kind}` : 'remotes-status'}
            role="status"
          >
            {status?.text}
          </p>
          {offerNoSecret && (
            <div className="wide">
              <p className="dialog-note">
                {translateUi('系統的金鑰圈沒有回應,密碼無法安全地儲存。')}
              </p>
              <button
                id="tw-remotes-save-plain"
                type="button"
                className="tw-button"
                disabled={busy}
                onClick={() => void save(true)}
              >
                {translateUi('只儲存連線,不儲存密碼')}
              </button>
            </div>
          )}
        </div>
      </div>
    </DialogFrame>
  );
}
