// The AI half of the new-folder prompt (F7): a sentence such as "one folder per month" goes to
// the AI, which answers the folder names; the names are shown for review and made only when the
// user presses the make button. Only the sentence is sent, never a file name or content.

import { useState } from 'react';
import { onEnter, TextField } from '../components/fields';
import { api, errorText } from '../core/api';
import type { AiMkdirsResult } from '../core/contract.gen';
import { translateUi } from '../core/lang';
import { panelStore } from '../core/panelStore';
import { DestinationLine } from './DestinationLine';
import { gateReason } from './featureCall';
import './ai.css';

export function DescribedFolders({
  busy,
  onProposal,
}: {
  busy: boolean;
  /** The names the AI proposed (null while none is shown). */
  onProposal: (proposal: AiMkdirsResult | null) => void;
}) {
  const [described, setDescribed] = useState('');
  const [asking, setAsking] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const ask = async () => {
    if (asking || busy) return;
    setProblem(null);
    onProposal(null);
    setAsking(true);
    try {
      // The command checks the sentence before it reads the key, so a missing key opens the
      // gate only for a sentence that would have been sent.
      onProposal(await api.aiMkdirs(described, null));
    } catch (failure) {
      const reason = gateReason(failure);
      if (reason) panelStore.setDialog({ type: 'ai-gate', reason });
      else setProblem(errorText(failure));
    } finally {
      setAsking(false);
    }
  };

  return (
    <div id="tw-mkdir-ai-part" className="ai-described-folders">
      <TextField
        label={translateUi('✦ AI 描述')}
        id="tw-mkdir-ai"
        value={described}
        disabled={busy}
        placeholder={translateUi('例如:一到十二月各一個資料夾,名稱前面加兩位數的月份')}
        onChange={(e) => {
          setDescribed(e.target.value);
          setProblem(null);
        }}
        onKeyDown={onEnter(() => void ask())}
      />
      <DestinationLine />
      <p className="dialog-note">
        {translateUi(
          '按「問 AI」後,只有你打的這句話會送給 AI,不含任何檔案名稱或內容;資料夾要等你確認名稱後才會建立。',
        )}
      </p>
      <button
        id="tw-mkdir-ask"
        type="button"
        className="tw-button"
        disabled={asking || busy}
        onClick={() => void ask()}
      >
        {asking ? translateUi('AI 思考中…') : translateUi('問 AI')}
      </button>
      {problem !== null && (
        <p id="tw-mkdir-ai-error" className="dialog-error" role="alert">
          {problem}
        </p>
      )}
    </div>
  );
}

/** The proposed names as the user reviews them, with what the AI understood and what it left out. */
export function ProposedFolders({ proposal }: { proposal: AiMkdirsResult }) {
  return (
    <div id="tw-mkdir-proposal">
      {proposal.note !== '' && (
        <p id="tw-mkdir-note" className="dialog-note">
          {proposal.note}
        </p>
      )}
      <ul id="tw-mkdir-names" className="dialog-lines">
        {proposal.names.map((name) => (
          <li key={name}>{name}</li>
        ))}
      </ul>
      {proposal.dropped > 0 && (
        <p className="dialog-note">
          {translateUi('AI 給的名稱中有 {0} 個不能用或重複,已略過', proposal.dropped)}
        </p>
      )}
    </div>
  );
}
