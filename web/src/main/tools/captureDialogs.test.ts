// @vitest-environment happy-dom
// The recording dialog's reading of the status events: the newest record wins, whatever order
// the events arrive in, and each phase and ending has its own line; and how targets are named.
import { describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__twLangPref = 'zh-TW';
});

import type { CaptureTargetInfo, RecordingStatus } from '../../core/contract.gen';
import { newerStatus, recordingPhaseText, targetLabel } from './CaptureDialogs';

const status = (over: Partial<RecordingStatus>): RecordingStatus => ({
  id: 1,
  revision: 0,
  phase: 'starting',
  path: '/v/a.mp4',
  fps: 30,
  progress: null,
  reason: null,
  error: null,
  ...over,
});

describe('recording status', () => {
  it('keeps the highest id, then the highest revision', () => {
    const cases: [RecordingStatus | null, RecordingStatus, number, number][] = [
      [null, status({ id: 1, revision: 0 }), 1, 0],
      [status({ id: 1, revision: 3 }), status({ id: 1, revision: 2 }), 1, 3],
      [status({ id: 1, revision: 3 }), status({ id: 1, revision: 4 }), 1, 4],
      // A late event of the previous recording does not replace the new one.
      [status({ id: 2, revision: 0 }), status({ id: 1, revision: 9 }), 2, 0],
      [status({ id: 1, revision: 9 }), status({ id: 2, revision: 0 }), 2, 0],
    ];
    for (const [old, next, id, revision] of cases) {
      const kept = newerStatus(old, next);
      expect([kept.id, kept.revision]).toEqual([id, revision]);
    }
  });

  it('names each phase and how a recording ended', () => {
    expect(recordingPhaseText(status({ phase: 'recording' }))).toBe('正在錄影');
    expect(recordingPhaseText(status({ phase: 'done', reason: 'stopped' }))).toBe('錄影已儲存');
    expect(recordingPhaseText(status({ phase: 'done', reason: 'targetChanged' }))).toBe(
      '來源已關閉、最小化或變更尺寸，已儲存錄影。',
    );
    expect(recordingPhaseText(status({ phase: 'failed', error: 'noFrames' }))).toBe(
      '沒有錄到畫面。請確認來源仍開啟且可見。',
    );
    expect(recordingPhaseText(status({ phase: 'failed' }))).toBe('錄影失敗');
  });
});

describe('target names', () => {
  const target = (over: Partial<CaptureTargetInfo>): CaptureTargetInfo => ({
    id: 'screen:1',
    name: '1',
    screen: true,
    primary: true,
    width: 1920,
    height: 1080,
    ...over,
  });
  it('names screens by number and size, a screen of unknown size by number alone', () => {
    expect(targetLabel(target({}))).toBe('螢幕 1 · 1920 × 1080');
    // The portal's one target: the desktop's chooser picks the screen when the capture starts.
    expect(targetLabel(target({ id: 'screen:portal', width: 0, height: 0 }))).toBe('螢幕 1');
    expect(targetLabel(target({ id: 'window:5:6', name: 'Notes', screen: false }))).toBe('Notes');
  });
});
