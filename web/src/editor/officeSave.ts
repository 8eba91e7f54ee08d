// The save keys the office views share. Ctrl+S writes over the open file at once, or opens the
// output dialog on the replace question when the back end asks it; Ctrl+Shift+S opens the dialog
// on the file's name, to save under another. The views show the shared output dialog with what
// this answers.

import { useEffect, useRef, useState } from 'react';
import { errorText } from '../core/api';
import { failureText, outputQuestion } from './pdfTools';

/** What the output dialog opens with: the destination and, for the replace question, the token
 * of the file found there and whether it changed since it was last seen. */
export interface SaveAsk {
  out: string;
  token: string | null;
  changed: boolean;
}

type Save<T> = (out: string, replace: string | null, backup: boolean | undefined) => Promise<T>;

/** `ready` says whether the keys are the view's now (a document loaded, no cell being typed).
 * `onDone` gets a written file (the view closes the dialog there); `onFailed` the text of a
 * failure of Ctrl+S that is not a question. */
export function useSaveKeys<T>(options: {
  path: string;
  ready: () => boolean;
  save: Save<T>;
  onDone: (saved: T) => void;
  onFailed: (text: string) => void;
}): [SaveAsk | null, (ask: SaveAsk | null) => void] {
  const [ask, setAsk] = useState<SaveAsk | null>(null);
  const current = useRef({ ...options, ask });
  current.current = { ...options, ask };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || event.repeat) return;
      if (!event.ctrlKey || event.altKey || event.key.toLowerCase() !== 's') return;
      const { path, ready, save, onDone, onFailed, ask } = current.current;
      if (ask || !ready()) return;
      event.preventDefault();
      if (event.shiftKey) {
        setAsk({ out: path, token: null, changed: false });
        return;
      }
      save(path, null, undefined).then(onDone, (err: unknown) => {
        const q = outputQuestion(failureText(err));
        if (q?.kind === 'exists' || q?.kind === 'changed')
          setAsk({ out: path, token: q.token, changed: q.kind === 'changed' });
        else onFailed(errorText(err));
      });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return [ask, setAsk];
}
