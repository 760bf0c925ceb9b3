// @vitest-environment jsdom
import { describe, expect, test, vi } from 'vitest';
import type { MessageDetail } from '../../desktop/types';
import { POLICY_ALLOWED, POLICY_BLOCKED, bodyBaseStyle } from '../render/render_message_body';
import { buildPrintDocument, flattenPositions, printStyle, scopeMessageCss } from './print_document';

const detail = (over: Partial<MessageDetail> = {}): MessageDetail => ({
  folder: 'INBOX',
  uid: 7,
  messageId: null,
  subject: 'Plans',
  from: { name: 'Sara', email: 'sara@x.test' },
  to: [{ name: null, email: 'a@x.test' }, { name: 'Omar', email: 'omar@x.test' }],
  cc: [],
  date: '2026-03-04T09:05:00Z',
  preview: '',
  flags: { seen: true, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords: [] },
  hasAttachments: false,
  size: 10,
  isBulk: false,
  sendAt: null,
  importance: 'normal',
  inReplyTo: null,
  references: [],
  smime: null,
  replyTo: [],
  bcc: [],
  html: '<p>Hello</p>',
  text: null,
  attachments: [],
  listUnsubscribe: null,
  readReceiptTo: null,
  readReceiptMatchesSender: false,
  ...over,
});

const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');
const rows = (dom: Document) =>
  [...dom.querySelectorAll('.zp-meta tr')].map((tr) => [tr.querySelector('th')!.textContent, tr.querySelector('td')!.textContent]);

// jsdom's style sheets take any text, so the scoping itself is checked in the chromium run (and end to end).
const realEngine = !navigator.userAgent.includes('jsdom');
const scoping = typeof (globalThis as { CSSScopeRule?: unknown }).CSSScopeRule === 'function';

describe('buildPrintDocument', () => {
  test.each([
    {
      name: 'English, all rows but Cc',
      lang: 'en',
      over: { attachments: [{ id: '2', filename: 'q1.pdf', mimeType: 'application/pdf', size: 2048, inline: false, contentId: null }] },
      dir: 'ltr',
      labels: ['From:', 'Sent:', 'To:', 'Attachments:'],
      toLabel: 'To:',
      to: 'a@x.test; Omar <omar@x.test>',
    },
    { name: 'Arabic, no sender', lang: 'ar', over: { from: null }, dir: 'rtl', labels: ['إلى:'], toLabel: 'إلى:', to: 'a@x.test؛ Omar <omar@x.test>', noDate: true },
  ])('$name', ({ lang, over, dir, labels, toLabel, to, noDate }) => {
    const out = buildPrintDocument(detail({ ...over, ...(noDate ? { date: null } : {}) }), lang, false);
    expect(out.html.startsWith('<!doctype html>')).toBe(true);
    const dom = parse(out.html);
    expect(dom.documentElement.getAttribute('dir')).toBe(dir);
    expect(dom.documentElement.getAttribute('lang')).toBe(lang);
    const got = rows(dom);
    expect(got.map((r) => r[0])).toEqual(labels);
    expect(got.find((r) => r[0] === toLabel)![1]).toBe(to);
    expect([...dom.body.children].map((e) => e.className)).toEqual(['zp-app', 'zp-subject', 'zp-meta', 'zp-rule', 'zp-body']);
    expect(dom.body.attributes.length).toBe(0);
    expect(dom.querySelector('.zp-body')!.textContent).toBe('Hello');
  });

  test('a subject of blanks gives the no-subject text as title and heading', () => {
    const out = buildPrintDocument(detail({ subject: '   ' }), 'en', false);
    const dom = parse(out.html);
    expect(out.title).toBe('(No subject)');
    expect(dom.title).toBe('(No subject)');
    expect(dom.querySelector('h1.zp-subject')!.textContent).toBe('(No subject)');
  });

  test('header values stay text, whatever markup they hold', () => {
    const evil = '<img src="http://127.0.0.1:9/x.png"><b>x</b>';
    const out = buildPrintDocument(
      detail({
        subject: evil,
        from: { name: evil, email: 'e@x.test' },
        attachments: [{ id: '2', filename: evil, mimeType: 'text/plain', size: 1, inline: false, contentId: null }],
      }),
      'en',
      false,
    );
    const dom = parse(out.html);
    expect(dom.querySelectorAll('img, b')).toHaveLength(0);
    expect(dom.title).toBe(evil);
    expect(dom.querySelector('h1')!.textContent).toBe(evil);
    expect(dom.querySelector('.zp-meta bdi')!.textContent).toBe(evil);
    expect(rows(dom)[3]![1]).toBe(`${evil} (1 B)`);
  });

  test.each([
    [false, POLICY_BLOCKED],
    [true, POLICY_ALLOWED],
  ])('with remote content allowed %s the head keeps the body policy first', (allow, policy) => {
    const dom = parse(buildPrintDocument(detail({ html: '<style>p{color:red}</style><p>x</p>' }), 'en', allow).html);
    const head = [...dom.head.children].map((e) =>
      e.localName === 'meta' ? `meta:${e.getAttribute('charset') ?? e.getAttribute('http-equiv') ?? e.getAttribute('name')}` : e.localName,
    );
    const styles = scoping ? ['style', 'style', 'style'] : ['style', 'style'];
    expect(head).toEqual(['meta:utf-8', 'meta:Content-Security-Policy', styles[0], 'meta:referrer', 'title', ...styles.slice(1)]);
    expect(dom.head.querySelector('meta[http-equiv]')!.getAttribute('content')).toBe(policy);
    const texts = [...dom.head.querySelectorAll('style')].map((s) => s.textContent);
    expect(texts[0]).toBe(bodyBaseStyle);
    expect(texts[texts.length - 1]).toBe(printStyle);
    expect(dom.querySelector('meta[name="referrer"]')!.getAttribute('content')).toBe('no-referrer');
  });

  test('remote pictures stay moved aside when not allowed', () => {
    const dom = parse(buildPrintDocument(detail({ html: '<img src="http://127.0.0.1:9/t.gif">' }), 'en', false).html);
    expect(dom.querySelector('img')!.hasAttribute('src')).toBe(false);
  });

  test('the body keeps its own direction', () => {
    const dom = parse(buildPrintDocument(detail({ html: '<html><body dir="rtl"><p>مرحبا</p></body></html>' }), 'en', false).html);
    expect(dom.querySelector('.zp-body')!.getAttribute('dir')).toBe('rtl');
  });

  test('without scoping in the engine the message styles are dropped', () => {
    vi.stubGlobal('CSSScopeRule', undefined);
    const dom = parse(buildPrintDocument(detail({ html: '<style>body{color:red}</style><p>x</p>' }), 'en', false).html);
    vi.unstubAllGlobals();
    expect([...dom.querySelectorAll('style')].map((s) => s.textContent)).toEqual([bodyBaseStyle, printStyle]);
  });
});

