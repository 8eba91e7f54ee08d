// The quick view: in place of the pane opposite the active side, a preview of the active tab's
// cursor entry. Reads start once the cursor has rested, and an answer for an entry that is no
// longer under the cursor is dropped.

import { useEffect, useState } from 'react';
import { api } from '../../core/api';
import { formatSize, formatTime } from '../../core/formats';
import { translateUi } from '../../core/lang';
import { failureText, visibleEntries, type Side } from '../../core/panelStore';
import { isSearchPath, itemName, joinPath } from '../../core/paths';
import { QUICK_SETTLE_MS, QUICK_TEXT_BYTES, quickKind } from '../../core/quickView';
import { checkedUrl } from '../../shell';
import { useStore } from '../useStore';

type Preview =
  | { state: 'waiting' }
  | { state: 'text'; text: string; truncated: boolean; note: boolean }
  | { state: 'binary' }
  | { state: 'image'; src: string }
  | { state: 'error'; text: string };

function imageKindOf(answer: unknown): string {
  if (typeof answer === 'string') return answer;
  if (answer !== null && typeof answer === 'object') {
    const kind = (answer as { kind?: unknown }).kind;
    if (typeof kind === 'string') return kind;
  }
  return '';
}

export function QuickView({ side }: { side: Side }) {
  const tab = useStore((s) => s.panes[side].tabs[s.panes[side].active]);
  const settings = useStore((s) => s.settings);
  const entry = visibleEntries(tab, settings).find((e) => e.name === tab.cursor) ?? null;
  const kind = quickKind(tab.path, tab.inArchive, entry);
  const path = entry ? (isSearchPath(tab.path) ? entry.name : joinPath(tab.path, entry.name)) : '';
  const [preview, setPreview] = useState<{ path: string; value: Preview }>({
    path: '',
    value: { state: 'waiting' },
  });

  useEffect(() => {
    if (kind !== 'text' && kind !== 'image') return;
    let live = true;
    const show = (value: Preview) => live && setPreview({ path, value });
    const readText = async (note: boolean) => {
      try {
        const head = await api.readText(path, QUICK_TEXT_BYTES);
        show(
          head.binary
            ? { state: 'binary' }
            : { state: 'text', text: head.text, truncated: head.truncated, note },
        );
      } catch (err) {
        show({ state: 'error', text: failureText(err) });
      }
    };
    const timer = setTimeout(async () => {
      if (kind === 'text') return readText(false);
      try {
        const answer = imageKindOf(await api.checkedOpen(path));
        if (answer === 'image' || answer === 'svg')
          return show({ state: 'image', src: checkedUrl(path, 'image') });
      } catch {
        // Not confirmed as a picture: shown as text below, with the note.
      }
      await readText(true);
    }, QUICK_SETTLE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [kind, path]);

  const name = entry && entry.name !== '..' ? itemName(entry.name) : '';
  const facts =
    entry && !entry.isDir && name !== ''
      ? ` · ${formatSize(entry.size)} · ${formatTime(entry.modified)}`
      : '';
  const shown = preview.path === path ? preview.value : { state: 'waiting' as const };

  return (
    <section id="tw-quick-view" className="pane quick-view" aria-label={translateUi('快速檢視')}>
      <header className="pane-head quick-head">
        {kind === 'none'
          ? ''
          : translateUi('快速檢視(Ctrl+Q 關閉){0}', name ? ` · ${name}${facts}` : '')}
      </header>
      <div className="quick-body">
        {kind === 'none' && (
          <p className="quick-note">{translateUi('把游標移到檔案上就會在這裡預覽')}</p>
        )}
        {kind === 'unsupported' && (
          <p className="quick-note">
            {translateUi('壓縮檔內與遠端的項目不預覽(避免為了預覽而下載)。按 F3 可檢視。')}
          </p>
        )}
        {kind === 'folder' && <p className="quick-note">{translateUi('資料夾:{0}', name)}</p>}
        {(kind === 'text' || kind === 'image') && <PreviewBody preview={shown} path={path} />}
      </div>
    </section>
  );
}

function PreviewBody({ preview, path }: { preview: Preview; path: string }) {
  const [broken, setBroken] = useState('');
  switch (preview.state) {
    case 'waiting':
      return null;
    case 'binary':
      return <p className="quick-note">{translateUi('二進位檔案(按 F3 可用十六進位檢視)')}</p>;
    case 'error':
      return <p className="quick-note error">{preview.text}</p>;
    case 'image':
      if (broken === path)
        return (
          <p className="quick-note">
            {translateUi('無法確認可用的檔案格式，已改用文字或十六進位。')}
          </p>
        );
      return (
        <img
          className="quick-image"
          src={preview.src}
          alt={itemName(path)}
          onError={() => setBroken(path)}
        />
      );
    case 'text':
      return (
        <>
          {preview.note && (
            <p className="quick-note">
              {translateUi('無法確認可用的檔案格式，已改用文字或十六進位。')}
            </p>
          )}
          <pre id="tw-quick-text" className="quick-text-block">
            {preview.text}
            {preview.truncated && `\n${translateUi('…(只顯示開頭,完整內容請按 F3)')}`}
          </pre>
        </>
      );
  }
}
