// The AI account section of the settings dialog: the provider in force and its key, the
// gateway's balance, top-up and the key it replaced, the removal of a key after an optional
// copy through the program's own confirm window, and the default model. Keys go in, never out:
// the section learns flags only.

import { useCallback, useEffect, useState } from 'react';
import { api, errorText, events } from '../core/api';
import type { AiModelEntry, AiStatus } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import { EnterpriseBlock } from './EnterpriseBlock';
import { KeyInput } from './KeyInput';
import { isProviderId, PROVIDERS, providerName, type ProviderId } from '../core/aiProviders';
import './ai.css';

function optionLabel(id: ProviderId): string {
  if (id === 'veldra') return translateUi('Veldra(推薦)');
  if (id === 'enterprise') return translateUi(providerName(id));
  return translateUi('{0}(自備金鑰)', providerName(id));
}

export function AiAccount() {
  const [status, setStatus] = useState<AiStatus | null>(null);
  const [balance, setBalance] = useState<string | null>(null);
  const [models, setModels] = useState<AiModelEntry[]>([]);
  const [input, setInput] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const [held, setHeld] = useState<{ current: boolean; previous: boolean } | null>(null);

  const load = useCallback(async () => {
    try {
      const s = await api.aiStatus();
      setStatus(s);
      setBalance(null);
      if (s.hasKey && s.hasBalance) {
        api.aiBalance().then(
          (b) =>
            setBalance(
              b.credits === null
                ? translateUi('已連線')
                : translateUi('{0} 點(約 ${1})', Math.floor(b.credits), (b.usd ?? 0).toFixed(2)),
            ),
          (err: unknown) => setBalance(errorText(err)),
        );
      }
      setModels(s.hasKey ? await api.aiModels() : []);
    } catch (err) {
      setMessage(errorText(err));
    }
  }, []);

  useEffect(() => {
    void load();
    const off = events.aiKeySaved(() => {
      setMessage(translateUi('已收到金鑰'));
      void load();
    });
    return () => void off.then((stop) => stop());
  }, [load]);

  if (status === null) return <p className="ai-account">{message ?? '…'}</p>;
  const chosen: ProviderId = isProviderId(status.provider) ? status.provider : 'veldra';
  const gateway = chosen === 'veldra';
  const run = (work: () => Promise<unknown>, done?: string) =>
    work().then(
      () => {
        if (done) setMessage(translateUi(done));
        void load();
      },
      (err: unknown) => setMessage(errorText(err)),
    );
  const switchTo = (provider: ProviderId) => run(() => api.aiSetProvider(provider));
  const saveKey = () =>
    run(async () => {
      await api.aiSetKey(input.trim(), gateway ? null : chosen);
      setInput('');
    }, '已儲存金鑰');
  const copy = (which: 'current' | 'previous') =>
    api.aiRevealKeys(gateway ? null : chosen, which).then(
      (answer) =>
        setMessage(
          answer.copied
            ? translateUi('已複製金鑰;{0} 秒後會自動從剪貼簿清除', 60)
            : translateUi('已取消複製'),
        ),
      (err: unknown) => setMessage(errorText(err)),
    );

  return (
    <section className="ai-account" aria-labelledby="tw-ai-account">
      <h3 id="tw-ai-account">{translateUi('AI 帳號')}</h3>
      <label htmlFor="tw-ai-provider">{translateUi('AI 供應商')}</label>{' '}
      <select
        id="tw-ai-provider"
        className="tw-input"
        value={chosen}
        disabled={status.locked}
        onChange={(e) => isProviderId(e.target.value) && void switchTo(e.target.value)}
      >
        {PROVIDERS.map((p) => (
          <option key={p.id} value={p.id}>
            {optionLabel(p.id)}
          </option>
        ))}
      </select>
      {(chosen === 'enterprise' || status.locked) && (
        <EnterpriseBlock onReady={() => void load()} />
      )}
      {status.locked && (
        <p className="ai-hint">{translateUi('管理員已將 AI 供應商鎖定為企業端點。')}</p>
      )}
      {!gateway && chosen !== 'enterprise' && (
        <p className="ai-hint">
          {translateUi(
            '自備金鑰:費用由該供應商直接向你計費。金鑰只存在系統的金鑰圈,只會送到 {0}。',
            status.host,
          )}
        </p>
      )}
      {status.hasKey ? (
        <div className="ai-row">
          <span className="ai-connected">
            {translateUi('● 已連線')}{' '}
            {gateway
              ? translateUi('· 餘額 {0}', balance ?? translateUi('查詢中…'))
              : `· ${status.providerName}`}
          </span>
          {gateway && (
            <button type="button" className="tw-button" onClick={() => void load()}>
              {translateUi('重新查詢')}
            </button>
          )}
          {gateway && status.canTopUp && (
            <button
              type="button"
              className="tw-button"
              onClick={() => void run(() => api.aiTopup())}
            >
              {translateUi('買點數')}
            </button>
          )}
          {gateway && status.hasPrevKey && (
            <button
              type="button"
              className="tw-button"
              title={translateUi('剛才被取代的那把金鑰還保留著。按一下互換,再按一次換回來。')}
              onClick={() => void run(() => api.aiSwapKey(), '已換成另一把金鑰')}
            >
              {translateUi('換回上一把金鑰')}
            </button>
          )}
          <button
            type="button"
            className="tw-button"
            onClick={() =>
              api.aiRevealKeys(gateway ? null : chosen, null).then(
                (answer) => setHeld(answer.held),
                (err: unknown) => setMessage(errorText(err)),
              )
            }
          >
            {translateUi('移除金鑰')}
          </button>
        </div>
      ) : (
        <div className="ai-row">
          <p className="ai-hint">
            {gateway
              ? translateUi(
                  'AI 功能透過 Veldra 點數使用(100 點 = 1 美元,用多少扣多少)。{0}',
                  status.canTopUp
                    ? translateUi('可以直接在這裡買點數,或貼上已有的金鑰。')
                    : translateUi('請貼上 vdr-u- 開頭的使用者金鑰。'),
                )
              : chosen === 'enterprise'
                ? translateUi('貼上公司提供的 API 金鑰即可使用(只會送到 {0})。', status.host || '—')
                : translateUi('貼上你的 {0} API 金鑰即可使用。', status.providerName)}
          </p>
          <KeyInput
            id="tw-ai-key"
            chosen={chosen}
            value={input}
            onChange={setInput}
            onEnter={() => void saveKey()}
            onSwitch={(p) => void switchTo(p)}
          />
          <button
            type="button"
            className="tw-button"
            disabled={input.trim() === ''}
            onClick={() => void saveKey()}
          >
            {translateUi('儲存金鑰')}
          </button>
          {gateway && status.canTopUp && (
            <button
              type="button"
              className="tw-button"
              onClick={() => void run(() => api.aiTopup())}
            >
              {translateUi('買點數')}
            </button>
          )}
        </div>
      )}
      {held !== null && (
        <div className="ai-held" role="group" aria-label={translateUi('移除金鑰')}>
          <p className="ai-warning">
            {gateway
              ? translateUi(
                  '移除後,本程式將不再保存此金鑰;若日後要繼續使用帳戶內的點數,必須重新貼上金鑰。請先複製並妥善保存:',
                )
              : translateUi(
                  '移除後,本程式將不再保存這把 {0} 金鑰(其他供應商的金鑰不受影響)。需要的話請先複製保存:',
                  status.providerName,
                )}
          </p>
          {(['current', 'previous'] as const)
            .filter((which) => held[which])
            .map((which) => (
              <p key={which}>
                {translateUi(which === 'current' ? '目前的金鑰' : '先前被取代的金鑰')}{' '}
                <button type="button" className="tw-button" onClick={() => void copy(which)}>
                  {translateUi('複製到剪貼簿…')}
                </button>
              </p>
            ))}
          <p className="ai-hint">
            {translateUi(
              '按「複製到剪貼簿…」會跳出 Tarnwright Desk 自己的確認視窗;金鑰不會顯示在這個頁面上。',
            )}
          </p>
          <button type="button" className="tw-button" onClick={() => setHeld(null)}>
            {translateUi('取消')}
          </button>{' '}
          <button
            type="button"
            className="tw-button"
            onClick={() => {
              setHeld(null);
              void run(() => api.aiClearKey(gateway ? null : chosen), '已移除金鑰');
            }}
          >
            {translateUi('確認移除')}
          </button>
        </div>
      )}
      {status.hasKey && models.length > 1 && (
        <p>
          <label htmlFor="tw-ai-model">{translateUi('AI 預設模型')}</label>{' '}
          <select
            id="tw-ai-model"
            className="tw-input"
            defaultValue={models[0]?.id}
            onChange={(e) => void run(() => api.aiSetModel(chosen, e.target.value, false))}
          >
            {models.map((m) => (
              <option key={m.id} value={m.id}>
                {m.label}
              </option>
            ))}
          </select>
        </p>
      )}
      {message !== null && (
        <p className="ai-message" role="status">
          {message}
        </p>
      )}
    </section>
  );
}
