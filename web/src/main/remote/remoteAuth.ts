// What the sign-in dialog sends for a remote location, and what keeps it from sending yet.

import {
  isAnonymousFtpUser,
  newConnectionForm,
  plainDavCredentials,
  plainFtpCredentials,
} from '../../core/connectionForm';
import { parseRemote } from '../../core/paths';

export interface SignInInput {
  auth: string;
  secret: string;
  keyPath: string;
  save: boolean;
  name: string;
  allowPlain: boolean;
}

export interface SignInPlan {
  /** The arguments of remote_session_auth beside the path, the method and `save`. */
  secret: string | null;
  keyPath: string | null;
  name: string | null;
  allowPlain: boolean;
  /** The credentials would travel unencrypted: the dialog warns and asks for consent. */
  plain: boolean;
  /** Why the sign-in cannot be sent yet (an interface text; empty for a field not yet filled). */
  blocked: string | null;
}

export function signInPlan(path: string, input: SignInInput): SignInPlan {
  const url = parseRemote(path);
  const form = {
    ...newConnectionForm(),
    proto: url?.scheme ?? 'sftp',
    user: url?.user ?? '',
    auth: input.auth,
  };
  const plain = plainDavCredentials(form) || plainFtpCredentials(form);
  const keyPath = input.auth === 'key' ? input.keyPath.trim() : null;
  const name = input.save ? input.name.trim() : null;
  // A key's passphrase may be empty; an anonymous FTP user may go without a password.
  const secretOptional =
    input.auth === 'key' ||
    (url !== null && url.scheme.startsWith('ftp') && isAnonymousFtpUser(form.user));

  let blocked: string | null = null;
  if (input.auth === 'key' && keyPath === '') blocked = '請輸入私鑰檔路徑';
  else if (
    (input.auth === 'password' || input.auth === 'token') &&
    input.secret === '' &&
    !secretOptional
  )
    blocked = '';
  else if (input.save && name === '') blocked = '請輸入連線名稱';
  else if (plain && !input.allowPlain) blocked = '要以明文傳送密碼,請先勾選確認';

  return {
    secret: input.auth === 'agent' || input.secret === '' ? null : input.secret,
    keyPath,
    name,
    allowPlain: plain && input.allowPlain,
    plain,
    blocked,
  };
}
