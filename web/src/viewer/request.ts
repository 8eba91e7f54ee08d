// The start request of a viewer window as its page takes it: the file to show first and the
// files it may step through, which always hold that file.

export interface ViewerRequest {
  path: string;
  list: string[];
  /** Labels of the list's files (a source and its converted file); stepping then wraps. */
  labels?: string[];
}

/** The request in a `viewer_ready` answer; null for anything that is not one. */
export function viewerRequestOf(answer: unknown): ViewerRequest | null {
  if (answer === null || typeof answer !== 'object') return null;
  const { type, path, list, labels } = answer as {
    type?: unknown;
    path?: unknown;
    list?: unknown;
    labels?: unknown;
  };
  if (type !== 'viewer' || typeof path !== 'string' || path.trim() === '') return null;
  const items = Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string') : [];
  const request: ViewerRequest = { path, list: items.includes(path) ? items : [path] };
  if (Array.isArray(labels) && labels.every((l) => typeof l === 'string'))
    request.labels = labels as string[];
  return request;
}
