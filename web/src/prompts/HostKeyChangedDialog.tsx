// The warning of a server whose host key is not the one stored for it: the connection was
// refused, and the dialog says so with the back end's text (which tells how to forget the old key
// if the server really changed it) and the fingerprint the server presented. Nothing here trusts
// the new key; Enter and Escape close it.

import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { translateUi } from '../core/lang';
import type { DialogOf } from '../core/panelStore';
import { parseHostKeyWarning } from '../core/store/failures';
import './prompts.css';

export function HostKeyChangedDialog({ dialog }: { dialog: DialogOf<'hostkey-changed'> }) {
  const { label, fingerprint } = parseHostKeyWarning(dialog.message);
  return (
    <DialogFrame
      title={translateUi('主機金鑰已變更')}
      sub={label ?? undefined}
      size="medium"
      footer={
        <DismissButton id="tw-hostkey-changed-close" autoFocus>
          {translateUi('關閉')}
        </DismissButton>
      }
    >
      <p id="tw-hostkey-changed-text" className="hostkey-warning" role="alert">
        {dialog.message}
      </p>
      {fingerprint !== null && (
        <dl className="prompt-facts">
          <dt>{translateUi('金鑰指紋')}</dt>
          <dd id="tw-hostkey-changed-fingerprint" className="prompt-mono">
            {fingerprint}
          </dd>
        </dl>
      )}
    </DialogFrame>
  );
}