describe('flattenPositions', () => {
  test.each([
    ['position: fixed; top: 0', 'static'],
    ['position:absolute', 'static'],
    ['position: sticky', 'static'],
    ['position: relative', 'relative'],
    ['color: red', ''],
  ])('%s becomes %j', (style, position) => {
    const root = document.createElement('div');
    root.innerHTML = `<div><span style="${style}">x</span></div>`;
    flattenPositions(root);
    expect((root.querySelector('span') as HTMLElement).style.position).toBe(position);
  });
});

describe.runIf(realEngine)('scopeMessageCss in an engine that scopes', () => {
  test('keeps style, media and supports rules inside one scope, drops the rest', () => {
    const out = scopeMessageCss(
      "@import url(http://x.test/a.css);@font-face{font-family:X;src:url(data:,)}@keyframes k{from{opacity:0}}" +
        'body{color:red}@media print{p{color:blue}}@supports (display:grid){div{display:grid}}',
    );
    expect(out.startsWith('@scope (.zp-body){\n')).toBe(true);
    expect(out.endsWith('\n}\n')).toBe(true);
    expect(out).toContain('body { color: red; }');
    expect(out).toContain('@media print');
    expect(out).toContain('@supports');
    expect(out).not.toMatch(/font-face|keyframes|import/);
  });

  test.each(['', '%%% {}', '@font-face{font-family:X}'])('%j gives nothing', (css) => {
    expect(scopeMessageCss(css)).toBe('');
  });

  test('a value holding "</style>" cannot end the style element', () => {
    const out = buildPrintDocument(
      detail({ html: '<style>p::after{content:"\\3c/style>\\3c i id=out>x"}</style><p>x</p>' }),
      'en',
      false,
    );
    const dom = parse(out.html);
    expect(dom.getElementById('out')).toBeNull();
    expect(dom.head.querySelectorAll('style')).toHaveLength(3);
  });

  test('a body rule of the message reaches only the body area', () => {
    const out = buildPrintDocument(detail({ html: '<style>body,p{color:rgb(255, 0, 0)}</style><p>x</p>' }), 'en', false);
    const frame = document.createElement('iframe');
    document.body.append(frame);
    frame.contentDocument!.open();
    frame.contentDocument!.write(out.html);
    frame.contentDocument!.close();
    const win = frame.contentWindow!;
    const d = frame.contentDocument!;
    expect(win.getComputedStyle(d.querySelector('.zp-body p')!).color).toBe('rgb(255, 0, 0)');
    expect(win.getComputedStyle(d.querySelector('.zp-app')!).color).not.toBe('rgb(255, 0, 0)');
    expect(win.getComputedStyle(d.body).color).toBe('rgb(0, 0, 0)');
    frame.remove();
  });
});
