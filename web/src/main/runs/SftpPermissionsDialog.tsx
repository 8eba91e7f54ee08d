// The permissions of items on an SFTP server: the dialog reads each item's record, shows its bits,
// owner and group (with the names the server knows for them), and changes them in one job that
// refuses any item changed since it was read. The panes showing the folder reload when it ends.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { CheckRow, TextField } from '../../components/fields';
import { api, errorText, type JobDone } from '../../core/api';
import { translateBackend, translateUi } from '../../core/lang';
import { type DialogOf } from '../../core/panelStore';
import { itemName } from '../../core/paths';
import type { SftpAccountNames, SftpPermAttrs } from '../../core/records';
import type { JobProgressRecord } from '../checksums/checksumModel';
import { followJob, type FollowedJob } from '../checksums/followJob';
import {
  editableRows,
  idLabel,
  initialForm,
  MODE_COLUMNS,
  MODE_GRID,
  modeLetters,
  modeOctal,
  parseId,
  parseMode,
  patchOf,
  permissionReport,
  permissionRows,
  SPECIAL_BITS,
  toggledMode,
  type PermissionForm,
  type PermissionOutcome,
  type PermissionRow,
} from './sftpPermissions';
import './sftpPermissions.css';

type Phase = 'loading' | 'form' | 'running' | 'done' | 'failed';

const NO_NAMES: SftpAccountNames = { users: {}, groups: {} };

function Attrs({ attrs, names }: { attrs: SftpPermAttrs; names: SftpAccountNames }) {
  return (
    <div className="sftp-perm-attrs">
      {attrs.mode !== null && (
        <code className="sftp-perm-mode">
          {modeLetters(attrs.mode, attrs.fileType)} {modeOctal(attrs.mode)}
        </code>
      )}
      <span>
        {translateUi('擁有者')} {idLabel(attrs.uid, names.users)}
      </span>
      <span>
        {translateUi('群組')} {idLabel(attrs.gid, names.groups)}
      </span>
    </div>
  );
}

