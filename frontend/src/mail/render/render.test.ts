// @vitest-environment jsdom
import DOMPurify from 'dompurify';
import { describe, expect, test, vi } from 'vitest';
import { escapeHtml } from './escape_html';
import { htmlToText } from './html_to_text';
import { isInlineUrl } from './inline_url';
import { neutraliseCss } from './neutralise_css';
import { plainTextToHtml } from './plain_text_to_html';
import { POLICY_ALLOWED, POLICY_BLOCKED, bodyBaseStyle, renderMessageBody } from './render_message_body';

const parse = (doc: string) => new DOMParser().parseFromString(doc, 'text/html');
const render = (html: string, allowRemote = false) => {
  const out = renderMessageBody({ html, text: null }, allowRemote);
  return { ...out, dom: parse(out.doc) };
};

describe('escapeHtml and isInlineUrl', () => {
  test('escapes the five characters', () => {
    expect(escapeHtml(`<a href="x" title='y'>&</a>`)).toBe('&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  });
  test.each([
    ['', true],
    ['#top', true],
    ['data:image/png;base64,AA', true],
    [' CID:part1', true],
    ['bl\tob:abc', true],
    ['d\u0000ata:x', true],
    ['https://tracker.test/p.gif', false],
    ['//tracker.test/p.gif', false],
    ['java\nscript:alert(1)', false],
    ['ftp://x', false],
  ])('%j inline: %s', (url, inline) => expect(isInlineUrl(url)).toBe(inline));
});

describe('plainTextToHtml', () => {
  const links = (html: string) => [...parse(html).querySelectorAll('a')].map((a) => a.getAttribute('href'));
  test.each([
    ['see https://example.org/a).', ['https://example.org/a'], ').'],
    ['(https://en.example.org/wiki/X_(y)) ok', ['https://en.example.org/wiki/X_(y)'], ') ok'],
    ['http://. nothing', [], 'http://. nothing'],
    ['http:// alone', [], 'http:// alone'],
    ['الرابط https://example.org/ar، ثم', ['https://example.org/ar'], '، ثم'],
    ['wait https://example.org/x…', ['https://example.org/x'], '…'],
    ['two http://a.test/1, HTTPS://b.test/2?', ['http://a.test/1', 'HTTPS://b.test/2'], '?'],
    ['q https://x.test/?a=1&b="2"', ['https://x.test/?a=1&b='], '"2"'],
  ])('%j', (text, expected, tail) => {
    const html = plainTextToHtml(text);
    const div = parse(html).body.firstElementChild!;
    expect(div.className).toBe('kavrin-text');
    expect(div.getAttribute('dir')).toBe('auto');
    expect(links(html)).toEqual(expected);
    expect(div.textContent).toBe(text);
    expect(div.textContent!.endsWith(tail)).toBe(true);
  });
  test('markup in the text stays text', () => {
    const div = parse(plainTextToHtml('<img src=x onerror=alert(1)>\nline two')).body.firstElementChild!;
    expect(div.children).toHaveLength(0);
    expect(div.textContent).toBe('<img src=x onerror=alert(1)>\nline two');
  });
});

describe('neutraliseCss', () => {
  test.each([
    ['color: red', null],
    ['background: url(data:image/png;base64,AA)', null],
    ['background: url("cid:logo")', null],
    ['content: "\\2014"', null],
    ['background: url(https://t.test/a)', 'background: none'],
    ["background:url( 'HTTP://t.test/a' )", 'background:none'],
    ['background: url(//t.test/a)', 'background: none'],
    ['@import url(https://t.test/s.css); p{color:red}', ' p{color:red}'],
    ['@import "https://t.test/s.css"', ''],
    ['\\40 import "https://t.test/s.css"; b{}', ' b{}'],
    ['background: \\75 rl(https://t.test/a)', 'background: none'],
    ['background: \\000075\\72\\6C(https://t.test/a)', 'background: none'],
    ['background: \\75\r\nrl(https://t.test/a)', 'background: none'],
    ['background: u\\rl(https://t.test/a)', 'background: none'],
    ['background: url(https://t.test/unclosed', 'background: none'],
    ['background: url("https://t.test/unclosed', 'background: none'],
    ['background-image: image-set("https://t.test/a.png" 1x)', 'background-image: none'],
    ['background-image: -webkit-image-set(url(https://t.test/a.png) 1x, url(data:x) 2x)', 'background-image: none'],
    ['background-image: image-set(url(data:a) 1x, "data:b" 2x)', null],
    ['background-image: image-set(image-set("https://t.test/n.png" 1x) 1x)', 'background-image: none'],
    ['background-image: image-set(image-set(image-set("https://t.test/n.png" 1x) 1x) 1x)', 'background-image: image-set(none 1x)'],
    ['a[href^="a"]{background:url(https://t.test/?a)}', 'a[href^="a"]{background:none}'],
    ['@font-face{src:url(https://t.test/f.woff)}', '@font-face{src:none}'],
    ['li{list-style-image:url(https://t.test/l)}', 'li{list-style-image:none}'],
  ])('%j', (css, expected) => expect(neutraliseCss(css)).toBe(expected));

  test('an escape is decoded to at most U+10FFFF and never to a surrogate', () => {
    expect(neutraliseCss('a{b:\\0 url(https://x)}')).toBe('a{b:\ufffdnone}');
    expect(neutraliseCss('a{b:\\D800 url(https://x)}')).toBe('a{b:\ufffdnone}');
    expect(neutraliseCss('a{b:\\110000 url(https://x)}')).toBe('a{b:\ufffdnone}');
  });
  test('decoded markup cannot close the style element', () => {
    const out = neutraliseCss('\\3c /style\\3e \\3c img src=https://t.test/x\\3e {background:url(https://t.test/y)}')!;
    expect(out).not.toContain('<');
    const doc = render(`<style>\\3c /style\\3e \\3c img src=https://t.test/x\\3e {background:url(https://t.test/y)}</style><p>hi</p>`).dom;
    expect(doc.querySelectorAll('img')).toHaveLength(0);
    expect(doc.body.textContent).toBe('hi');
  });
  test('10^5 unclosed url( stays linear', () => {
    const css = 'a{b:url('.repeat(100000);
    const t0 = performance.now();
    expect(neutraliseCss(css)).toBe('a{b:none');
    expect(performance.now() - t0).toBeLessThan(2000);
  });
});

describe('renderMessageBody', () => {
  test('head begins with the policy, then the base style, then the message styles', () => {
    const { dom, blocked } = render('<style>p{color:green}</style><p>x</p>');
    const head = [...dom.head.children];
    expect(head.map((e) => e.localName)).toEqual(['meta', 'style', 'style']);
    expect(head[0]!.getAttribute('http-equiv')).toBe('Content-Security-Policy');
    expect(head[0]!.getAttribute('content')).toBe(POLICY_BLOCKED);
    expect(head[1]!.textContent).toBe(bodyBaseStyle);
    expect(head[2]!.textContent).toBe('p{color:green}');
    expect(blocked).toBe(0);
  });
  test('the document starts with a doctype', () => {
    expect(render('<p>x</p>').doc.startsWith('<!doctype html><html>')).toBe(true);
  });
  test.each([
    ['<img src="https://t.test/p.gif">', 'img', 'src', 'https://t.test/p.gif', 1],
    ['<img src="cid:logo">', 'img', 'src', null, 0],
    ['<img src="data:image/gif;base64,R0lGOD">', 'img', 'src', null, 0],
    ['<img srcset="cid:a 1x">', 'img', 'srcset', 'cid:a 1x', 1],
    ['<picture><source srcset="https://t.test/a 1x"><img src="cid:a"></picture>', 'source', 'srcset', 'https://t.test/a 1x', 1],
    ['<video poster="https://t.test/v.jpg"></video>', 'video', 'poster', 'https://t.test/v.jpg', 1],
    ['<audio src="https://t.test/a.mp3"></audio>', 'audio', 'src', 'https://t.test/a.mp3', 1],
    ['<video><source src="https://t.test/v.mp4"></video>', 'source', 'src', 'https://t.test/v.mp4', 1],
    ['<table background="https://t.test/bg.png"><tr><td>x</td></tr></table>', 'table', 'background', 'https://t.test/bg.png', 1],
    ['<svg><image href="https://t.test/i.png"></image></svg>', 'image', 'href', 'https://t.test/i.png', 1],
    ['<svg><image xlink:href="https://t.test/i.png"></image></svg>', 'image', 'xlink:href', 'https://t.test/i.png', 1],
    ['<svg><filter><feImage href="https://t.test/f.png"></feImage></filter></svg>', 'feimage', 'href', 'https://t.test/f.png', 1],
  ])('%s', (html, tag, attr, moved, count) => {
    const { dom, blocked } = render(html);
    const el = [...dom.body.querySelectorAll('*')].find((e) => e.localName.toLowerCase() === tag)!;
    expect(el).toBeTruthy();
    if (moved !== null) {
      expect(el.hasAttribute(attr)).toBe(false);
      expect(el.getAttribute(`data-kavrin-${attr.replace(':', '-')}`)).toBe(moved);
    } else {
      expect(el.hasAttribute(attr)).toBe(true);
    }
    expect(blocked).toBe(count);
  });
  test('body background is moved too', () => {
    const { dom, blocked } = render('<html><body background="https://t.test/b.png"><p>x</p></body></html>');
    expect(dom.body.getAttribute('data-kavrin-background')).toBe('https://t.test/b.png');
    expect(blocked).toBe(1);
  });
  test('styles: attribute backgrounds, @import, escaped url and SVG paint are neutralised', () => {
    const { dom, blocked } = render(
      '<style>@import url(https://t.test/s.css);p{color:red}</style>' +
        '<div style="background:url(https://t.test/d.png)">a</div>' +
        '<div style="background:\\75\\72\\6c(https://t.test/e.png)">b</div>' +
        '<svg><rect fill="url(https://t.test/f.svg#p)" filter="url(https://t.test/g.svg#f)"></rect></svg>',
    );
    expect(dom.head.querySelectorAll('style')[1]!.textContent).toBe('p{color:red}');
    const divs = dom.body.querySelectorAll('div');
    expect(divs[0]!.getAttribute('style')).toBe('background:none');
    expect(divs[1]!.getAttribute('style')).toBe('background:none');
    expect(dom.querySelector('rect')!.getAttribute('fill')).toBe('none');
    expect(dom.querySelector('rect')!.getAttribute('filter')).toBe('none');
    expect(blocked).toBe(5);
  });
  test('allowed remote content: nothing moved or counted, the permissive policy, links still made safe', () => {
    const { dom, blocked } = render('<img src="https://t.test/p.gif" srcset="https://t.test/q 2x"><a href="https://x.test">x</a><map><area href="https://y.test"></map>', true);
    expect(blocked).toBe(0);
    expect(dom.querySelector('img')!.getAttribute('src')).toBe('https://t.test/p.gif');
    expect(dom.querySelector('img')!.getAttribute('srcset')).toBe('https://t.test/q 2x');
    expect(dom.querySelector('meta')!.getAttribute('content')).toBe(POLICY_ALLOWED);
    for (const el of dom.querySelectorAll('a, area')) {
      expect(el.getAttribute('target')).toBe('_blank');
      expect(el.getAttribute('rel')).toBe('noopener noreferrer');
    }
  });
  test('active content never survives; style and data- attributes do', () => {
    const { dom } = render(
      '<meta http-equiv="refresh" content="0;url=https://t.test/r"><link rel="stylesheet" href="https://t.test/s.css"><base href="https://t.test/">' +
        '<script>alert(1)</script><iframe srcdoc="<script>alert(1)</script>"></iframe><object data="https://t.test/o"></object>' +
        '<embed src="https://t.test/e"><form action="https://t.test/f"><input name="q"><button>go</button><textarea></textarea><select></select></form>' +
        '<a href="javascript:alert(1)" onclick="alert(2)" data-x="1">j</a><img src="cid:a" onerror="alert(3)"><style>b{}</style>',
    );
    expect(dom.querySelectorAll('script, iframe, frame, object, embed, form, input, button, textarea, select, link, base')).toHaveLength(0);
    expect(dom.querySelectorAll('meta')).toHaveLength(1);
    const a = dom.querySelector('a')!;
    expect(a.hasAttribute('href')).toBe(false);
    expect(a.hasAttribute('onclick')).toBe(false);
    expect(a.getAttribute('data-x')).toBe('1');
    expect(dom.querySelector('img')!.hasAttribute('onerror')).toBe(false);
    expect([...dom.querySelectorAll('style')].map((s) => s.textContent)).toEqual([bodyBaseStyle, 'b{}']);
  });
  test('a body keeps its own direction, else reads auto', () => {
    expect(render('<p>x</p>').dom.body.getAttribute('dir')).toBe('auto');
    expect(render('<html><body dir="rtl"><p>x</p></body></html>').dom.body.getAttribute('dir')).toBe('rtl');
  });
  // automatic directions are parsed as marks and given back: each comes back as written, in its place
  test.each([
    ['<div dir="auto" class="a">x<p dir="AUTO">y</p></div>', '<div dir="auto" class="a">x<p dir="AUTO">y</p></div>'],
    ['<p title="t" dir="Auto">y</p><p dir="rtl">z</p>', '<p title="t" dir="Auto">y</p><p dir="rtl">z</p>'],
    ['<p dir="x-kavrin-dir-0">a</p><p dir="auto">b</p>', '<p dir="x-kavrin-dir-0">a</p><p dir="auto">b</p>'],
    ['<p dir="X-KAVRIN-DIR-9">dir="x-kavrin-dir-0"</p>', '<p dir="X-KAVRIN-DIR-9">dir="x-kavrin-dir-0"</p>'],
  ])('directions of %s are kept', (html, body) => {
    expect(render(html).dom.body.innerHTML).toBe(body);
  });
  test('a text body keeps its box of automatic direction', () => {
    expect(renderMessageBody({ html: null, text: 'שלום' }, false).doc).toContain('<body dir="auto"><div class="kavrin-text" dir="auto">שלום</div>');
  });
  test('text bodies are linked and escaped; an empty body still renders', () => {
    const out = renderMessageBody({ html: null, text: 'see https://example.org/a).' }, false);
    const dom = parse(out.doc);
    expect(dom.querySelector('div.kavrin-text a')!.getAttribute('href')).toBe('https://example.org/a');
    expect(out.blocked).toBe(0);
    expect(parse(renderMessageBody({ html: null, text: null }, false).doc).body.getAttribute('dir')).toBe('auto');
    expect(renderMessageBody({ html: '', text: 'ignored' }, false).doc).not.toContain('ignored');
  });
  test('clobbering names are removed', () => {
    const { dom } = render('<img name="body" src="cid:a"><img name="documentElement" src="cid:b"><a id="querySelector">q</a>');
    for (const el of dom.body.querySelectorAll('img, a')) {
      expect(el.hasAttribute('name')).toBe(false);
      expect(el.hasAttribute('id')).toBe(false);
    }
  });
  test('the hooks are removed after every call, also after a throw', () => {
    const add = vi.spyOn(DOMPurify, 'addHook');
    const remove = vi.spyOn(DOMPurify, 'removeHook');
    render('<img src="https://t.test/x">');
    expect(remove).toHaveBeenCalledTimes(2);
    const sanitize = vi.spyOn(DOMPurify, 'sanitize').mockImplementation(() => {
      throw new Error('boom');
    });
    expect(() => render('<p>x</p>')).toThrow('boom');
    sanitize.mockRestore();
    expect(remove).toHaveBeenCalledTimes(4);
    for (const [i, call] of add.mock.calls.entries()) expect(remove.mock.calls[i]).toEqual(call);
    add.mockRestore();
    remove.mockRestore();
    // nothing left behind: a plain sanitise keeps a remote src and counts nothing
    expect(DOMPurify.sanitize('<img src="https://t.test/x">')).toContain('src="https://t.test/x"');
    expect(render('<p>x</p>', true).blocked).toBe(0);
  });
  test('one call never counts another call’s neutralisations', () => {
    expect(render('<img src="https://t.test/1"><img src="https://t.test/2">').blocked).toBe(2);
    expect(render('<img src="https://t.test/3">').blocked).toBe(1);
  });
});

describe('htmlToText', () => {
  test.each([
    ['<p>a</p><p>b</p>', 'a\nb'],
    ['<ul><li>one</li><li>two</li></ul>', '• one\n• two'],
    ['a<br><br><br><br>b', 'a\n\nb'],
    ['<table><tr><td>x</td><td>y</td></tr></table>', 'x\ty'],
    ['<style>p{}</style><title>t</title><script>s()</script><p>body  </p>', 'body'],
    ['', ''],
  ])('%j', (html, text) => expect(htmlToText(html)).toBe(text));
});
