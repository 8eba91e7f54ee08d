// The rendered preview of a markdown or HTML file (preview.ts reads them): built as elements
// from the read blocks, never from the file's markup.

import { createElement, type ReactNode } from 'react';
import { htmlNodes, markdownBlocks, type Block, type HtmlNode, type Inline } from './preview';

function inlines(items: Inline[]): ReactNode[] {
  return items.map((item, i) => {
    switch (item.t) {
      case 'text':
        return item.s;
      case 'code':
        return <code key={i}>{item.s}</code>;
      case 'em':
        return <em key={i}>{inlines(item.c)}</em>;
      case 'strong':
        return <strong key={i}>{inlines(item.c)}</strong>;
      case 'link':
        // Where a link leads is shown; the preview follows none.
        return (
          <span key={i} className="preview-link" title={item.href}>
            {inlines(item.c)}
          </span>
        );
    }
  });
}

function block(b: Block, i: number): ReactNode {
  switch (b.t) {
    case 'h':
      return createElement(`h${b.level}`, { key: i }, inlines(b.c));
    case 'p':
      return <p key={i}>{inlines(b.c)}</p>;
    case 'quote':
      return <blockquote key={i}>{inlines(b.c)}</blockquote>;
    case 'ul':
    case 'ol':
      return createElement(
        b.t,
        { key: i },
        b.items.map((item, j) => <li key={j}>{inlines(item)}</li>),
      );
    case 'code':
      return (
        <pre key={i}>
          <code>{b.s}</code>
        </pre>
      );
    case 'hr':
      return <hr key={i} />;
  }
}

function htmlElements(nodes: HtmlNode[]): ReactNode[] {
  return nodes.map((node, i) => {
    if ('text' in node) return node.text;
    if (node.tag === 'br' || node.tag === 'hr') return createElement(node.tag, { key: i });
    // A link keeps its text and shows its address, and leads nowhere.
    const tag = node.tag === 'a' ? 'span' : node.tag;
    const props =
      node.tag === 'a' ? { key: i, className: 'preview-link', title: node.title } : { key: i };
    return createElement(tag, props, htmlElements(node.children));
  });
}

export function PreviewView({ text, kind }: { text: string; kind: 'markdown' | 'html' }) {
  return (
    <div id="tw-viewer-preview" className="viewer-preview">
      {kind === 'markdown' ? markdownBlocks(text).map(block) : htmlElements(htmlNodes(text))}
    </div>
  );
}
