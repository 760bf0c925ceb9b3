import { Editor } from '@tiptap/core';
import { composerExtensions, stripSignatureMarks } from './extensions';
import { normalizeLink } from './normalize_link';
import { composerHtml } from './signature_node';
import { findSignature, setSignature } from './signature_ops';

const make = (content: string) => new Editor({ extensions: composerExtensions(''), content });

describe('links', () => {
  it.each([
    ['example.com', 'https://example.com'],
    ['مثال.شبكة/مسار?x=1', 'https://مثال.شبكة/مسار?x=1'],
    ['host.org:8080', 'https://host.org:8080'],
    ['mailto:a@b.org', 'mailto:a@b.org'],
    ['  HTTPS://x.y/z  ', 'HTTPS://x.y/z'],
    ['tel:+9641234', 'tel:+9641234'],
    ['has blank.com x', null],
    ['javascript:alert(1)', null],
    ['localhost', null],
    ['ftp://x.org', null],
  ])('%s → %s', (text, want) => {
    expect(normalizeLink(text)).toBe(want);
  });

  it('stored HTML keeps only web, mail and phone links', () => {
    const editor = make(
      '<p><a href="javascript:alert(1)">a</a> <a href="https://ok.example/">b</a> <a href="data:text/html,x">c</a> <a href="mailto:x@y.org">d</a> <a href="vbscript:x">e</a></p>',
    );
    const html = editor.getHTML();
    expect(html).toContain('href="https://ok.example/"');
    expect(html).toContain('href="mailto:x@y.org"');
    expect(html).not.toMatch(/javascript:|data:text|vbscript:/);
    editor.destroy();
  });

  it('the link command refuses a script address', () => {
    const editor = make('<p>word</p>');
    editor.commands.selectAll();
    editor.commands.setLink({ href: 'javascript:alert(1)' });
    expect(editor.getHTML()).not.toContain('javascript:');
    editor.destroy();
  });
});

describe('the signature block', () => {
  it('reads as one sanitised block, and pasting never makes a second one', () => {
    const editor = make('<p>hi</p><div data-signature="s1"><p>Me</p><img src="x" onerror="alert(1)"><script>alert(2)</script></div>');
    const html = editor.getHTML();
    expect(html).toContain('<div data-signature="s1" dir="auto"><p>Me</p></div>');
    expect(html).not.toMatch(/onerror|<script/);
    expect(stripSignatureMarks('<div DATA-SIGNATURE="x" class="a">y</div><div data-signature>z</div>')).toBe('<div class="a">y</div><div>z</div>');
    editor.destroy();
  });

  it('is swapped in place and removed', () => {
    const editor = make('<p>a</p><div data-signature="one"><p>One</p></div><p>b</p>');
    setSignature(editor, { id: 'two', name: '', html: '<p>Two</p>' });
    expect(findSignature(editor)).toMatchObject({ id: 'two' });
    expect(editor.getHTML()).toMatch(/<p>a<\/p><div data-signature="two" dir="auto"><p>Two<\/p><\/div><p>b<\/p>/);
    setSignature(editor, null);
    expect(findSignature(editor)).toBeNull();
    editor.destroy();
  });

  // the composer reads its HTML after every keystroke with the block written from the cache: the message must
  // not differ from what the editor itself serialises
  it.each([
    ['no signature', '<p>a</p><p><b>b</b></p>'],
    ['only a signature', '<div data-signature="s"><p>Me</p></div>'],
    ['a signature between paragraphs', '<p>a</p><div data-signature="s"><p>Me</p></div><blockquote><p>quoted</p></blockquote>'],
    ['an unsafe signature and an id to escape', '<p>a</p><div data-signature="a&quot;&amp;<b>"><p>Me</p><img src="x" onerror="alert(1)"><a href="javascript:x">l</a></div>'],
    ['a picture signature', `<p>a</p><div data-signature="p"><p><img src="data:image/png;base64,${'iVBORw0KGgo'.repeat(200)}" width="120" alt="card"></p></div>`],
    ['an empty document', ''],
  ])('composerHtml equals getHTML: %s', (_name, content) => {
    const editor = make(content);
    expect(composerHtml(editor)).toBe(editor.getHTML());
    editor.destroy();
  });
});

describe('paragraph direction', () => {
  it('marks paragraphs without letters, also after an edit', () => {
    const editor = make('<p>123</p><p>abc</p><p></p>');
    const marked = () => [...editor.view.dom.querySelectorAll('p')].map((p) => p.classList.contains('no-letters'));
    expect(marked()).toEqual([true, false, true]);
    editor.commands.insertContentAt(2, 'x');
    expect(marked()).toEqual([false, false, true]);
    editor.destroy();
  });
});

describe('pictures', () => {
  it('serialise their size and the message style', () => {
    const editor = make('<p><img src="data:image/png;base64,AAAA" width="200" height="100" style="border:1px"></p>');
    expect(editor.getHTML()).toMatch(/<img src="data:image\/png;base64,AAAA" width="200" height="100" style="max-width: ?100%; ?height: ?auto;?">/);
    editor.destroy();
  });
});
