// @vitest-environment happy-dom
// The actions that still answer "not built", each beside the part of the program it waits for.
// An action whose operation lands leaves the table; one that answers "not built" without a line
// here is a gap nobody is building.
import { describe, expect, it, vi } from 'vitest';

vi.mock('../shell', async () => (await import('../shell/fake')).fakeShell);

import { actionList } from '../core/actions';
import { isBuilt } from './actionRuns';

const WAITING: Readonly<Record<string, string>> = {
  'file.imageText': 'viewers (text in pictures)',
  'file.imageMarkdown': 'viewers (text in pictures)',
  'file.virustotal': 'VirusTotal',
  'file.occupied': 'disk scans',
  'remote.ssh': 'SSH terminal',
  'remote.desktop': 'remote desktop',
  'vpn.client': 'VPN',
  'vpn.disconnect': 'VPN',
  'servers.ssh.start': 'servers',
  'servers.ssh.stop': 'servers',
  'servers.vpn.start': 'servers',
  'servers.vpn.stop': 'servers',
  'servers.monitor': 'servers',
};

describe('the actions that answer "not built"', () => {
  const ids = actionList(false).map((a) => a.id);

  it('each wait for a named part of the program', () => {
    const unexplained = ids.filter((id) => !isBuilt(id) && !(id in WAITING));
    expect(unexplained).toEqual([]);
  });

  it('lists only actions of the list that still answer "not built"', () => {
    const stale = Object.keys(WAITING).filter((id) => !ids.includes(id) || isBuilt(id));
    expect(stale).toEqual([]);
  });
});
