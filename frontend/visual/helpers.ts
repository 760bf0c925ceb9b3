// A test-only page (never part of the build): the text helpers' results in right-to-left and left-to-right
// containers, light and dark, to look at how the engine lays out isolated fragments. Everything is text.
import { translate } from '../src/i18n/translate';
import { isolateAuto, isolateLtr } from '../src/shared/format/bidi';
import { formatNumber, formatSize } from '../src/shared/format/format_number';
import { initialsOf } from '../src/shared/address/initials';
import { formatSearchQuery } from '../src/mail/search/format_search';

function el(tag: string, className: string | null, text?: string): HTMLElement {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function section(lang: 'ar' | 'en', theme: string): HTMLElement {
  const t = (key: string, params?: Record<string, string | number>) => translate(lang, key, params);
  const box = el('div', 'box');
  box.dir = lang === 'ar' ? 'rtl' : 'ltr';
  box.lang = lang;
  box.dataset.shot = `${lang}-${theme}`;
  box.append(el('h2', null, lang === 'ar' ? 'RTL' : 'LTR'));
  box.append(el('p', null, t('removeAccountConfirm', { email: isolateLtr('sara.ali@example.org') })));
  box.append(el('p', null, t('searchUnknownFilter', { name: isolateLtr('is:unknownthing') })));
  box.append(el('p', null, t('searchFiltersOn', { list: formatSearchQuery({ from: 'ali@x.org', unread: true }, lang) })));
  box.append(el('p', null, t('attachReadFailed', { name: isolateAuto('invoice\u202Efdp.exe') })));
  box.append(el('p', null, `${formatSize(26214400, lang)} · ${formatSize(1536, lang)} · ${formatNumber(1234567, lang)}`));
  box.append(el('p', null, `${t('attachments', { n: 11 })} · ${t('convMessages', { n: 2 })} · ${t('ctMembersCount', { n: 103 })}`));
  const avatars = el('div', 'avatars');
  for (const name of ['محمد الأمين', 'عبد الرحمن', 'علي حسن', 'jane.doe@example.org']) avatars.append(el('div', 'avatar', initialsOf(name)));
  box.append(avatars);
  return box;
}

const root = document.getElementById('root')!;
for (const theme of ['light', 'dark']) {
  const column = el('div', `theme ${theme}`);
  column.append(section('ar', theme), section('en', theme));
  root.append(column);
}
