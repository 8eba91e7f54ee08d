// Failure texts of the back end the panel tells apart: the text of any failure, and the few
// failures that open a dialog instead of a note (host key, login, archive password, RAR tool).

export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return error === null || error === undefined ? '' : String(error);
}

export function isHostKeyChanged(error: unknown): boolean {
  return failureText(error).includes('主機金鑰已變更');
}

export function isLoginFailed(error: unknown): boolean {
  const text = failureText(error).trimStart();
  return ['SSH 登入失敗', 'WebDAV 登入失敗', 'FTP 登入失敗', '需要連線設定'].some((p) =>
    text.startsWith(p),
  );
}

/** "need" or "bad" for an archive-password failure, else null. */
export function archivePasswordFailure(error: unknown): 'need' | 'bad' | null {
  const text = failureText(error);
  if (text.startsWith('需要密碼:')) return 'need';
  if (text.startsWith('密碼錯誤:')) return 'bad';
  return null;
}

export function isToolNeeded(error: unknown): boolean {
  return failureText(error).startsWith('需要 WinRAR');
}

/** The label and fingerprint named by the back end's host-key warning. */
export function parseHostKeyWarning(text: string): {
  label: string | null;
  fingerprint: string | null;
} {
  const label =
    /警告:(\S+) 的主機金鑰已變更!伺服器目前的金鑰指紋 /.exec(text)?.[1] ??
    /host key of (\S+) has changed! The server's current key fingerprint /.exec(text)?.[1] ??
    null;
  const fingerprint = /SHA256:[^\s(（]*/.exec(text)?.[0] ?? null;
  return { label, fingerprint };
}
