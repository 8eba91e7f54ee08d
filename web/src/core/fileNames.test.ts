import { describe, expect, it } from 'vitest';
import {
  archiveBaseName,
  extensionOf,
  FILE_NAME_CHARS_MESSAGE,
  fileKind,
  fileNameProblem,
  isOpenableArchive,
  isSevenZipVolume,
  isSingleGzip,
  isWritableArchive,
  kindColours,
  matchesMask,
  mayHaveThumbnail,
  parseMasks,
  sameExtensionNames,
  withArchiveExtension,
} from './fileNames';

describe('extensionOf', () => {
  it.each([
    ['photo.JPG', 'jpg'],
    ['a.tar.gz', 'gz'],
    ['.gitignore', ''],
    ['name.', ''],
    ['Makefile', ''],
  ])('%s', (name, ext) => expect(extensionOf(name)).toBe(ext));
});

describe('masks', () => {
  it('splits at semicolons, commas and blanks', () => {
    expect(parseMasks(' *.jpg;*.png, a?c  *.txt ')).toEqual(['*.jpg', '*.png', 'a?c', '*.txt']);
    expect(parseMasks('')).toEqual([]);
  });

  it.each([
    [['*.JPG'], 'x.jpg', true],
    [['*.txt', 'a*'], 'About', true],
    [['*.txt'], 'a.txt.bak', false],
    [[], 'x', false],
  ])('%j matches %s: %s', (masks, name, expected) => {
    expect(matchesMask(masks, name)).toBe(expected);
  });
});

describe('sameExtensionNames', () => {
  const entries = [
    { name: '..', isDir: true },
    { name: 'src', isDir: true },
    { name: 'a.TXT' },
    { name: 'b.txt' },
    { name: 'c.md' },
    { name: 'README' },
    { name: 'LICENSE' },
    { name: 'x.txt', isDir: true },
  ];
  const of = (e: { name: string }) => e.name;

  it.each([
    ['b.txt', ['a.TXT', 'b.txt']],
    ['README', ['README', 'LICENSE']],
    ['src', null],
    ['..', null],
    ['missing.txt', null],
  ])('%s', (name, expected) => {
    expect(sameExtensionNames(entries, name, of)).toEqual(expected);
  });

  it('also takes names the "*.ext" mask matches', () => {
    expect(
      sameExtensionNames<{ name: string; isDir?: boolean }>(
        [{ name: 'a.log' }, { name: '.log' }],
        'a.log',
        of,
      ),
    ).toEqual(['a.log', '.log']);
  });
});

describe('fileNameProblem', () => {
  it.each([
    ['report.txt', null],
    ['', '請輸入檔名'],
    ['   ', '請輸入檔名'],
    ['.', '不是可用的檔名'],
    ['..', '不是可用的檔名'],
    ['a'.repeat(200), null],
    ['a'.repeat(201), '檔名太長'],
    ['名'.repeat(200), null],
    ['a:b', FILE_NAME_CHARS_MESSAGE],
    ['a\u0085b', FILE_NAME_CHARS_MESSAGE],
    ['a\u007fb', FILE_NAME_CHARS_MESSAGE],
    ['a"b', FILE_NAME_CHARS_MESSAGE],
    ['a.', '檔名不可以用句點或空白結尾'],
    ['a ', '檔名不可以用句點或空白結尾'],
    ['a\u3000', null],
    ['com1.txt', '這是 Windows 的保留名稱'],
    ['COM¹', '這是 Windows 的保留名稱'],
    [' con.log', '這是 Windows 的保留名稱'],
    ['conout$', '這是 Windows 的保留名稱'],
    ['Lpt³.x', '這是 Windows 的保留名稱'],
    ['COM10', null],
    ['console', null],
    ['CON .txt', null],
  ])('%j', (name, expected) => expect(fileNameProblem(name)).toBe(expected));

  it('spells the character message as the page shows it', () => {
    expect(FILE_NAME_CHARS_MESSAGE).toBe('檔名不可包含 / \\ : < > " | ? * 或控制字元');
  });
});

describe('archive names', () => {
  it.each([
    ['zip', 'a.zip', true],
    ['CBR', 'a.CBR', true],
    ['001', 'a.7z.001', true],
    ['002', 'a.7z.002', false],
    ['bz2', 'a.tar.bz2', false],
  ])('isOpenableArchive(%s, %s)', (ext, name, expected) => {
    expect(isOpenableArchive(ext, name)).toBe(expected);
  });

  it.each([
    ['a.7z.001', true],
    ['a.7Z.0123', true],
    ['a.7z.01', false],
    ['a.7z', false],
  ])('isSevenZipVolume(%s)', (name, expected) => expect(isSevenZipVolume(name)).toBe(expected));

  it.each([
    ['a.gz', true],
    ['a.tar.gz', false],
    ['a.TAR.GZ', false],
    ['a.tgz', false],
  ])('isSingleGzip(%s)', (name, expected) => expect(isSingleGzip(name)).toBe(expected));

  it.each([
    ['a.tar.gz', true],
    ['a.tgz', true],
    ['a.docx', true],
    ['a.7z', true],
    ['a.7z.001', false],
    ['a.rar', false],
    ['a.gz', false],
  ])('isWritableArchive(%s)', (name, expected) => expect(isWritableArchive(name)).toBe(expected));

  it.each([
    ['set.part01.rar', 'set'],
    ['backup.tar.gz', 'backup'],
    ['disk.7z.001', 'disk'],
    ['photos.zip', 'photos'],
    ['.part1.rar', '.part1'], // never empty: the shorter form
    ['noext', 'noext'],
  ])('archiveBaseName(%s) = %s', (name, expected) => {
    expect(archiveBaseName(name)).toBe(expected);
  });

  it.each([
    ['a.tar.gz', '7z', 'a.7z'],
    ['a.ZIP', 'tar', 'a.tar'],
    ['a.txt', 'zip', 'a.txt.zip'],
  ])('withArchiveExtension(%s, %s)', (name, ext, expected) => {
    expect(withArchiveExtension(name, ext)).toBe(expected);
  });
});

describe('fileKind', () => {
  it.each([
    [{ name: 'x.zip', isDir: true }, 'folder'],
    [{ name: 'a.7z.003' }, 'archive'],
    [{ name: 'a.PNG' }, 'image'],
    [{ name: 'clip.ts' }, 'video'],
    [{ name: 'main.tsx' }, 'code'],
    [{ name: 'notes.md' }, 'text'],
    [{ name: 'Makefile' }, 'other'],
  ])('%j is %s', (entry, kind) => expect(fileKind(entry)).toBe(kind));

  it('draws folders and the other kinds in their colours', () => {
    expect(kindColours.folder).toBe('#f5b84b');
    expect(kindColours.other).toBe('#8791a6');
  });

  it.each([
    ['a.svg', true],
    ['a.avif', true],
    ['a.tif', false],
    ['a.heic', false],
    ['a.psd', false],
  ])('mayHaveThumbnail(%s)', (name, expected) => expect(mayHaveThumbnail(name)).toBe(expected));
});
