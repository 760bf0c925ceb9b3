import { render, screen } from '@testing-library/react';
import { StartPage, errorText } from './start_page';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('StartPage', () => {
  it('shows the product name and the account count from list_accounts', async () => {
    const answer = deferred<never[]>();
    const listAccounts = vi.fn(() => answer.promise);
    render(<StartPage api={{ listAccounts }} composeId={null} />);
    expect(screen.getByRole('heading', { name: 'Velomir' })).toBeInTheDocument();
    answer.resolve([{}, {}] as never[]);
    expect(await screen.findByTestId('account-count')).toHaveTextContent('٢');
    expect(listAccounts).toHaveBeenCalledTimes(1);
  });

  it('shows the error of a failed call', async () => {
    const listAccounts = vi.fn(() => Promise.reject({ code: 'io', message: 'disk' }));
    render(<StartPage api={{ listAccounts }} composeId={null} />);
    expect(await screen.findByRole('alert')).toHaveTextContent('io: disk');
  });

  it('a compose page shows its id and asks for no accounts', () => {
    const listAccounts = vi.fn(() => Promise.resolve([]));
    render(<StartPage api={{ listAccounts }} composeId="c-1" />);
    expect(screen.getByTestId('compose-id')).toHaveTextContent('c-1');
    expect(listAccounts).not.toHaveBeenCalled();
  });
});

describe('errorText', () => {
  it.each([
    ['shell refusal', 'not allowed', 'not allowed'],
    ['command error', { code: 'auth', message: 'bad password' }, 'auth: bad password'],
    ['message only', { message: 'x' }, 'x'],
    ['anything else', 42, '42'],
  ])('%s', (_name, err, text) => {
    expect(errorText(err)).toBe(text);
  });
});
