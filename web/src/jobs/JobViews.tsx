// The job side of the main window's frame: the activity tray and the conflict prompt, and the
// job events followed from the frame's start.

import { useEffect } from 'react';
import './jobs.css';
import { panelStore } from '../core/panelStore';
import { ConflictPrompt } from './ConflictPrompt';
import { JobTray } from './JobTray';

export function JobViews() {
  useEffect(() => panelStore.watchJobs(), []);
  return (
    <>
      <JobTray />
      <ConflictPrompt />
    </>
  );
}
