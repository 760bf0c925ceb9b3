import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Contact } from '../desktop/types';
import { useMail } from '../mail/store/store_context';
import { renderWithStore } from '../testing/render_app';
import { account, flush, folder } from '../testing/store_harness';
import type { AddressBook, Person } from './address_book';
import { PeopleView } from './people_view';

const person = (id: string, fields: Partial<Person>): Person => ({
  id, name: '', emails: [], phones: [], company: '', jobTitle: '', notes: '', favorite: false, ...fields,
});

function Host() {
  const ready = useMail((s) => s.ready);
  return ready ? <PeopleView /> : null;
}

async function openPeople(book: AddressBook, contacts: Contact[] = []) {
  const h = renderWithStore(<Host />);
  await h.start([account('a')], { a: [folder('INBOX'), folder('Junk', { role: 'junk' })] });
  act(() => h.state().setPrefs({ lang: 'en' }));
  await act(async () => {
    h.last('getAddressBook').answer.resolve(book as never);
    h.last('listContacts').answer.resolve(contacts);
    await flush();
  });
  return { ...h, user: userEvent.setup() };
}

const saved = (h: Awaited<ReturnType<typeof openPeople>>) => h.last('saveAddressBook').args[0] as AddressBook;

// Under jsdom Fluent's focus manager may keep a dialog that opens as a menu closes marked aria-hidden (its
// motion never ends here): the dialogs are found by their marks and their controls with hidden ones included.
async function shown(selector: string): Promise<HTMLElement> {
  return waitFor(() => {
    const el = document.querySelector<HTMLElement>(selector);
    if (!el) throw new Error(`no ${selector}`);
    return el;
  });
}
const hidden = { hidden: true };

async function answerSave(h: Awaited<ReturnType<typeof openPeople>>) {
  await act(async () => {
    h.last('saveAddressBook').answer.resolve(null);
    await flush();
  });
}

