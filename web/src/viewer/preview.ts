// The rendered preview of markdown and HTML files, as plain data the view turns into elements:
// nothing of the file is ever put into the page as markup, so a file cannot run a script, load
// a resource or restyle the viewer. Markdown is read by a small reader of its common blocks and
// inline marks; HTML is parsed inert and only the elements of a document's text are kept.

export type Inline =
  | { t: 'text'; s: string }
  | { t: 'code'; s: string }
  | { t: 'em' | 'strong'; c: Inline[] }
  | { t: 'link'; href: string; c: Inline[] };

export type Block =
  | { t: 'h'; level: number; c: Inline[] }
  | { t: 'p'; c: Inline[] }
  | { t: 'quote'; c: Inline[] }
  | { t: 'ul' | 'ol'; items: Inline[][] }
  | { t: 'code'; s: string }
  | { t: 'hr' };

/** The inline marks of a line of markdown: `code`, **strong**, *em* or _em_, [text](address). */
export function inlineOf(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  const flush = () => {
    if (plain !== '') out.push({ t: 'text', s: plain });
    plain = '';
  };
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    const code = /^`([^`]+)`/.exec(rest);
    const strong = /^(\*\*|__)(?=\S)(.+?)(?<=\S)\1/.exec(rest);
    const em = /^([*_])(?=\S)(.+?)(?<=\S)\1/.exec(rest);
    const link = /^\[([^\]]+)\]\(([^)\s]*)\)/.exec(rest);
    const m = code ?? strong ?? em ?? link;
    if (m === null) {
      plain += text[i];
      i++;
      continue;
    }
    flush();
    if (m === code) out.push({ t: 'code', s: m[1] });
    else if (m === strong) out.push({ t: 'strong', c: inlineOf(m[2]) });
    else if (m === em) out.push({ t: 'em', c: inlineOf(m[2]) });
    else out.push({ t: 'link', href: m[2], c: inlineOf(m[1]) });
    i += m[0].length;
  }
  flush();
  return out;
}

/** The blocks of a markdown text: headings, paragraphs, quotes, lists, fenced code, rules. */
export function markdownBlocks(text: string): Block[] {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const blocks: Block[] = [];
  let para: string[] = [];
  const endPara = () => {
    if (para.length > 0) blocks.push({ t: 'p', c: inlineOf(para.join(' ')) });
    para = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const fence = /^\s{0,3}(```|~~~)/.exec(line);
    if (fence) {
      endPara();
      const body: string[] = [];
      for (i++; i < lines.length && !lines[i].trimStart().startsWith(fence[1]); i++)
        body.push(lines[i]);
      blocks.push({ t: 'code', s: body.join('\n') });
      continue;
    }
    const heading = /^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$/.exec(line);
    const item = /^\s{0,3}([-*+]|\d{1,9}[.)])\s+(.*)$/.exec(line);
    if (line.trim() === '') endPara();
    else if (heading) {
      endPara();
      blocks.push({ t: 'h', level: heading[1].length, c: inlineOf(heading[2]) });
    } else if (/^\s{0,3}([-*_])(\s*\1){2,}\s*$/.test(line)) {
      endPara();
      blocks.push({ t: 'hr' });
    } else if (/^\s{0,3}>/.test(line)) {
      endPara();
      blocks.push({ t: 'quote', c: inlineOf(line.replace(/^\s{0,3}>\s?/, '')) });
    } else if (item) {
      endPara();
      const kind = /\d/.test(item[1]) ? 'ol' : 'ul';
      const last = blocks[blocks.length - 1];
      if (last?.t === kind) last.items.push(inlineOf(item[2]));
      else blocks.push({ t: kind, items: [inlineOf(item[2])] });
    } else para.push(line.trim());
  }
  endPara();
  return blocks;
}

/** The elements of an HTML document that the preview draws; any other shows only its text. */
const KEPT = new Set([
  'p',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'ul',
  'ol',
  'li',
  'pre',
  'code',
  'blockquote',
  'strong',
  'b',
  'em',
  'i',
  'u',
  's',
  'br',
  'hr',
  'table',
  'thead',
  'tbody',
  'tr',
  'th',
  'td',
  'dl',
  'dt',
  'dd',
  'a',
  'span',
  'div',
  'section',
  'article',
  'header',
  'footer',
  'main',
  'sub',
  'sup',
  'small',
  'mark',
  'kbd',
  'figure',
  'figcaption',
]);
/** Elements whose content is never text of the document. */
const DROPPED = new Set([
  'script',
  'style',
  'template',
  'noscript',
  'iframe',
  'object',
  'embed',
  'svg',
  'math',
  'head',
  'title',
  'meta',
  'link',
  'form',
  'input',
  'button',
  'select',
  'textarea',
  'video',
  'audio',
  'canvas',
  'img',
  'picture',
  'source',
]);

/** One node of the kept HTML: a text, or a kept element with its children. */
export type HtmlNode = { text: string } | { tag: string; title?: string; children: HtmlNode[] };

function keptNodes(node: Node): HtmlNode[] {
  const out: HtmlNode[] = [];
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) {
      out.push({ text: child.textContent ?? '' });
      continue;
    }
    if (child.nodeType !== Node.ELEMENT_NODE) continue;
    const tag = (child as Element).tagName.toLowerCase();
    if (DROPPED.has(tag)) continue;
    const children = keptNodes(child);
    if (!KEPT.has(tag)) {
      // An element the preview does not draw still shows its text.
      out.push(...children);
      continue;
    }
    const kept: HtmlNode = { tag, children };
    // A link shows where it leads, without leading anywhere.
    const href = tag === 'a' ? (child as Element).getAttribute('href') : null;
    if (href) kept.title = href;
    out.push(kept);
  }
  return out;
}

/** The text elements of an HTML document, parsed inert (no script runs, nothing is loaded). */
export function htmlNodes(text: string): HtmlNode[] {
  const doc = new DOMParser().parseFromString(text, 'text/html');
  return keptNodes(doc.body);
}
