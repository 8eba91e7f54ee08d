import { useEffect, useState } from 'react';
import { invoke, listen } from '../shell';
import { mountPage, PageFrame } from '../page';
import './main.css';

function MainPage() {
  const [debugBuild, setDebugBuild] = useState('');
  const [openPath, setOpenPath] = useState('');

  useEffect(() => {
    let live = true;
    invoke<boolean>('is_debug_build').then(
      (value) => live && setDebugBuild(String(value)),
      (err: unknown) => live && setDebugBuild(`error: ${String(err)}`),
    );
    const unlisten = listen('open-path', (payload) => setOpenPath(JSON.stringify(payload)));
    return () => {
      live = false;
      unlisten();
    };
  }, []);

  return (
    <PageFrame title="Tarnwright Desk">
      <p>
        debug build: <output id="tw-debug-build">{debugBuild}</output>
      </p>
      <p>
        open-path: <output id="tw-open-path">{openPath}</output>
      </p>
    </PageFrame>
  );
}

mountPage(<MainPage />);
