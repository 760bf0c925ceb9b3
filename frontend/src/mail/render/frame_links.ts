// What a sandboxed message frame does with clicks, and how it is measured. The frame runs no script of its own:
// the window listens inside it (same origin) and hands links to the system.

const OPENABLE = /^(?:https?|mailto):/i;

/** Clicks and middle clicks on links: never followed inside the frame; http, https and mailto go to the system. */
export function handleLinkEvent(event: MouseEvent, openLink: (url: string) => void): void {
  // auxclick also fires for the right button, whose menu is not a way to open a link
  if (event.type === 'auxclick' && event.button !== 1) return;
  const target = event.target as Element | null;
  const link = typeof target?.closest === 'function' ? target.closest('a[href], area[href]') : null;
  if (!link) return;
  event.preventDefault();
  const href = link.getAttribute('href') ?? '';
  if (!href.startsWith('#') && OPENABLE.test(href)) openLink(href);
}

// Named elements can shadow a document's own properties ("<img name=body>"): read them through the prototypes.
function own<T>(proto: object, name: string, self: object, fallback: () => T): T {
  const getter = Object.getOwnPropertyDescriptor(proto, name)?.get;
  try {
    return getter ? (getter.call(self) as T) : fallback();
  } catch {
    return fallback();
  }
}

export function frameHeight(doc: Document): number {
  const root = own<Element | null>(Document.prototype, 'documentElement', doc, () => doc.documentElement);
  const height = root ? own<number>(Element.prototype, 'scrollHeight', root, () => root.scrollHeight) : 0;
  return Math.max(60, Number.isFinite(height) ? height : 0);
}

/** Listens inside a loaded frame document; the answer stops every listener and observer. */
export function watchFrameDocument(doc: Document, onHeight: (px: number) => void, openLink: (url: string) => void): () => void {
  const measure = () => onHeight(frameHeight(doc));
  const onLink = (e: Event) => handleLinkEvent(e as MouseEvent, openLink);
  doc.addEventListener('click', onLink, true);
  doc.addEventListener('auxclick', onLink, true);
  const body = own<HTMLElement | null>(Document.prototype, 'body', doc, () => doc.body);
  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
  if (observer && body) observer.observe(body);
  const images = [...Document.prototype.querySelectorAll.call(doc, 'img')];
  for (const img of images) img.addEventListener('load', measure);
  measure();
  return () => {
    doc.removeEventListener('click', onLink, true);
    doc.removeEventListener('auxclick', onLink, true);
    observer?.disconnect();
    for (const img of images) img.removeEventListener('load', measure);
  };
}
