// The connection manager's certificate check: reads the certificate the form's server presents
// (without trusting it), shows its facts and the checks a standard verification would make,
// and on the user's word hands its SHA-256 fingerprint back as the connection's pin. Enter pins
// the certificate, Escape closes without pinning.

import { useEffect, useRef, useState } from 'react';
import { DialogFrame } from '../../components/DialogFrame';
import { api, errorText } from '../../core/api';
import type { CertProbeTarget } from '../../core/connectionForm';
import { translateBackend, translateUi } from '../../core/lang';
import { CertFacts, type CertFactsRecord } from '../../prompts/CertFacts';

type Probe = CertFactsRecord & { sha256: string };

type State =
  { kind: 'reading' } | { kind: 'read'; probe: Probe } | { kind: 'failed'; text: string };

function isProbe(answer: unknown): answer is Probe {
  if (answer === null || typeof answer !== 'object') return false;
  const sha256 = (answer as { sha256?: unknown }).sha256;
  return typeof sha256 === 'string' && /^[0-9a-f]{64}$/.test(sha256);
}

export function CertProbeDialog({
  target,
  onPin,
  onClose,
}: {
  target: CertProbeTarget;
  onPin: (sha256: string) => void;
  onClose: () => void;
}) {
  const [state, setState] = useState<State>({ kind: 'reading' });
  const pinButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let open = true;
    api.remoteCertProbe(target.proto, target.host, target.port).then(
      (answer) => {
        if (!open) return;
        setState(
          isProbe(answer)
            ? { kind: 'read', probe: answer }
            : { kind: 'failed', text: translateUi('伺服器的憑證無法讀取') },
        );
      },
      (err: unknown) => {
        if (open) setState({ kind: 'failed', text: translateBackend(errorText(err)) });
      },
    );
    return () => {
      open = false;
    };
  }, [target.proto, target.host, target.port]);

  // The default answer takes the focus once there is something to pin.
  useEffect(() => {
    if (state.kind === 'read') pinButton.current?.focus();
  }, [state.kind]);

  const where = `${target.host}:${target.port}`;
  return (
    <DialogFrame
      title={translateUi('檢查伺服器憑證')}
      sub={where}
      size="medium"
      portal
      onClose={onClose}
      footer={
        <>
          <button id="tw-remotes-cert-cancel" type="button" className="tw-button" onClick={onClose}>
            {translateUi('取消 (Esc)')}
          </button>
          {state.kind !== 'failed' && (
            <button
              ref={pinButton}
              id="tw-remotes-cert-pin"
              type="button"
              className="tw-button primary"
              data-default="true"
              disabled={state.kind !== 'read'}
              onClick={() => state.kind === 'read' && onPin(state.probe.sha256)}
            >
              {translateUi('信任這個憑證 (Enter)')}
            </button>
          )}
        </>
      }
    >
      <div id="tw-remotes-cert">
        {state.kind === 'reading' && (
          <p role="status">{translateUi('正在讀取 {0} 的憑證…', where)}</p>
        )}
        {state.kind === 'failed' && (
          <p id="tw-remotes-cert-error" className="dialog-error" role="alert">
            {state.text}
          </p>
        )}
        {state.kind === 'read' && (
          <>
            <p>
              {translateUi(
                '請向伺服器的管理者核對指紋,一致才信任。信任後,這個連線只接受這一個憑證。',
              )}
            </p>
            <CertFacts facts={state.probe} idPrefix="tw-remotes-cert" host={target.host} />
          </>
        )}
      </div>
    </DialogFrame>
  );
}
