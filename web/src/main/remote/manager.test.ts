import { describe, expect, it } from 'vitest';
import {
  formFromProfile,
  newConnectionForm,
  type ConnectionForm,
  type RemoteProfile,
} from '../../core/connectionForm';
import { formNotes, saveRequest, savedIdAfter } from './manager';
import { signInPlan, type SignInInput } from './remoteAuth';

const SAVED: RemoteProfile = {
  id: 'c1',
  name: 'Files',
  proto: 'sftp',
  host: 'files.example',
  port: 22,
  user: 'ann',
  auth: 'password',
  hasSecret: true,
};
const form = (fields: Partial<ConnectionForm> = {}): ConnectionForm => ({
  ...formFromProfile(SAVED),
  ...fields,
});
const noSecret = { typed: '', clear: false };

describe('saving the form', () => {
  it('sends nothing while a field fails its check', () => {
    const request = saveRequest(null, { ...newConnectionForm(), name: 'x' }, noSecret, {
      production: false,
    });
    expect(request.ok).toBe(false);
    expect(request.ok === false && Object.keys(request.problems).sort()).toEqual(['host', 'user']);
  });

  it('needs the consent before a production connection changes', () => {
    const prod = { ...SAVED, env: 'prod' };
    expect(saveRequest(prod, form({ env: 'prod' }), noSecret, { production: false })).toEqual({
      ok: false,
      problems: {},
      message: '這是正式環境的連線:請先勾選確認',
    });
    expect(saveRequest(prod, form({ env: 'prod' }), noSecret, { production: true }).ok).toBe(true);
  });

  it.each([
    ['an untouched secret is kept', form(), noSecret, null],
    ['a typed secret is sent', form(), { typed: 'pw', clear: false }, 'pw'],
    ['a cleared secret is emptied', form(), { typed: '', clear: true }, ''],
    // The stored password was for another server: it is never tried against the new one.
    ['a new host drops the old secret', form({ host: 'other.example' }), noSecret, ''],
    [
      'a new user with a new password',
      form({ user: 'bob' }),
      { typed: 'pw2', clear: false },
      'pw2',
    ],
    ['agent login sends none', form({ auth: 'agent' }), { typed: 'pw', clear: false }, null],
  ])('%s', (_, edited, secret, want) => {
    const request = saveRequest(SAVED, edited, secret, { production: false });
    expect(request.ok && request.secret).toBe(want);
  });

  it('notes what the form warns about', () => {
    expect(formNotes(SAVED, form())).toEqual([]);
    expect(
      formNotes(
        SAVED,
        form({ proto: 'ftp', port: '21', host: '192.168.1.9', user: 'ann', auth: 'password' }),
      ),
    ).toEqual([
      '連線資料變了,已儲存的密碼不再適用:請重新輸入(留空會清除已儲存的密碼)',
      '這個連線不加密:密碼會以明文傳送',
      '這是本機或內部網路的位址:測試會連到內部網路',
    ]);
    expect(formNotes(null, form({ proto: 'ftps', port: '990', user: 'anonymous' }))).toEqual([
      '連接埠 990:FTPS 使用隱含式 TLS',
    ]);
  });

  it.each([
    ['the id answered', 'c2', 'c2'],
    ['the record answered', { id: 'c2' }, 'c2'],
    ['nothing answered: the same name and address', null, 'c2'],
  ])('finds the saved entry from %s', (_, answer, want) => {
    const list = [SAVED, { ...SAVED, id: 'c2', name: 'New', host: 'new.example' }];
    const conn = { ...SAVED, id: '', name: 'New', host: 'NEW.example' };
    expect(savedIdAfter(answer, list, conn)).toBe(want);
  });
});

describe('the sign-in of a location', () => {
  const input = (fields: Partial<SignInInput>): SignInInput => ({
    auth: 'password',
    secret: 'pw',
    keyPath: '',
    save: false,
    name: '',
    allowPlain: false,
    ...fields,
  });

  it.each([
    ['sftp://ann@h/', input({}), null],
    ['sftp://ann@h/', input({ secret: '' }), ''],
    ['sftp://ann@h/', input({ auth: 'key', secret: '' }), '請輸入私鑰檔路徑'],
    ['sftp://ann@h/', input({ auth: 'key', keyPath: '/k', secret: '' }), null],
    ['sftp://ann@h/', input({ auth: 'agent', secret: '' }), null],
    ['sftp://ann@h/', input({ save: true, name: '  ' }), '請輸入連線名稱'],
    ['ftp://ann@h/', input({}), '要以明文傳送密碼,請先勾選確認'],
    ['ftp://ann@h/', input({ allowPlain: true }), null],
    ['ftp://anonymous@h/', input({ secret: '' }), null],
    ['dav://h/', input({ auth: 'token' }), '要以明文傳送密碼,請先勾選確認'],
    ['davs://h/', input({ auth: 'token' }), null],
  ])('%s with %j is held back by %j', (path, given, want) => {
    expect(signInPlan(path, given).blocked).toBe(want);
  });

  it('sends the secret, key and name only where they belong', () => {
    expect(signInPlan('sftp://ann@h/', input({ auth: 'agent', keyPath: '/k' }))).toMatchObject({
      secret: null,
      keyPath: null,
      name: null,
    });
    expect(
      signInPlan('sftp://ann@h/', input({ auth: 'key', keyPath: ' /k ', save: true, name: ' N ' })),
    ).toMatchObject({ secret: 'pw', keyPath: '/k', name: 'N', allowPlain: false });
    expect(signInPlan('sftp://ann@h/', input({ allowPlain: true })).allowPlain).toBe(false);
  });
});
