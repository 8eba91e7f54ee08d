// The "系統資訊" dialog: a fresh system report when it opens and every 3 seconds while it stays
// open. A failed call shows its text above the last report and the polling goes on.

import { useEffect, useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { api, errorText } from '../core/api';
import type { SysReport } from '../core/records';
import { formatSize } from '../core/formats';
import { translateUi } from '../core/lang';

export const SYSINFO_PERIOD_MS = 3000;

/** Uptime as days, hours and minutes. */
export function uptimeText(seconds: number): string {
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return d > 0
    ? translateUi('{0} 天 {1} 小時 {2} 分', d, h, m)
    : translateUi('{0} 小時 {1} 分', h, m);
}

const percent = (v: number) => `${v.toFixed(0)}%`;
const usage = (used: number, total: number) =>
  `${formatSize(used)} / ${formatSize(total)}` +
  (total > 0 ? ` (${percent((used * 100) / total)})` : '');

export function SysInfoDialog() {
  const [report, setReport] = useState<SysReport | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = () => {
      api
        .sysReport()
        .then(
          (answer) => {
            if (!alive) return;
            setReport(answer);
            setFailure(null);
          },
          (err: unknown) => alive && setFailure(errorText(err)),
        )
        .finally(() => {
          if (alive) timer = setTimeout(poll, SYSINFO_PERIOD_MS);
        });
    };
    poll();
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, []);

  const r = report;
  return (
    <DialogFrame
      title={translateUi('系統資訊')}
      sub={r ? `${r.host} · ${r.osVersion || r.os}` : undefined}
      size="large"
      footer={<DismissButton autoFocus>{translateUi('關閉')}</DismissButton>}
    >
      <div id="tw-sysinfo" className="cleanup-body">
        {failure !== null && (
          <p className="dialog-error" role="alert">
            {failure}
          </p>
        )}
        {r === null && failure === null && <p className="dialog-note">{translateUi('讀取中…')}</p>}
        {r !== null && (
          <>
            <section>
              <h3>{translateUi('作業系統')}</h3>
              <dl className="cleanup-facts">
                <dt>{translateUi('系統')}</dt>
                <dd id="tw-sysinfo-os">{[r.os, r.osVersion].filter(Boolean).join(' · ')}</dd>
                <dt>{translateUi('核心')}</dt>
                <dd>{[r.kernel, r.arch].filter(Boolean).join(' · ')}</dd>
                <dt>{translateUi('已開機')}</dt>
                <dd>{uptimeText(r.uptime)}</dd>
              </dl>
            </section>
            <section>
              <h3>{translateUi('處理器')}</h3>
              <dl className="cleanup-facts">
                <dt>{translateUi('型號')}</dt>
                <dd id="tw-sysinfo-cpu">{r.cpuBrand || r.cpuVendor}</dd>
                <dt>{translateUi('核心 / 執行緒')}</dt>
                <dd>
                  {r.cpuPhysical > 0 ? r.cpuPhysical : '?'} / {r.cpuLogical}
                  {r.cpuMhz > 0 ? ` · ${r.cpuMhz} MHz` : ''}
                </dd>
                <dt>{translateUi('使用率')}</dt>
                <dd>{percent(r.cpuUsage)}</dd>
              </dl>
              <div className="cleanup-cores">
                {r.cores.map((load, i) => (
                  <span key={i} className="cleanup-core" title={`#${i} ${percent(load)}`}>
                    <span style={{ height: `${Math.min(100, Math.max(0, load))}%` }} />
                  </span>
                ))}
              </div>
            </section>
            <section>
              <h3>{translateUi('記憶體')}</h3>
              <dl className="cleanup-facts">
                <dt>{translateUi('記憶體')}</dt>
                <dd id="tw-sysinfo-mem">{usage(r.memUsed, r.memTotal)}</dd>
                <dt>{translateUi('置換空間')}</dt>
                <dd>{usage(r.swapUsed, r.swapTotal)}</dd>
              </dl>
            </section>
            <section>
              <h3>{translateUi('磁碟')}</h3>
              <table className="cleanup-table">
                <tbody>
                  {r.disks.map((d) => (
                    <tr key={d.mount}>
                      <td>{d.mount}</td>
                      <td>{d.name}</td>
                      <td>
                        {d.fs}
                        {d.kind === 'HDD' || d.kind === 'SSD' ? ` · ${d.kind}` : ''}
                        {d.removable ? ` · ${translateUi('卸除式')}` : ''}
                      </td>
                      <td>
                        {translateUi('可用 {0} / 共 {1}', formatSize(d.free), formatSize(d.total))}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </section>
            <section>
              <h3>{translateUi('網路')}</h3>
              {r.nets.length === 0 ? (
                <p className="dialog-note">{translateUi('沒有已連線的網路卡')}</p>
              ) : (
                <table className="cleanup-table">
                  <tbody>
                    {r.nets.map((n) => (
                      <tr key={n.name}>
                        <td>{n.name}</td>
                        <td>{n.ips.join(', ')}</td>
                        <td>{n.mac}</td>
                        <td>
                          ↓ {formatSize(n.rx)} ↑ {formatSize(n.tx)}
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
            </section>
            <section>
              <h3>{translateUi('最耗記憶體的程式(共 {0} 個程序)', r.procTotal)}</h3>
              <table className="cleanup-table" id="tw-sysinfo-procs">
                <tbody>
                  {r.procs.map((p) => (
                    <tr key={p.name}>
                      <td>{p.count > 1 ? `${p.name} ×${p.count}` : p.name}</td>
                      <td>{formatSize(p.memory)}</td>
                      <td>PID {p.pid}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </section>
          </>
        )}
      </div>
    </DialogFrame>
  );
}
