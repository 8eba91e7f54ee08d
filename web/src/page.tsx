// Starts a page: renders its component into the page's "root" element.

import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles.css';

export function PageFrame({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <main className="tw-page">
      <h1>{title}</h1>
      {children}
    </main>
  );
}

export function mountPage(node: ReactNode): void {
  const root = document.getElementById('root');
  if (!root) throw new Error('page has no root element');
  createRoot(root).render(<StrictMode>{node}</StrictMode>);
}
