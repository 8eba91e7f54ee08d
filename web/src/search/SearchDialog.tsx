// The search dialog: where to search, the name pattern and the optional content, then the job
// whose hits stream into a result tab.

import { useState } from 'react';
import { DialogFrame, DismissButton } from '../components/DialogFrame';
import { CheckRow, onEnter, TextField } from '../components/fields';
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
  const fieldKeys = onEnter(start);
  type Box =
    | 'nameRegex'
    | 'contentRegex'
    | 'caseSensitive'
    | 'wholeWord'
    | 'skipBinary'
    | 'respectGitignore';
  const box = (key: Box, label: string) => (
    <CheckRow
      id={`tw-search-${key}`}
      className="search-check"
      label={label}
      checked={form[key] ?? emptyForm[key] ?? false}
      onChange={(on) => change({ [key]: on })}
    />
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
      <TextField
        label={translateUi('搜尋位置')}
        id="tw-search-root"
        value={root}
        spellCheck={false}
        onChange={(e) => setRoot(e.target.value)}
        onKeyDown={fieldKeys}
      />
      <TextField
        label={translateUi('檔名')}
        id="tw-search-name"
        autoFocus
        value={form.name}
        spellCheck={false}
        placeholder={translateUi('例:*.txt;報告(不含 * ? 的部分比對名稱中的任何位置)')}
        onChange={(e) => change({ name: e.target.value })}
        onKeyDown={fieldKeys}
      />
      <div className="search-checks">
        {box('nameRegex', translateUi('檔名用正規表示式'))}
        {box('caseSensitive', translateUi('區分大小寫'))}
      </div>
      <TextField
        label={translateUi('檔案內容包含(可不填)')}
        id="tw-search-content"
        value={form.content}
        spellCheck={false}
        onChange={(e) => change({ content: e.target.value })}
        onKeyDown={fieldKeys}
      />
      <div className="search-checks">
        {box('contentRegex', translateUi('內容用正規表示式'))}
        {box('wholeWord', translateUi('整個字'))}
        {box('skipBinary', translateUi('略過二進位檔'))}
      </div>
      <div className="search-checks">
        {box('respectGitignore', translateUi('套用 .gitignore 等忽略檔'))}
      </div>
      <p className="dialog-note">
        {translateUi('找到的項目會陸續列在新的分頁;按結果列的「停止」結束搜尋。')}
      </p>
    </DialogFrame>
  );
}
