import { describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'en';
});

import { compareText, formatNumber, formatSize, formatTime, formatTimeSeconds } from './formats';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [10 * 1024, '10.0 KB'],
    [100 * 1024, '100 KB'],
    [1048576, '1.00 MB'],
    [12_900_000, '12.3 MB'],
    [1024 ** 5, '1.00 PB'],
    [1024 ** 6, '1024 PB'],
  ])('%d bytes', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe('numbers, texts and times', () => {
  it('groups numbers by the page locale and shows nothing for none', () => {
    expect(formatNumber(1234567)).toBe('1,234,567');
    expect(formatNumber(null)).toBe('');
    expect(formatNumber(Number.NaN)).toBe('');
  });

  it('compares texts by the page locale', () => {
    expect(compareText('a', 'B')).toBeLessThan(0);
    expect(compareText('a', 'A', { sensitivity: 'base' })).toBe(0);
  });

  it('writes local times with zero-padded fields', () => {
    const ms = new Date(2024, 0, 5, 7, 3, 9).getTime();
    expect(formatTime(ms)).toBe('2024-01-05 07:03');
    expect(formatTimeSeconds(ms)).toBe('2024-01-05 07:03:09');
    expect(formatTime(undefined)).toBe('');
    expect(formatTimeSeconds(null)).toBe('');
  });
});
