// Printing from a viewer through the web view's own print: what is printed is put alone on the
// page (a text in a monospaced block, or a picture), the rest of the page is hidden while the
// print runs, and the printed copy is taken away once the print is over.

const PRINTING = 'tw-printing';

/** Prints `what` alone; an earlier print's leftovers go first. */
export function printOut(what: { text: string } | { image: string }): void {
  document.getElementById('tw-print-out')?.remove();
  const out = document.createElement('div');
  out.id = 'tw-print-out';
  out.className = 'tw-print-out';
  if ('text' in what) {
    const pre = document.createElement('pre');
    pre.textContent = what.text;
    out.append(pre);
  } else {
    const img = document.createElement('img');
    img.src = what.image;
    img.alt = '';
    out.append(img);
  }
  document.body.append(out);
  document.body.classList.add(PRINTING);
  const done = () => {
    out.remove();
    document.body.classList.remove(PRINTING);
  };
  window.addEventListener('afterprint', done, { once: true });
  const image = out.querySelector('img');
  // A picture prints once it is decoded; one that cannot be is printed as it stands.
  void (image ? image.decode().catch(() => undefined) : Promise.resolve()).then(() =>
    window.print(),
  );
}
