// A URL that loads nothing from the network: empty, a fragment, or data:, cid: and blob: pictures.
const IGNORED = /[\u0000-\u0020\u007f]/g;

export function isInlineUrl(value: string): boolean {
  const url = value.replace(IGNORED, '').toLowerCase();
  return url === '' || url.startsWith('data:') || url.startsWith('cid:') || url.startsWith('blob:') || url.startsWith('#');
}
