// The search dialog: where to search, the name pattern and the optional content, then the job
// whose hits stream into a result tab.

import { useState, type KeyboardEvent } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { translateUi } from '../core/lang';
import { panelStore, type DialogOf, type SearchForm } from '../core/panelStore';
import { emptyForm, startSearch } from './searchJob';
import './search.css';

export function SearchDialog({ dialog }: { dialog: DialogOf<'search'> }) {
  const [root, setRoot] = useState(dialog.root);
  const [form, setForm] = useState<SearchForm>(() => ({ ...emptyForm, ...dialog.form }));
  const change = (fields: Partial<SearchForm>) => setForm((f) => ({ ...f, ...fields }));
  const ready = root.trim() !== '';

  const start = () => {
    if (!ready) return;
    panelStore.setDialog(null);
    void startSearch(dialog.side === 1 ? 1 : 0, root.trim(), form);
  };
  const fieldKeys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
      event.preventDefault();
      start();
    }
  };
  const box = (key: 'nameRegex' | 'contentRegex' | 'caseSensitive', label: string) => (
    <label className="search-check">
      <input
        id={`tw-search-${key}`}
        type="checkbox"
        checked={form[key]}
        onChange={(e) => change({ [key]: e.target.checked })}
      />
      {label}
    </label>
  );

  return (
    <DialogFrame
      title={translateUi('搜尋檔案')}
      size="medium"
      footer={
        <>
          <DismissButton>{translateUi('取消')}</DismissButton>
          <button
            id="tw-search-start"
            type="button"
            className="tw-button"
            disabled={!ready}
            onClick={start}
          >
            {translateUi('搜尋 (Enter)')}
          </button>
        </>
      }
    >
      <label className="dialog-field">
        {translateUi('搜尋位置')}
        <input
          id="tw-search-root"
          className="tw-input"
          value={root}
          spellCheck={false}
          onChange={(e) => setRoot(e.target.value)}
          onKeyDown={fieldKeys}
        />
      </label>
      <label className="dialog-field">
        {translateUi('檔名')}
        <input
          id="tw-search-name"
          className="tw-input"
          autoFocus
          value={form.name}
          spellCheck={false}
          placeholder={translateUi('例:*.txt;報告(不含 * ? 的部分比對名稱中的任何位置)')}
          onChange={(e) => change({ name: e.target.value })}
          onKeyDown={fieldKeys}
        />
      </label>
      <div className="search-checks">
        {box('nameRegex', translateUi('檔名用正規表示式'))}
        {box('caseSensitive', translateUi('區分大小寫'))}
      </div>
      <label className="dialog-field">
        {translateUi('檔案內容包含(可不填)')}
        <input
          id="tw-search-content"
          className="tw-input"
          value={form.content}
          spellCheck={false}
          onChange={(e) => change({ content: e.target.value })}
          onKeyDown={fieldKeys}
        />
      </label>
      <div className="search-checks">{box('contentRegex', translateUi('內容用正規表示式'))}</div>
      <p className="dialog-note">
        {translateUi('找到的項目會陸續列在新的分頁;按結果列的「停止」結束搜尋。')}
      </p>
    </DialogFrame>
  );
}
