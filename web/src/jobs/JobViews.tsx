// The job side of the main window's frame: the activity tray and the conflict prompt, the job
// events followed from the frame's start, and the drops handed to the copy and move dialog.

import { useEffect } from 'react';
import './jobs.css';
import { panelStore } from '../core/panelStore';
import { TRANSFER_EVENT } from '../main/fileList/transfer';
import { ConflictPrompt } from './ConflictPrompt';
import { JobTray } from './JobTray';
import { onTransferRequest } from './openers';

export function JobViews() {
  useEffect(() => {
    panelStore.watchJobs();
    window.addEventListener(TRANSFER_EVENT, onTransferRequest);
    return () => window.removeEventListener(TRANSFER_EVENT, onTransferRequest);
  }, []);
  return (
    <>
      <JobTray />
      <ConflictPrompt />
    </>
  );
}
