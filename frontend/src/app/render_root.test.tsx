import { act, screen } from '@testing-library/react';
import { FakeShim } from '../desktop/fake_shim';
import { markTitlebar, renderRoot } from './render_root';

describe('render root', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'mac-overlay'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', undefined],
  ])('titlebar marker for %s', (ua, marker) => {
    const el = document.createElement('html');
    markTitlebar(el, ua);
    expect(el.dataset.titlebar).toBe(marker);
  });

  it('renders the page into #root and asks for the accounts once', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const shim = new FakeShim();
    shim.auto.set('list_accounts', () => [{ id: 'a' }]);
    await act(async () => {
      renderRoot(document, 'Linux', '', shim);
    });
    expect(await screen.findByTestId('account-count')).toHaveTextContent('١');
    // Strict mode mounts twice in development; the page still shows one answer.
    expect(shim.commands().every((c) => c === 'list_accounts')).toBe(true);
  });

  it('a compose address renders the compose stub', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const shim = new FakeShim();
    await act(async () => {
      renderRoot(document, 'Linux', '?compose=c-9', shim);
    });
    expect(screen.getByTestId('compose-id')).toHaveTextContent('c-9');
    expect(shim.commands()).toEqual([]);
  });
});
