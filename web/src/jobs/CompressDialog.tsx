// The compress dialog: the format, where the archive goes, an optional password for zip and 7z,
// and the start of the job (which, with the move flag, deletes the sources once the archive
// checks out).

import { useRef, useState, type KeyboardEvent } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api } from '../core/api';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { PathList } from './PathList';
import {
  compressLabel,
  compressRefusal,
  compressTitle,
  formatChoices,
  formatForPath,
  initialFormat,
  nameRefusal,
  passwordOffered,
  passwordProblem,
  switchFormat,
  type ArchiveFormat,
} from './compress';
import { shownNames } from './transfer';

export function CompressDialog({ dialog }: { dialog: DialogOf<'compress'> }) {
  const { sources, proposed, move, gzPath, side } = dialog;
  const [format, setFormat] = useState<ArchiveFormat>(() => initialFormat(proposed));
  const [path, setPath] = useState(proposed);
  const [password, setPassword] = useState('');
  const [again, setAgain] = useState('');
  const [busy, setBusy] = useState(false);
  // Set once the user tried to start: from then on an unconfirmed password says so.
  const [tried, setTried] = useState(false);
  const againField = useRef<HTMLInputElement>(null);

  const withPassword = passwordOffered(format, move);
  const refusal =
    path.trim() === ''
      ? null
      : (compressRefusal(sources, path.trim()) ?? nameRefusal(format, path.trim()));
  const problem = withPassword ? passwordProblem(password, again) : null;
  const blocked = busy || path.trim() === '' || refusal !== null || problem !== null;
  // A confirmation typed differently shows at once; one not typed yet once the user tried.
  const shownProblem = problem !== null && (tried || again !== '') ? problem : null;

  function changeFormat(to: ArchiveFormat): void {
    setPath((p) => switchFormat(p, format, to, proposed, gzPath));
    setFormat(to);
  }

  // A typed or picked name brings its format along, so a name never says another format.
  function changePath(to: string): void {
    setPath(to);
    setFormat((f) => formatForPath(to.trim(), f, gzPath !== null));
  }

  async function pick(): Promise<void> {
    const chosen = await api
      .pickSave(translateUi('選擇壓縮檔要存在哪裡'), path, [[format.toUpperCase(), [format]]])
      .catch(() => null);
    if (typeof chosen === 'string' && chosen !== '') changePath(chosen);
  }

  async function start(): Promise<void> {
    if (problem !== null && !busy) {
      setTried(true);
      againField.current?.focus();
      return;
    }
    if (blocked) return;
    setBusy(true);
    try {
      const id = await api.runZip(sources, path.trim(), format, move, withPassword ? password : '');
      panelStore.setDialog(null);
      panelStore.trackJob(id, 'zip', compressLabel(sources.length, format, move));
      panelStore.patchTab(side, { selected: new Set() });
    } catch (err) {
      setBusy(false);
      panelStore.toast(String(err), 'error');
    }
  }

  const keys = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (event.key !== 'Enter' || target.tagName === 'BUTTON' || target.tagName === 'SELECT') return;
    event.preventDefault();
    void start();
  };

  return (
    <DialogFrame
      title={compressTitle(format, move)}
      sub={translateUi('{0} 個項目', sources.length)}
      size="medium"
      busy={busy}
      onKeyDown={keys}
      footer={
        <>
          <DismissButton id="tw-compress-cancel">{translateUi('取消')}</DismissButton>
          <button
            id="tw-compress-start"
            type="button"
            className="tw-button danger"
            disabled={blocked}
            onClick={() => void start()}
          >
            {move ? translateUi('壓縮並刪除原檔 (Enter)') : translateUi('壓縮 (Enter)')}
          </button>
        </>
      }
    >
      <PathList paths={shownNames(sources)} />
      <label className="dialog-field">
        {translateUi('格式')}
        <select
          id="tw-compress-format"
          className="tw-input"
          value={format}
          onChange={(e) => changeFormat(e.target.value as ArchiveFormat)}
        >
          {formatChoices(gzPath !== null).map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <label className="dialog-field">
        {translateUi('壓縮檔位置')}
        <span className="compress-path">
          <input
            id="tw-compress-path"
            className="tw-input"
            autoFocus
            value={path}
            onChange={(e) => changePath(e.target.value)}
          />
          <button
            id="tw-compress-pick"
            type="button"
            className="tw-button"
            onClick={() => void pick()}
          >
            {translateUi('瀏覽…')}
          </button>
        </span>
      </label>
      {refusal !== null && (
        <p className="dialog-error" role="alert">
          {refusal}
        </p>
      )}
      {withPassword && (
        <>
          <label className="dialog-field">
            {translateUi('密碼(可不填)')}
            <input
              id="tw-compress-password"
              className="tw-input"
              type="password"
              autoComplete="new-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          {password !== '' && (
            <label className="dialog-field">
              {translateUi('再輸入一次密碼')}
              <input
                id="tw-compress-password-again"
                ref={againField}
                className="tw-input"
                type="password"
                autoComplete="new-password"
                value={again}
                onChange={(e) => setAgain(e.target.value)}
                aria-invalid={shownProblem !== null}
                aria-describedby={shownProblem !== null ? 'tw-compress-password-error' : undefined}
              />
            </label>
          )}
          {shownProblem !== null && (
            <p id="tw-compress-password-error" className="dialog-error" role="alert">
              {shownProblem}
            </p>
          )}
          <p className="dialog-note">
            {format === 'zip'
              ? translateUi(
                  '內容用 AES-256 加密,但檔名看得到;Windows 內建的「解壓縮全部」打不開,對方需要 7-Zip 之類的工具。忘記密碼就打不開,程式不會記住它。',
                )
              : translateUi('內容和檔名都會加密。忘記密碼就打不開,程式不會記住它。')}
          </p>
        </>
      )}
      {move && (
        <p className="dialog-note">
          {translateUi(
            '壓縮完成後會先逐一讀回壓縮檔檢查;全部正確且檔案數相符,才把原本的檔案移到資源回收筒。整個動作可用 Ctrl+Z 一次復原。',
          )}
        </p>
      )}
    </DialogFrame>
  );
}
