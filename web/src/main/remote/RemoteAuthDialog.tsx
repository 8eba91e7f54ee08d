// The sign-in of a remote location the program holds no usable credentials for: the login
// method the protocol offers, the password or token (or a private key file), and, when asked, a
// saved connection made from it under a name. The back end signs the session in; only then is
// what stopped (a listing, a reconnect) run again. A refused sign-in asks again.

import { useRef, useState } from 'react';
import { DialogFrame, DismissButton } from '../../components/DialogFrame';
import { CheckRow, TextField } from '../../components/fields';
import { api, errorText } from '../../core/api';
import { loginKindLabels, loginKindsByProtocol, type LoginKind } from '../../core/connectionForm';
import { translateBackend, translateUi } from '../../core/lang';
import { panelStore, type DialogOf } from '../../core/panelStore';
import { endpointLabel, parseRemote } from '../../core/paths';
import { signInPlan } from './remoteAuth';
import './remote.css';

export function RemoteAuthDialog({ dialog }: { dialog: DialogOf<'remote-auth'> }) {
  const url = parseRemote(dialog.path);
  const kinds: LoginKind[] = url ? loginKindsByProtocol[url.scheme] : ['password'];
  const [auth, setAuth] = useState<LoginKind>(kinds[0]);
  const [secret, setSecret] = useState('');
  const [keyPath, setKeyPath] = useState('');
  const [save, setSave] = useState(false);
  const [name, setName] = useState(() => endpointLabel(dialog.path));
  const [allowPlain, setAllowPlain] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const secretField = useRef<HTMLInputElement>(null);

  const plan = signInPlan(dialog.path, { auth, secret, keyPath, save, name, allowPlain });

  const submit = async () => {
    if (busy || plan.blocked !== null) return;
    setBusy(true);
    setError(null);
    try {
      await api.remoteSessionAuth(
        dialog.path,
        auth,
        plan.secret,
        plan.keyPath,
        save,
        plan.name,
        plan.allowPlain,
      );
    } catch (err) {
      setError(translateBackend(errorText(err)));
      setSecret('');
      setBusy(false);
      secretField.current?.focus();
      return;
    }
    if (save) await panelStore.loadRemotes();
    panelStore.setDialog(null);
    dialog.retry();
  };

  return (
    <DialogFrame
      title={translateUi('登入遠端位置')}
      sub={dialog.path}
      busy={busy}
      footer={
        <>
          <DismissButton id="tw-remote-auth-cancel" disabled={busy}>
            {translateUi('取消 (Esc)')}
          </DismissButton>
          <button
            id="tw-remote-auth-ok"
            type="button"
            className="tw-button"
            data-default="true"
            disabled={busy || plan.blocked !== null}
            onClick={() => void submit()}
          >
            {translateUi('登入 (Enter)')}
          </button>
        </>
      }
    >
      <div className="remote-auth" id="tw-remote-auth">
        {dialog.message !== null && dialog.message !== '' && (
          <p className="dialog-error" id="tw-remote-auth-message">
            {translateBackend(dialog.message)}
          </p>
        )}
        {kinds.length > 1 && (
          <label className="dialog-field">
            {translateUi('登入方式')}
            <select
              id="tw-remote-auth-method"
              className="tw-input"
              value={auth}
              onChange={(e) => setAuth(e.target.value as LoginKind)}
            >
              {kinds.map((k) => (
                <option key={k} value={k}>
                  {translateUi(loginKindLabels[k])}
                </option>
              ))}
            </select>
          </label>
        )}
        {auth === 'key' && (
          <TextField
            label={translateUi('私鑰檔')}
            id="tw-remote-auth-key"
            value={keyPath}
            autoComplete="off"
            onChange={(e) => setKeyPath(e.target.value)}
          />
        )}
        {auth !== 'agent' && (
          <TextField
            label={translateUi(
              auth === 'token' ? '權杖' : auth === 'key' ? '私鑰密碼(沒有就留空)' : '密碼',
            )}
            ref={secretField}
            id="tw-remote-auth-secret"
            type="password"
            autoComplete="off"
            autoFocus={kinds.length === 1}
            value={secret}
            readOnly={busy}
            onChange={(e) => setSecret(e.target.value)}
          />
        )}
        {plan.plain && (
          <>
            <p className="dialog-error">{translateUi('這個連線不加密:密碼會以明文傳送')}</p>
            <CheckRow
              id="tw-remote-auth-plain"
              label={translateUi('我了解,仍要以明文傳送')}
              checked={allowPlain}
              onChange={setAllowPlain}
            />
          </>
        )}
        <CheckRow
          id="tw-remote-auth-save"
          label={translateUi('儲存為連線(密碼存入系統的金鑰圈)')}
          checked={save}
          onChange={setSave}
        />
        {save && (
          <TextField
            label={translateUi('連線名稱')}
            id="tw-remote-auth-name"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        )}
        {plan.blocked !== null && plan.blocked !== '' && (
          <p className="dialog-note">{translateUi(plan.blocked)}</p>
        )}
        {error !== null && (
          <p className="dialog-error" role="alert" id="tw-remote-auth-error">
            {error}
          </p>
        )}
      </div>
    </DialogFrame>
  );
}
