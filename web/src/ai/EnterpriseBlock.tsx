// The enterprise block of the AI account: the company endpoint's form, checked 250 ms after the
// last change (the newest answer counts), saved after the program's own confirm window for a
// base not confirmed before; read-only while an administrator file sets it.

import { useEffect, useRef, useState } from 'react';
import { api, errorText, events } from '../core/api';
import type {
  AiEnterpriseCheck,
  AiEnterpriseConfig,
  AiEnterpriseKindId,
  AiEnterpriseStatus,
} from '../core/contract.gen';
import { translateUi } from '../core/lang';

const KINDS: [AiEnterpriseKindId, string][] = [
  ['openai-compat', 'OpenAI 相容'],
  ['azure', 'Azure OpenAI(部署)'],
  ['azure-v1', 'Azure OpenAI v1'],
];

const KIND_HINTS: Record<AiEnterpriseKindId, string> = {
  'azure-v1':
    'Azure v1 API:只填資源網址。請求會送到 /openai/v1/chat/completions(不需 API 版本),部署名稱放在 model,金鑰放在 api-key 標頭。',
  azure:
    'Azure:只填資源網址。請求會送到 /openai/deployments/<部署名稱>/chat/completions,金鑰放在 api-key 標頭。',
  'openai-compat':
    'OpenAI 相容(LiteLLM、vLLM、公司內部代理):請求會送到 <端點網址>/chat/completions,金鑰放在 Authorization: Bearer。',
};

const EMPTY: AiEnterpriseConfig = {
  kind: 'openai-compat',
  baseUrl: '',
  deployment: '',
  apiVersion: '',
  model: '',
};

