// The steps of the connection manager that are not drawing: what a save or a test sends, which
// warnings the form shows, how a failed save is read, and which entry the list shows after it.

import {
  checkConnectionForm,
  isImplicitTlsPort,
  isPrivateHost,
  isProduction,
  plainDavCredentials,
  plainFtpCredentials,
  profileFromForm,
  secretNoLongerFits,
  secretToSend,
  type ConnectionForm,
  type FormProblems,
  type RemoteProfile,
} from '../../core/connectionForm';

export interface SecretInput {
  /** What was typed into the secret field. */
  typed: string;
  /** The user asked to clear the stored secret. */
  clear: boolean;
}

export type SaveRequest =
  | { ok: false; problems: FormProblems; message: string | null }
  | { ok: true; conn: RemoteProfile; secret: string | null };

/**
 * What saving the form sends, or why it cannot be sent: the field checks and the consent a
 * production connection's change needs. An edit after
 * which the stored secret no longer fits sends a cleared secret unless a new one was typed, so
 * the old one is never tried against another server or account.
 */
export function saveRequest(
  saved: RemoteProfile | null,
  form: ConnectionForm,
  secret: SecretInput,
  consent: { production: boolean },
): SaveRequest {
  const problems = checkConnectionForm(form);
  if (Object.keys(problems).length > 0) return { ok: false, problems, message: null };
  if (saved && isProduction(saved) && !consent.production)
    return { ok: false, problems: {}, message: '這是正式環境的連線:請先勾選確認' };
  const stale = saved !== null && secretNoLongerFits(saved, form);
  const clear = secret.clear || (stale && secret.typed === '');
  return {
    ok: true,
    conn: profileFromForm(form),
    secret: secretToSend(form.auth, secret.typed, clear),
  };
}

export function plainCredentials(form: ConnectionForm): boolean {
  return plainDavCredentials(form) || plainFtpCredentials(form);
}

/** The notes the form shows under its fields, as interface texts. */
export function formNotes(saved: RemoteProfile | null, form: ConnectionForm): string[] {
  const notes: string[] = [];
  if (saved !== null && secretNoLongerFits(saved, form) && form.auth !== 'agent')
    notes.push('連線資料變了,已儲存的密碼不再適用:請重新輸入(留空會清除已儲存的密碼)');
  if (plainCredentials(form)) notes.push('這個連線不加密:密碼會以明文傳送');
  if (form.proto === 'ftps' && isImplicitTlsPort(form.port.trim()))
    notes.push('連接埠 990:FTPS 使用隱含式 TLS');
  if (form.host.trim() !== '' && isPrivateHost(form.host))
    notes.push('這是本機或內部網路的位址:測試會連到內部網路');
  return notes;
}

/**
 * Whether a failed save failed for want of the desktop's credential store (no Secret Service
 * answering, or a locked keyring nobody unlocks): the connection can then be saved without its
 * secret.
 */
export function isSecretStoreFailure(text: string): boolean {
  return /secret service|keyring|密碼保存服務|金鑰圈|credential store/i.test(text);
}

/** The id of the saved entry after a save: from the answer, else by name and address. */
export function savedIdAfter(
  answer: unknown,
  list: readonly RemoteProfile[],
  conn: RemoteProfile,
): string | null {
  if (typeof answer === 'string' && list.some((p) => p.id === answer)) return answer;
  if (answer !== null && typeof answer === 'object') {
    const id = (answer as { id?: unknown }).id;
    if (typeof id === 'string' && list.some((p) => p.id === id)) return id;
  }
  if (conn.id !== '' && list.some((p) => p.id === conn.id)) return conn.id;
  const same = list.find(
    (p) =>
      p.name === conn.name &&
      p.host.toLowerCase() === conn.host.toLowerCase() &&
      p.user === conn.user &&
      p.port === conn.port,
  );
  return same?.id ?? null;
}
