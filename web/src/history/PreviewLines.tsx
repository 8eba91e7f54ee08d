// The lines of an undo preview, with a note when the back end listed only the first of them.

import { formatNumber } from '../core/formats';
import { translateBackend, translateUi } from '../core/lang';
import type { JournalPreview } from '../core/records';

export function PreviewLines({ preview }: { preview: Pick<JournalPreview, 'lines' | 'total'> }) {
  const { lines, total } = preview;
  const left = total - lines.length;
  if (total === 0)
    return <p className="dialog-note">{translateUi('這筆紀錄沒有需要復原的項目。')}</p>;
  return (
    <>
      <ul className="history-lines">
        {lines.map((line, i) => (
          <li key={i}>{translateBackend(line)}</li>
        ))}
      </ul>
      {left > 0 && (
        <p className="dialog-note">{translateUi('另有 {0} 項沒有列出', formatNumber(left))}</p>
      )}
    </>
  );
}