describe('the people view', () => {
  it('imports the same file twice in a row, with the preview counting new, merged and skipped people', async () => {
    const h = await openPeople({ people: [person('p-1', { name: 'Sara', emails: ['sara@x.org'] })], groups: [] });
    const input = document.querySelector<HTMLInputElement>('[data-contact-file-input]')!;
    const file = new File(
      ['BEGIN:VCARD\r\nFN:Sara H\r\nEMAIL:SARA@x.org\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Omar\r\nEMAIL:o@x.org\r\nEND:VCARD\r\nBEGIN:VCARD\r\nEMAIL:bad\r\nEND:VCARD\r\n'],
      'team.vcf',
      { type: 'text/vcard' },
    );
    for (const round of [1, 2]) {
      await h.user.upload(input, file);
      const dialog = await shown('[data-contact-import]');
      expect(input.value).toBe('');
      expect(dialog).toHaveTextContent('Import \u2068team.vcf\u2069');
      const counts = [...dialog.querySelectorAll('dd')].map((d) => d.textContent);
      expect(counts).toEqual(['1', '1', '1']);
      expect(dialog).toHaveTextContent('Sara H, Omar');
      if (round === 1) {
        await h.user.click(within(dialog).getByRole('button', { name: 'Cancel', ...hidden }));
        await waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull());
      }
    }
    await h.user.click(screen.getByRole('button', { name: 'Import', ...hidden }));
    expect(saved(h).people.map((p) => [p.id, p.name, p.emails])).toEqual([
      ['p-1', 'Sara', ['sara@x.org']],
      [expect.stringMatching(/^p-/), 'Omar', ['o@x.org']],
    ]);
    await answerSave(h);
    expect(h.notices.at(-1)).toMatchObject({ title: 'Contacts imported: 1 new, 1 merged.', intent: 'success' });
    await waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull());
  });

  it.each([
    ['too large', new File([new Uint8Array(5242881)], 'big.vcf'), 'This file is larger than 5 MB, so it can’t be imported.'],
    ['of no known kind', new File(['Phone,Notes\n1,2\n'], 'x.csv', { type: 'text/csv' }), 'This file doesn’t look like a vCard or CSV file of contacts.'],
  ])('refuses a file %s with a notice and no dialog', async (_name, file, notice) => {
    const h = await openPeople({ people: [], groups: [] });
    await h.user.upload(document.querySelector<HTMLInputElement>('[data-contact-file-input]')!, file);
    await waitFor(() => expect(h.notices.at(-1)).toMatchObject({ title: notice, intent: 'error' }));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('blocks a new contact whose address is saved, offers the merge and keeps the saved id', async () => {
    const h = await openPeople({ people: [person('p-1', { name: 'Sara', emails: ['sara@x.org'], phones: ['1'] })], groups: [] });
    await h.user.click(screen.getByRole('button', { name: 'New contact' }));
    const dialog = await shown('[data-contact-dialog]');
    await h.user.click(within(dialog).getByLabelText('Email 1'));
    await h.user.paste('SARA@x.org');
    await h.user.click(within(dialog).getByLabelText('Phone 1'));
    await h.user.paste('2');
    expect(within(dialog).getByText('\u2068SARA@x.org\u2069 is already saved for \u2068Sara\u2069.')).toBeInTheDocument();
    await h.user.click(within(dialog).getByRole('button', { name: 'Save', ...hidden }));
    expect(within(dialog).getByRole('button', { name: 'Merge with this contact', ...hidden })).toHaveFocus();
    expect(h.calls('saveAddressBook')).toHaveLength(0);
    await h.user.click(within(dialog).getByRole('button', { name: 'Merge with this contact', ...hidden }));
    expect(saved(h).people).toEqual([person('p-1', { name: 'Sara', emails: ['sara@x.org'], phones: ['1', '2'] })]);
    await answerSave(h);
    expect(h.notices.at(-1)).toMatchObject({ title: 'Contacts merged' });
    await waitFor(() => expect(document.querySelector('[data-person-details] h2')).toHaveTextContent('Sara'));
  });

  it('shows the form problems and focuses the first of them', async () => {
    const h = await openPeople({ people: [], groups: [] });
    await h.user.click(within(document.querySelector<HTMLElement>('[data-people-view] section')!).getAllByRole('button', { name: 'New contact' })[0]!);
    const dialog = await shown('[data-contact-dialog]');
    await h.user.click(within(dialog).getByRole('button', { name: 'Save', ...hidden }));
    expect(await within(dialog).findByText('Enter a name or an email address.')).toBeInTheDocument();
    await waitFor(() => expect(within(dialog).getByLabelText('Name')).toHaveFocus());
    await h.user.click(within(dialog).getByLabelText('Name'));
    await h.user.paste('X');
    await h.user.click(within(dialog).getByRole('button', { name: 'Add email', ...hidden }));
    await h.user.click(within(dialog).getByLabelText('Email 2'));
    await h.user.paste('not-an-address');
    await h.user.click(within(dialog).getByRole('button', { name: 'Save', ...hidden }));
    await waitFor(() => expect(within(dialog).getByLabelText('Email 2')).toHaveFocus());
  });

  it('opens a phone through the link opener, the number left to right and its icon at the start in Arabic', async () => {
    const h = await openPeople({ people: [person('p-1', { name: 'Sara', emails: ['s@x.org'], phones: ['+964 770 000 0001'] })], groups: [] });
    act(() => h.state().setPrefs({ lang: 'ar' }));
    await h.user.click(screen.getByRole('button', { name: /^Sara/ }));
    const call = screen.getByRole('link', { name: 'الاتصال بالرقم +964 770 000 0001' });
    expect(call.closest('[dir="ltr"]')).toBeNull();
    expect(within(call).getByText('+964 770 000 0001')).toHaveAttribute('dir', 'ltr');
    await h.user.click(call);
    expect(h.api.links).toEqual(['tel:+9647700000001']);
  });

  it('deletes a person and its addresses from every group, keeping the groups', async () => {
    const h = await openPeople({
      people: [person('p-1', { name: 'Sara', emails: ['sara@x.org', 's2@x.org'] }), person('p-2', { name: 'Omar', emails: ['o@x.org'] })],
      groups: [{ id: 'g-1', name: 'Team', members: ['S2@x.org', 'o@x.org'] }],
    });
    await h.user.click(screen.getByRole('button', { name: /^Sara/ }));
    await h.user.click(within(document.querySelector<HTMLElement>('[data-person-details]')!).getByRole('button', { name: 'Delete' }));
    await h.user.click(within(await shown('[role="alertdialog"]')).getByRole('button', { name: 'Delete', ...hidden }));
    expect(saved(h)).toEqual({ people: [person('p-2', { name: 'Omar', emails: ['o@x.org'] })], groups: [{ id: 'g-1', name: 'Team', members: ['o@x.org'] }] });
    await answerSave(h);
    expect(h.notices.at(-1)).toMatchObject({ title: 'Contact deleted' });
    expect(screen.getByText('Select a contact to see the details')).toBeInTheDocument();
  });

  it('removes a group member and puts it back at its place on undo', async () => {
    const h = await openPeople({ people: [], groups: [{ id: 'g-1', name: 'Team', members: ['a@x.org', 'b@x.org', 'c@x.org'] }] });
    await h.user.click(screen.getByRole('button', { name: /^Team/ }));
    await h.user.click(screen.getByRole('button', { name: 'Remove from group: b@x.org' }));
    expect(saved(h).groups[0]!.members).toEqual(['a@x.org', 'c@x.org']);
    await answerSave(h);
    const notice = h.notices.at(-1)!;
    expect(notice.title).toBe('b@x.org was removed from the group');
    await act(async () => {
      notice.action!.run();
      await flush();
    });
    expect(saved(h).groups[0]!.members).toEqual(['a@x.org', 'b@x.org', 'c@x.org']);
  });

  it('hides the details of a selection the search no longer lists, and moves between rows with the arrows', async () => {
    const h = await openPeople({ people: [person('p-1', { name: 'Sara', emails: ['s@x.org'] }), person('p-2', { name: 'Omar', emails: ['o@x.org'] })], groups: [] });
    await h.user.click(screen.getByRole('button', { name: /^Sara/ }));
    expect(document.querySelector('[data-person-details]')).not.toBeNull();
    await h.user.keyboard('{ArrowUp}');
    expect(screen.getByRole('button', { name: /^Omar/ })).toHaveFocus();
    await h.user.click(screen.getByRole('searchbox', { name: 'Search people' }));
    await h.user.paste('oma');
    expect(document.querySelector('[data-person-details]')).toBeNull();
    await h.user.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(document.querySelector('[data-person-details]')).not.toBeNull();
  });

  it('exports the chosen people with a mixed select-all box, and gives the focus back to the manage menu', async () => {
    const h = await openPeople({ people: [person('p-1', { name: 'Sara Haddad', emails: ['s@x.org'] }), person('p-2', { name: 'Omar', emails: ['o@x.org'] })], groups: [] });
    await h.user.click(screen.getByRole('button', { name: 'Manage' }));
    await h.user.click(await screen.findByRole('menuitem', { name: 'Export contacts' }));
    const dialog = await shown('[data-contact-export]');
    const all = within(dialog).getByRole('checkbox', { name: 'Select all (2)', ...hidden });
    expect(all).toBeChecked();
    await h.user.click(within(dialog).getByRole('checkbox', { name: 'Omar', ...hidden }));
    expect(all).toBePartiallyChecked();
    await h.user.click(within(dialog).getByRole('button', { name: 'Export (1)', ...hidden }));
    expect(h.last('saveTextFile').args).toEqual([
      'contacts.vcf',
      'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Haddad;Sara;;;\r\nFN:Sara Haddad\r\nEMAIL;TYPE=INTERNET:s@x.org\r\nEND:VCARD\r\n',
    ]);
    await act(async () => {
      h.last('saveTextFile').answer.resolve(null);
      await flush();
    });
    expect(h.notices.at(-1)).toMatchObject({ title: 'Contacts exported' });
    await waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull());
    await waitFor(() => expect(screen.getByRole('button', { name: 'Manage' })).toHaveFocus());
  });

  it('lists as frequent neither robots nor senders seen only in Junk', async () => {
    const h = await openPeople({ people: [], groups: [] }, [
      { email: 'friend@x.org', name: 'Friend', count: 3, lastUsed: '' },
      { email: 'no-reply@x.org', name: null, count: 9, lastUsed: '' },
      { email: 'spam@x.org', name: null, count: 1, lastUsed: '' },
    ]);
    await act(async () => {
      h.last('listMessages').answer.resolve([{ ...(await import('../testing/messages')).summary({ folder: 'Junk', from: { name: null, email: 'spam@x.org' } }) }]);
      await flush();
    });
    await act(async () => {
      h.last('search').answer.resolve([]);
      await flush();
    });
    await h.user.click(screen.getByRole('button', { name: /^Frequent contacts/ }));
    const list = document.querySelector<HTMLElement>('[data-people-list]')!;
    expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual(['FRFriendfriend@x.org']);
  });

  it('checks a new group on save and opens its view once saved', async () => {
    const h = await openPeople({ people: [person('p-1', { name: 'Sara', emails: ['s@x.org'] })], groups: [{ id: 'g-1', name: 'Team', members: [] }] });
    await h.user.click(screen.getByRole('button', { name: 'New group' }));
    const dialog = await shown('[data-group-dialog]');
    await h.user.click(within(dialog).getByRole('button', { name: 'Save', ...hidden }));
    expect(dialog).toHaveTextContent('Give the group a name.');
    await h.user.click(within(dialog).getByRole('textbox', { name: 'Group name', ...hidden }));
    await h.user.paste(' team ');
    expect(dialog).toHaveTextContent('There is already a group with this name.');
    await h.user.clear(within(dialog).getByRole('textbox', { name: 'Group name', ...hidden }));
    await h.user.click(within(dialog).getByRole('textbox', { name: 'Group name', ...hidden }));
    await h.user.paste('Family');
    await h.user.click(within(dialog).getByRole('combobox', { name: 'Members', ...hidden }));
    await h.user.paste('Sara <s@x.org>, bad;');
    await h.user.click(within(dialog).getByRole('button', { name: 'Save', ...hidden }));
    expect(dialog).toHaveTextContent('Some members aren’t valid email addresses.');
    expect(h.calls('saveAddressBook')).toHaveLength(0);
    await h.user.click(within(dialog).getByRole('option', { name: 'Remove “bad”', ...hidden }));
    await h.user.click(within(dialog).getByRole('button', { name: 'Save', ...hidden }));
    expect(saved(h).groups.at(-1)).toEqual({ id: expect.stringMatching(/^g-/), name: 'Family', members: ['s@x.org'] });
    await answerSave(h);
    expect(h.notices.at(-1)).toMatchObject({ title: 'Group saved' });
    await waitFor(() => expect(document.querySelector('[data-group-head] h3')).toHaveTextContent('Family'));
  });
});
