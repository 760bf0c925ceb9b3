import { SanitisedHtml, abbreviateSource, addSignature, deleteSignature, planSave, restoreSource, signaturesBytes } from './signature_copy';
import { SIGNATURES_MAX_BYTES, hasCustomLayout, type SignatureSet } from './signatures';

const sig = (id: string, html = `<p>${id}</p>`, name = '') => ({ id, name, html });
const set = (ids: string[], defaultNew: string | null = null, defaultReply: string | null = null): SignatureSet => ({
  items: ids.map((id) => sig(id)),
  defaultNew,
  defaultReply,
});
// base64 of n bytes, made of one repeated letter so two pictures of one size can differ
const data = (letter: string, chars: number) => `data:image/png;base64,${letter.repeat(chars)}`;

describe('hasCustomLayout', () => {
  it.each([
    ['<p>plain <b>bold</b> <a href="https://x.org" target="_blank">x</a></p>', false],
    ['<p style="text-align:center"><span style="color:red;font-size:18px">x</span></p>', false],
    ['<p><img src="https://x.org/a.png" alt="a" width="120" height="40"></p>', false],
    ['<table><tr><td>x</td></tr></table>', true],
    ['<div>x</div>', true],
    ['<p style="margin:0">x</p>', true],
    ['<span style="text-align:center">x</span>', true],
    ['<a href="x" title="t">x</a>', true],
    ['<p dir="rtl">x</p>', true],
  ])('%s → %s', (html, custom) => {
    expect(hasCustomLayout(html)).toBe(custom);
  });
});

describe('the working copy', () => {
  it('makes the first signature of an empty list both defaults, and not a later one', () => {
    const one = addSignature(set([]), sig('a'));
    expect([one.defaultNew, one.defaultReply]).toEqual(['a', 'a']);
    const two = addSignature({ ...one, defaultReply: null }, sig('b'));
    expect([two.defaultNew, two.defaultReply]).toEqual(['a', null]);
  });

  it.each([
    ['the selected second of three', ['a', 'b', 'c'], 'b', 'c'],
    ['the last', ['a', 'b', 'c'], 'c', 'b'],
    ['the only one', ['a'], 'a', null],
  ])('deleting %s selects the right one and clears its defaults', (_name, ids, gone, selected) => {
    const out = deleteSignature(set(ids, gone, ids[0]!), gone);
    expect(out.selected).toBe(selected);
    expect(out.set.items.map((s) => s.id)).toEqual(ids.filter((i) => i !== gone));
    expect(out.set.defaultNew).toBeNull();
  });

  it('drops blank signatures and a default that named one, and sanitises the rest', () => {
    const copy: SignatureSet = { items: [sig('a', '<p> </p>'), sig('b', '<p onclick="x()">B</p>')], defaultNew: 'a', defaultReply: 'b' };
    expect(planSave(copy)).toEqual({ kind: 'save', blank: 1, set: { items: [sig('b', '<p>B</p>')], defaultNew: null, defaultReply: 'b' } });
  });

  it('refuses a set one byte over the limit, its sizes counted afresh or kept from the pass ahead', () => {
    const base = signaturesBytes({ items: [sig('a', '<p></p>')], defaultNew: null, defaultReply: null });
    // an Arabic letter is two bytes, a quote two characters of JSON
    const at = (bytes: number): SignatureSet => ({
      items: [sig('a', `<p>${'x'.repeat(bytes - base - 4)}ش"</p>`)],
      defaultNew: null,
      defaultReply: null,
    });
    expect(signaturesBytes(at(SIGNATURES_MAX_BYTES))).toBe(SIGNATURES_MAX_BYTES);
    const kept = new SanitisedHtml();
    for (const set of [at(SIGNATURES_MAX_BYTES), at(SIGNATURES_MAX_BYTES + 1)]) kept.bytesOf(kept.of(set.items[0]!.html));
    for (const [sanitise, longBytes] of [[undefined, undefined], [(h: string) => kept.of(h), (t: string) => kept.bytesOf(t)]] as const) {
      expect(planSave(at(SIGNATURES_MAX_BYTES), SIGNATURES_MAX_BYTES, sanitise, longBytes).kind).toBe('save');
      expect(planSave(at(SIGNATURES_MAX_BYTES + 1), SIGNATURES_MAX_BYTES, sanitise, longBytes).kind).toBe('tooLarge');
    }
  });
});

describe('picture data in the source', () => {
  it('shows a 300 KB picture by its prefix and size, and gives it back whole when untouched', () => {
    const url = data('A', 400000);
    const html = `<p>Hi<img src="${url}"></p>`;
    const short = abbreviateSource(html, 'en');
    expect(short.text).toBe('<p>Hi<img src="data:image/png;base64,… (293 KB)"></p>');
    expect(restoreSource(short.text, short.table)).toBe(html);
  });

  it('numbers two different pictures of one size, keeps short data as it is, and empties an unknown label', () => {
    const a = data('A', 4000);
    const b = data('B', 4000);
    const tiny = data('C', 40);
    const short = abbreviateSource(`<img src="${a}"><img src="${b}"><img src="${a}"><img src="${tiny}">`, 'en');
    const labels = [...short.table.keys()];
    expect(labels).toHaveLength(2);
    expect(labels[1]).toBe(`${labels[0]!.slice(0, -1)}, #2)`);
    expect(short.text.split(labels[0]!).length).toBe(3);
    expect(short.text).toContain(tiny);
    const edited = short.text.replace(labels[1]!, 'data:image/png;base64,… (9 KB, #7)');
    expect(restoreSource(edited, short.table)).toBe(`<img src="${a}"><img src=""><img src="${a}"><img src="${tiny}">`);
  });
});