export function SftpPermissionsDialog({ dialog }: { dialog: DialogOf<'sftp-props'> }) {
  const { directory, paths } = dialog;
  const [phase, setPhase] = useState<Phase>('loading');
  const [rows, setRows] = useState<PermissionRow[]>([]);
  const [production, setProduction] = useState(false);
  const [names, setNames] = useState<SftpAccountNames>(NO_NAMES);
  const [initial, setInitial] = useState<PermissionForm>({ mode: '', uid: '', gid: '' });
  const [form, setForm] = useState<PermissionForm>({ mode: '', uid: '', gid: '' });
  const [prodConfirmed, setProdConfirmed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<JobProgressRecord | null>(null);
  const [report, setReport] = useState<PermissionOutcome[]>([]);
  const job = useRef<FollowedJob | null>(null);
  const running = useRef(false);

  useEffect(() => {
    let live = true;
    api.sftpPermissions(directory, paths).then(
      (answer) => {
        if (!live) return;
        const read = permissionRows(answer);
        const start = initialForm(read);
        setRows(read);
        setProduction(answer?.production === true);
        setInitial(start);
        setForm(start);
        setPhase('form');
        // The names are a help only: without them the bare ids are shown.
        const ids = (key: 'uid' | 'gid') => [
          ...new Set(
            read.map((r) => r.attrs?.[key]).filter((v): v is number => typeof v === 'number'),
          ),
        ];
        api.sftpAccountNames(directory, ids('uid'), ids('gid')).then(
          (found) => {
            if (live && found) setNames({ users: found.users ?? {}, groups: found.groups ?? {} });
          },
          () => undefined,
        );
      },
      (err: unknown) => {
        if (!live) return;
        setError(errorText(err));
        setPhase('failed');
      },
    );
    return () => {
      live = false;
      // Closing the dialog in any way stops a running change before its next item.
      if (running.current) job.current?.cancel();
      job.current?.stop();
    };
    // The items are fixed for the dialog's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const targets = editableRows(rows);
  // The report names items by the server's form of their paths; shown by the names listed.
  const shownName = (path: string) => {
    const at = rows.findIndex((r) => r.path === path);
    return itemName(at >= 0 && paths[at] ? paths[at] : path);
  };

  const apply = () => {
    if (phase !== 'form' || targets.length === 0) return;
    const asked = patchOf(form, initial);
    if ('error' in asked) {
      setError(asked.error);
      return;
    }
    if (production && !prodConfirmed) {
      setError(translateUi('這是正式環境的連線:請先勾選確認'));
      return;
    }
    setError(null);
    setPhase('running');
    running.current = true;
    const list = targets.map((r) => ({ path: r.path, expected: r.attrs! }));
    job.current = followJob(
      () => api.sftpPermissionsApply(directory, list, asked.patch, production && prodConfirmed),
      {
        progress: (p) => setProgress(p),
        done: (done: JobDone) => {
          running.current = false;
          if (done.ok) {
            setReport(permissionReport(done.data));
            setPhase('done');
          } else {
            setError(done.cancelled ? null : (done.error ?? translateUi('操作失敗')));
            setReport(permissionReport(done.data));
            setPhase(done.cancelled ? 'done' : 'failed');
          }
        },
        failed: (err) => {
          running.current = false;
          setError(errorText(err));
          setPhase('failed');
        },
      },
    );
  };

  // Enter on a checkbox applies too, as in the text fields.
  const keys = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (
      event.key === 'Enter' &&
      !event.ctrlKey &&
      !event.altKey &&
      !event.shiftKey &&
      target instanceof HTMLInputElement &&
      target.type === 'checkbox'
    ) {
      event.preventDefault();
      apply();
    }
  };

  const mode = parseMode(form.mode);
  const nameOf = (text: string, table: Readonly<Record<string, string>>) => {
    const id = parseId(text);
    return id !== null ? (table[String(id)] ?? '') : '';
  };

  const footer =
    phase === 'form' ? (
      <>
        <DismissButton id="tw-perm-cancel">{translateUi('取消')}</DismissButton>
        <button
          type="button"
          id="tw-perm-apply"
          className="tw-button"
          data-default="true"
          disabled={targets.length === 0}
          onClick={apply}
        >
          {translateUi('套用')}
        </button>
      </>
    ) : phase === 'running' ? (
      <button type="button" id="tw-perm-stop" onClick={() => job.current?.cancel()}>
        {translateUi('取消 (Esc)')}
      </button>
    ) : phase === 'loading' ? (
      <DismissButton id="tw-perm-cancel">{translateUi('取消')}</DismissButton>
    ) : (
      <DismissButton id="tw-perm-close" autoFocus>
        {translateUi('關閉')}
      </DismissButton>
    );

  return (
    <DialogFrame
      title={translateUi('SFTP 權限')}
      sub={translateUi('{0} 個項目', paths.length)}
      size="medium"
      footer={footer}
      onClose={phase === 'running' ? () => job.current?.cancel() : undefined}
      onKeyDown={keys}
    >
      {phase === 'loading' && <p className="dialog-note">{translateUi('正在讀取…')}</p>}
      {phase === 'form' && (
        <>
          <ul className="dialog-lines sftp-perm-items" id="tw-perm-items">
            {rows.map((r, i) => (
              <li key={r.path || i} data-path={r.path}>
                <div>{itemName(paths[i] ?? r.path)}</div>
                {r.attrs ? (
                  <>
                    <Attrs attrs={r.attrs} names={names} />
                    {!r.attrs.editable && (
                      <div className="dialog-note">
                        {translateUi('這個項目的權限不能修改(只有資料夾和一般檔案可以)')}
                      </div>
                    )}
                  </>
                ) : (
                  <div className="dialog-error">{translateBackend(r.error ?? '')}</div>
                )}
              </li>
            ))}
          </ul>
          {targets.length > 0 && (
            <>
              <TextField
                label={translateUi('權限(八進位,留空則不變)')}
                id="tw-perm-mode"
                autoFocus
                value={form.mode}
                spellCheck={false}
                inputMode="numeric"
                onChange={(e) => setForm((f) => ({ ...f, mode: e.target.value }))}
              />
              <table className="sftp-perm-grid" id="tw-perm-grid">
                <thead>
                  <tr>
                    <th />
                    {MODE_COLUMNS.map((c) => (
                      <th key={c}>{translateUi(c)}</th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {MODE_GRID.map((row) => (
                    <tr key={row.who}>
                      <th>{translateUi(row.who)}</th>
                      {row.bits.map((bit, i) => (
                        <td key={bit}>
                          <input
                            type="checkbox"
                            id={`tw-perm-bit-${bit.toString(8)}`}
                            aria-label={`${translateUi(row.who)} ${translateUi(MODE_COLUMNS[i])}`}
                            checked={mode !== null && (mode & bit) !== 0}
                            onChange={(e) =>
                              setForm((f) => ({
                                ...f,
                                mode: toggledMode(f.mode, bit, e.target.checked),
                              }))
                            }
                          />
                        </td>
                      ))}
                    </tr>
                  ))}
                </tbody>
              </table>
              <div className="sftp-perm-special">
                {SPECIAL_BITS.map((s) => (
                  <CheckRow
                    key={s.bit}
                    id={`tw-perm-bit-${s.bit.toString(8)}`}
                    label={translateUi(s.label)}
                    checked={mode !== null && (mode & s.bit) !== 0}
                    onChange={(on) =>
                      setForm((f) => ({ ...f, mode: toggledMode(f.mode, s.bit, on) }))
                    }
                  />
                ))}
              </div>
              <div className="sftp-perm-ids">
                <TextField
                  label={translateUi('擁有者 UID(留空則不變)')}
                  id="tw-perm-uid"
                  value={form.uid}
                  spellCheck={false}
                  inputMode="numeric"
                  onChange={(e) => setForm((f) => ({ ...f, uid: e.target.value }))}
                />
                <span className="dialog-note" id="tw-perm-uid-name">
                  {nameOf(form.uid, names.users)}
                </span>
                <TextField
                  label={translateUi('群組 GID(留空則不變)')}
                  id="tw-perm-gid"
                  value={form.gid}
                  spellCheck={false}
                  inputMode="numeric"
                  onChange={(e) => setForm((f) => ({ ...f, gid: e.target.value }))}
                />
                <span className="dialog-note" id="tw-perm-gid-name">
                  {nameOf(form.gid, names.groups)}
                </span>
              </div>
              {production && (
                <CheckRow
                  id="tw-perm-prod"
                  label={translateUi('這是正式環境的連線,我確認要修改')}
                  checked={prodConfirmed}
                  onChange={setProdConfirmed}
                />
              )}
              <p className="dialog-note">
                {translateUi('只修改選取的項目本身,不會套用到資料夾裡面的項目。')}
              </p>
            </>
          )}
        </>
      )}
      {phase === 'running' && (
        <p className="dialog-note">
          {translateUi('正在修改權限…')}
          {progress?.current
            ? ` ${translateUi('{0} / {1} 個項目', progress.filesDone + 1, progress.filesTotal)}`
            : ''}
        </p>
      )}
      {error !== null && (
        <p className="dialog-error" role="alert" id="tw-perm-error">
          {translateBackend(error)}
        </p>
      )}
      {(phase === 'done' || phase === 'failed') && report.length > 0 && (
        <ul className="dialog-lines sftp-perm-items" id="tw-perm-report">
          {report.map((e) => (
            <li key={e.path} data-path={e.path} data-updated={String(e.updated)}>
              <div>{shownName(e.path)}</div>
              {e.attrs && <Attrs attrs={e.attrs} names={names} />}
              {e.error !== null ? (
                <div className="dialog-error">{translateBackend(e.error)}</div>
              ) : (
                <div className="dialog-note">
                  {e.updated ? translateUi('已變更') : translateUi('沒有需要變更的地方')}
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
    </DialogFrame>
  );
}
