// The AI gate panel: shown instead of an AI feature while no usable key or credit exists. For
// the gateway it offers the top-up page and a key already bought; for the other providers the
// key input. A key saved anywhere (the top-up page too) enables AI and closes the panel.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame } from '../components/DialogFrame';
import { api, errorText, events } from '../core/api';
import type { AiStatus } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf } from '../core/panelStore';
import { KeyInput } from './KeyInput';
import { isProviderId, type ProviderId } from '../core/aiProviders';
import './ai.css';

export type GateReason = 'nokey' | 'empty' | 'invalid';

const SWITCH_FAILED = '請到主程式的「設定 → AI 帳號」切換 AI 供應商。';

const GATEWAY_TITLES: Record<GateReason, [string, string]> = {
  nokey: [
    '讓 Tarnwright Desk 幫你動腦',
    '用一句話選檔案、看懂程式差異、清掉重複檔、在搜尋結果裡直接挑出你真正要的。',
  ],
  empty: [
    '點數用完了,補充一點就能繼續',
    '你的 AI 點數已經用完。補充後,剛才的操作可以馬上再來一次。',
  ],
  invalid: [
    '金鑰失效了,重新連線就好',
    '目前的 AI 金鑰無效或已被撤銷。儲值或貼上新的金鑰即可恢復。',
  ],
};

export function AiGateDialog({ dialog }: { dialog: DialogOf<'ai-gate'> }) {
  const reason = dialog.reason;
  const [status, setStatus] = useState<AiStatus | null>(null);
  const [input, setInput] = useState('');
  const [haveKey, setHaveKey] = useState(false);
  const [started, setStarted] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const first = useRef<HTMLButtonElement>(null);
  const close = () => panelStore.setDialog(null);
  const load = () => api.aiStatus().then(setStatus, (err: unknown) => setMessage(errorText(err)));

  useEffect(() => {
    void load();
    const off = events.aiKeySaved(() => close());
    return () => void off.then((stop) => stop());
  }, []);

  // The panel's first choice takes the keyboard once the status says which it is.
  useEffect(() => {
    if (status !== null) first.current?.focus();
  }, [status]);

  const chosen: ProviderId = status && isProviderId(status.provider) ? status.provider : 'veldra';
  const gateway = status === null || status.hasBalance;
  const name = status?.providerName ?? 'Veldra';
  const host = status?.host || '—';
  const switchTo = (p: ProviderId) =>
    api.aiSetProvider(p).then(load, () => setMessage(translateUi(SWITCH_FAILED)));
  const save = () =>
    api.aiSetKey(input.trim(), gateway ? null : chosen).then(
      () => {
        setInput('');
        close();
      },
      (err: unknown) => setMessage(errorText(err)),
    );
  const keyInput = (
    <>
      <KeyInput
        id="tw-ai-gate-key"
        chosen={gateway ? 'veldra' : chosen}
        value={input}
        autoFocus
        onChange={setInput}
        onEnter={() => void save()}
        onSwitch={(p) => void switchTo(p)}
      />
      <button
        type="button"
        className="tw-button"
        data-default="true"
        disabled={input.trim() === ''}
        onClick={() => void save()}
      >
        {translateUi('儲存並啟用')}
      </button>
    </>
  );
  const [title, subtitle] = gateway
    ? GATEWAY_TITLES[reason].map((t) => translateUi(t))
    : [
        translateUi(
          reason === 'empty'
            ? '{0} 帳戶的額度不足'
            : reason === 'invalid'
              ? '{0} 拒絕了這把金鑰'
              : '尚未設定 {0} 金鑰',
          name,
        ),
        reason === 'empty'
          ? translateUi(
              '費用由 {0} 直接向你計費:請到 {0} 網站儲值或調整用量上限,再回來重試。',
              name,
            )
          : reason === 'invalid'
            ? translateUi('金鑰可能打錯、已被撤銷,或沒有使用權限。請貼上新的 {0} 金鑰。', name)
            : translateUi('貼上你的 {0} API 金鑰即可使用。費用由 {0} 直接向你計費。', name),
      ];
  return (
    <DialogFrame title={title} size="medium" onClose={close}>
      <div className="ai-gate">
        <p>{subtitle}</p>
        {gateway ? (
          <>
            <ul>
              <li>{translateUi('✦ 用一句話選取檔案')}</li>
              <li>{translateUi('⇄ 看懂兩個檔案的差異')}</li>
              <li>{translateUi('⧉ 重複檔留哪一份')}</li>
              <li>{translateUi('⌕ 在搜尋結果裡挑出真正要的')}</li>
              <li>{translateUi('✎ 批次重新命名')}</li>
            </ul>
            <p className="ai-hint">{translateUi('用多少付多少,不訂閱、不綁約。')}</p>
            {status?.canTopUp && (
              <button
                type="button"
                className="tw-button"
                ref={first}
                disabled={started}
                onClick={() =>
                  api.aiTopup().then(
                    () => setStarted(true),
                    (err: unknown) => setMessage(errorText(err)),
                  )
                }
              >
                {started
                  ? translateUi('已在瀏覽器開啟儲值頁…付款完成後這裡會自動啟用')
                  : translateUi('立即儲值,解鎖 AI  ›')}
              </button>
            )}
            {started && (
              <p className="ai-hint">{translateUi('等待付款完成(你可以先回到瀏覽器完成付款)')}</p>
            )}
            {haveKey && keyInput}
            <div className="ai-links">
              {!haveKey && (
                <button
                  type="button"
                  className="tw-button"
                  ref={status?.canTopUp ? undefined : first}
                  onClick={() => setHaveKey(true)}
                >
                  {translateUi('我已經有金鑰')}
                </button>
              )}
              <button type="button" className="tw-button" onClick={close}>
                {translateUi('稍後再說')}
              </button>
            </div>
            <p className="ai-hint">
              {translateUi(
                '🔒 付款由 Veldra 與 Stripe 在加密連線上處理,Tarnwright Desk 看不到你的卡號。金鑰只存在系統的金鑰圈。',
              )}
            </p>
          </>
        ) : (
          <>
            {reason !== 'empty' && keyInput}
            <div className="ai-links">
              <button type="button" className="tw-button" onClick={() => void switchTo('veldra')}>
                {translateUi('改用 Veldra(推薦)')}
              </button>
              <button type="button" className="tw-button" onClick={close}>
                {translateUi('稍後再說')}
              </button>
            </div>
            <p className="ai-hint">
              {translateUi('🔒 金鑰只存在系統的金鑰圈,只會送到 {0}。', host)}
            </p>
          </>
        )}
        <p className="ai-hint">
          {translateUi(
            '🛡 AI 只提供建議,不會自己動你的檔案;每次送出前都會告訴你要送什麼,同意了才送,預設只送檔名。',
          )}
        </p>
        {message !== null && (
          <p className="dialog-error ai-message" role="alert">
            {message}
          </p>
        )}
      </div>
    </DialogFrame>
  );
}
