// The PDF reader as the viewer loads it on demand: its worker is one of our own assets (the
// page's policy admits workers only from there), and a document opens with nothing evaluated
// from strings, no scripting, no WebAssembly (the policy admits none) and its bytes only from
// the range source the viewer gives it.

import { GlobalWorkerOptions, getDocument, type PDFDataRangeTransport } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

export { PDFDataRangeTransport, OPS } from 'pdfjs-dist';

GlobalWorkerOptions.workerSrc = workerUrl;

export function openPdf(range: PDFDataRangeTransport, password?: string) {
  return getDocument({
    range,
    ...(password ? { password } : {}),
    length: range.length,
    rangeChunkSize: 1_048_576,
    disableAutoFetch: true,
    disableStream: true,
    isEvalSupported: false,
    enableXfa: false,
    useWasm: false,
    useSystemFonts: false,
    stopAtErrors: false,
  });
}
