// The probe's main page: reports its start request, the open-path events it receives, and asks
// the back end's confirm questions that the test checks.
const call = async (command, args) => {
  const r = await fetch('ipc://localhost/' + command, { method: 'POST', body: JSON.stringify(args ?? {}) });
  const text = await r.text();
  if (!r.ok) throw new Error(command + ': ' + text);
  return text ? JSON.parse(text) : null;
};
const report = (what) => call('probe_report', what);

window.__tw_dispatch = (batch) => {
  for (const [name, payload] of batch) if (name === 'open-path') report({ openPath: payload });
};

(async () => {
  const first = await call('startup_open');
  const second = await call('startup_open');
  await report({ startup: [first, second] });
  // Answered yes by the confirm page, closed by the user without an answer, and asked on the
  // main thread (a message box).
  await call('probe_confirm', { title: 'Q1', body: 'answer yes' });
  await call('probe_confirm', { title: 'Q2', body: 'close the window' });
  await call('probe_confirm_main', { title: 'Q3', body: 'a box' });
})().catch((e) => report({ error: String(e) }));
