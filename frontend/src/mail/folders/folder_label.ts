import type { Folder, FolderRole } from '../../desktop/types';
import type { Translate } from '../../i18n/translate';

export type Role = Exclude<FolderRole, null>;

/** Special folders first, in this order; folders without a role after them. */
export const roleOrder: readonly Role[] = ['inbox', 'snoozed', 'drafts', 'sent', 'trash', 'junk', 'archive'];

export const roleLabelKeys: Readonly<Record<Role, string>> = {
  inbox: 'inbox',
  drafts: 'drafts',
  sent: 'sent',
  trash: 'trash',
  junk: 'junk',
  archive: 'archiveFolder',
  snoozed: 'snoozedFolder',
};

/** How every view names a folder: its role's name, else its own. */
export function folderLabel(folder: Pick<Folder, 'name' | 'role'>, t: Translate): string {
  return folder.role ? t(roleLabelKeys[folder.role]) : folder.name;
}

function roleRank(role: FolderRole): number {
  const at = role ? roleOrder.indexOf(role) : -1;
  return at < 0 ? roleOrder.length : at;
}

let collator: Intl.Collator | null = null;

/** Role rank, then the names under the engine's default collation (the shell pins its languages). */
export function compareFolders(a: Pick<Folder, 'name' | 'role'>, b: Pick<Folder, 'name' | 'role'>): number {
  collator ??= new Intl.Collator();
  return roleRank(a.role) - roleRank(b.role) || collator.compare(a.name, b.name);
}

export function folderByRole<F extends Pick<Folder, 'role'>>(folders: readonly F[], role: Role): F | undefined {
  return folders.find((f) => f.role === role);
}