export function EnterpriseBlock({ onReady }: { onReady: () => void }) {
  const [status, setStatus] = useState<AiEnterpriseStatus | null>(null);
  const [form, setForm] = useState<AiEnterpriseConfig>(EMPTY);
  const [check, setCheck] = useState<AiEnterpriseCheck | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const asked = useRef(0);

  const load = () =>
    api.aiEnterpriseStatus().then(
      (s) => {
        setStatus(s);
        setForm({ ...EMPTY, ...s.config });
      },
      (err: unknown) => setMessage(errorText(err)),
    );
  useEffect(() => {
    void load();
    const off = events.aiKeySaved(() => void load());
    return () => void off.then((stop) => stop());
  }, []);

  useEffect(() => {
    const number = ++asked.current;
    setCheck(null);
    if (form.baseUrl.trim() === '' || status?.source === 'admin') return;
    const timer = setTimeout(() => {
      api.aiEnterpriseCheck(form).then(
        (answer) => {
          if (number !== asked.current) return;
          setCheck(answer);
          setWarning(null);
        },
        (err: unknown) => number === asked.current && setWarning(errorText(err)),
      );
    }, 250);
    return () => clearTimeout(timer);
  }, [form, status?.source]);

  if (status === null) return message !== null ? <p className="ai-message">{message}</p> : null;
  const admin = status.source === 'admin';
  const inForce = status.host !== null && status.confirmed;
  const unchanged = JSON.stringify({ ...EMPTY, ...status.config }) === JSON.stringify(form);
  const edit = (fields: Partial<AiEnterpriseConfig>) => setForm({ ...form, ...fields });
  const save = () => {
    setSaving(true);
    api.aiEnterpriseSet(form).then(
      () => {
        setSaving(false);
        setMessage(translateUi('已儲存企業端點'));
        void load();
        onReady();
      },
      (err: unknown) => {
        setSaving(false);
        setMessage(errorText(err));
      },
    );
  };
  return (
    <fieldset className="ai-enterprise" disabled={admin}>
      <legend>{translateUi('企業 / 自訂端點')}</legend>
      {admin && (
        <p className="ai-hint">
          {translateUi('由管理員設定(檔案:{0}),不能在這裡修改。', status.adminFile)}
          {status.locked ? ` ${translateUi('管理員也鎖定了 AI 供應商。')}` : ''}
        </p>
      )}
      {status.adminWarning !== null && <p className="ai-warning">{status.adminWarning}</p>}
      {status.error !== null && <p className="ai-warning">{status.error}</p>}
      <div className="ai-row" role="group">
        {KINDS.map(([kind, label]) => (
          <button
            key={kind}
            type="button"
            className="tw-button"
            aria-pressed={form.kind === kind}
            onClick={() => edit({ kind })}
          >
            {translateUi(label)}
          </button>
        ))}
      </div>
      <label htmlFor="tw-ai-ent-base">{translateUi('端點網址')}</label>
      <input
        id="tw-ai-ent-base"
        className="tw-input"
        spellCheck={false}
        value={form.baseUrl}
        placeholder={
          form.kind === 'openai-compat'
            ? 'https://ai-gateway.example.com/v1'
            : 'https://your-resource.openai.azure.com'
        }
        onChange={(e) => edit({ baseUrl: e.target.value })}
      />
      <p className="ai-hint">{translateUi(KIND_HINTS[form.kind])}</p>
      {form.kind === 'openai-compat' ? (
        <>
          <label htmlFor="tw-ai-ent-model">{translateUi('模型名稱')}</label>
          <input
            id="tw-ai-ent-model"
            className="tw-input"
            value={form.model}
            placeholder="gpt-4.1-mini"
            onChange={(e) => edit({ model: e.target.value })}
          />
        </>
      ) : (
        <>
          <label htmlFor="tw-ai-ent-deployment">{translateUi('部署名稱')}</label>
          <input
            id="tw-ai-ent-deployment"
            className="tw-input"
            value={form.deployment}
            onChange={(e) => edit({ deployment: e.target.value })}
          />
          {form.kind === 'azure' && (
            <>
              <label htmlFor="tw-ai-ent-version">{translateUi('API 版本')}</label>
              <input
                id="tw-ai-ent-version"
                className="tw-input"
                value={form.apiVersion}
                placeholder={status.defaultApiVersion}
                onChange={(e) => edit({ apiVersion: e.target.value })}
              />
            </>
          )}
          <p className="ai-hint">
            {form.kind === 'azure'
              ? translateUi(
                  'Azure 的模型就是部署名稱。API 版本留空 = {0}。',
                  status.defaultApiVersion,
                )
              : translateUi('Azure 的模型就是部署名稱。')}
          </p>
        </>
      )}
      {warning !== null && <p className="ai-warning">{warning}</p>}
      {check !== null && !check.confirmed && (
        <p className="ai-warning">
          {translateUi('你的金鑰與檔案名稱將送往 {0} —— 請確認這是你公司的 AI 服務。', check.base)}{' '}
          {check.idn &&
            translateUi(
              '這個網址含非英文字元;上面是它真正的主機名稱(punycode)。請確認不是長得很像的假網址。',
            )}{' '}
          {translateUi(
            '按「儲存端點」後,Tarnwright Desk 會跳出自己的確認視窗;只有你在那個視窗按「確定」才會儲存。',
          )}
        </p>
      )}
      {!admin && (
        <div className="ai-row">
          <button
            type="button"
            className="tw-button"
            disabled={check === null || saving || (unchanged && inForce)}
            onClick={save}
          >
            {translateUi('儲存端點')}
          </button>
          {inForce && (
            <span>{translateUi('目前端點:{0}(已確認)', status.base ?? status.host ?? '')}</span>
          )}
        </div>
      )}
      {status.keyForOtherHost && (
        <p className="ai-warning">
          {translateUi(
            '先前儲存的金鑰是給另一個位址的(主機、連接埠或路徑不同),不會再使用;請重新輸入這個端點的金鑰。',
          )}
        </p>
      )}
      <p className="ai-hint">
        {translateUi(
          '只接受 https;不接受本機、私人網路位址與內網短名稱(公司內網的閘道請由管理員用設定檔指定)。不支援略過憑證檢查。',
        )}
      </p>
      {message !== null && (
        <p className="ai-message" role="status">
          {message}
        </p>
      )}
    </fieldset>
  );
}
