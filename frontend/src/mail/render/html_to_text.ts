const DROPPED = 'style, script, template, noscript, title';
const BLOCKS = 'p, div, li, tr, table, h1, h2, h3, h4, h5, h6, blockquote, pre, hr';

/** The plain-text alternative of an HTML body. */
export function htmlToText(html: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  for (const el of doc.querySelectorAll(DROPPED)) el.remove();
  for (const br of doc.querySelectorAll('br')) br.replaceWith('\n');
  for (const cell of doc.querySelectorAll('td, th')) cell.append('\t');
  for (const li of doc.querySelectorAll('li')) li.prepend('\u2022 ');
  for (const block of doc.querySelectorAll(BLOCKS)) block.append('\n');
  const text = doc.body?.textContent ?? '';
  return text
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
