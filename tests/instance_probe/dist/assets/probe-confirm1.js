// A confirm page that answers by itself: "yes" when the question's body says so, else it closes
// its window without answering. It also reports what its window may not do.
const call = async (command, args) => {
  const r = await fetch('ipc://localhost/' + command, { method: 'POST', body: JSON.stringify(args ?? {}) });
  const text = await r.text();
  if (!r.ok) throw new Error(text);
  return text ? JSON.parse(text) : null;
};

(async () => {
  const q = await call('confirm_ready');
  let refused = '';
  try {
    await call('is_debug_build');
  } catch (e) {
    refused = e.message;
  }
  await call('probe_report', { ready: q, refused });
  await call('confirm_show', { height: 150 });
  if (q.body.includes('yes')) await call('confirm_answer', { yes: true });
  else await call('__window/close');
})().catch((e) => call('probe_report', { error: String(e) }));
