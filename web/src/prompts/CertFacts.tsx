// The facts of a server certificate as the user checks them before trusting it: the SHA-256
// fingerprint, subject, issuer and dates, and on request the checks a standard verification
// would make (validity now, whether it was issued for the host). The certificate question and
// the connection manager's certificate check both show it.

import { translateUi } from '../core/lang';
import './prompts.css';

/** A certificate as the back end describes it (the keys of its probe record). */
export interface CertFactsRecord {
  sha256?: string;
  subject?: string;
  issuer?: string;
  notBefore?: string;
  notAfter?: string;
  expired?: boolean;
  notYetValid?: boolean;
  coversHost?: boolean;
}

/** The validity line: expired and not yet valid win over the plain "valid now". */
export function validityCheckText(facts: CertFactsRecord): string {
  if (facts.expired === true) return translateUi('已過期');
  if (facts.notYetValid === true) return translateUi('尚未生效');
  return translateUi('目前有效');
}

export function CertFacts({
  facts,
  idPrefix,
  host,
}: {
  facts: CertFactsRecord;
  /** Start of the ids of the shown values ("<prefix>-fingerprint", ...). */
  idPrefix: string;
  /** When given, the checks are shown too, the host name one naming this host. */
  host?: string;
}) {
  return (
    <dl className="prompt-facts">
      <dt>{translateUi('SHA-256 指紋')}</dt>
      <dd id={`${idPrefix}-fingerprint`} className="prompt-mono">
        {facts.sha256}
      </dd>
      <dt>{translateUi('主體')}</dt>
      <dd id={`${idPrefix}-subject`}>{facts.subject}</dd>
      <dt>{translateUi('簽發者')}</dt>
      <dd id={`${idPrefix}-issuer`}>{facts.issuer}</dd>
      <dt>{translateUi('有效期間')}</dt>
      <dd id={`${idPrefix}-validity`}>
        {translateUi('{0} 至 {1}', facts.notBefore ?? '', facts.notAfter ?? '')}
      </dd>
      {host !== undefined && (
        <>
          <dt>{translateUi('狀態')}</dt>
          <dd
            id={`${idPrefix}-dates`}
            className={facts.expired || facts.notYetValid ? 'prompt-bad' : undefined}
          >
            {validityCheckText(facts)}
          </dd>
          <dt>{translateUi('主機名稱')}</dt>
          <dd id={`${idPrefix}-host`} className={facts.coversHost ? undefined : 'prompt-bad'}>
            {facts.coversHost
              ? translateUi('憑證是發給 {0} 的', host)
              : translateUi('憑證不是發給 {0} 的', host)}
          </dd>
        </>
      )}
    </dl>
  );
}
