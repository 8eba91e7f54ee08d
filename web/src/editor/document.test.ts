import { describe, expect, it } from 'vitest';

import { encodingChoices, isChangedAnswer, lineEndOf, lossyAnswer, windowTitle } from './document';

describe('the text document rules of the editor page', () => {
  it('reads only the exact lossy and changed answers', () => {
    expect(lossyAnswer('LOSSY:eol:8')).toEqual({ reason: 'eol', size: 8 });
    expect(lossyAnswer('LOSSY:big:67108865')).toEqual({ reason: 'big', size: 67108865 });
    for (const other of ['LOSSY:eol', 'LOSSY:eol:8 ', 'lossy:eol:8', 'CHANGED'])
      expect(lossyAnswer(other)).toBeNull();
    expect(isChangedAnswer('CHANGED')).toBe(true);
    expect(isChangedAnswer('CHANGED:' + '0'.repeat(64))).toBe(false);
  });

  it.each([
    ['a\r\nb\nc', 'crlf'],
    ['a\rb', 'cr'],
    ['a\nb\r\n', 'lf'],
    ['one line', 'lf'],
  ])('takes the first line end of %j as %s', (text, want) => {
    expect(lineEndOf(text)).toBe(want);
  });

  it('offers the encoding a file opened with', () => {
    expect(encodingChoices('Big5')[0]).toBe('UTF-8');
    expect(encodingChoices('EUC-JP')[0]).toBe('EUC-JP');
  });

  it('titles the window after the document and marks unsaved changes', () => {
    expect(windowTitle('/home/u/a.txt', false, null)).toBe('a.txt - twedit');
    expect(windowTitle('/home/u/a.txt', true, null)).toBe('● a.txt - twedit');
    expect(windowTitle('/tmp/copy', false, 'sftp://h/a.txt')).toBe('sftp://h/a.txt - twedit');
    expect(windowTitle(null, false, null)).toBe('twedit');
  });
});
