import { ArchiveRegular } from '@fluentui/react-icons/svg/archive';
import { ClockRegular } from '@fluentui/react-icons/svg/clock';
import { DeleteRegular } from '@fluentui/react-icons/svg/delete';
import { DraftsRegular } from '@fluentui/react-icons/svg/drafts';
import { FolderRegular } from '@fluentui/react-icons/svg/folder';
import { MailInboxRegular } from '@fluentui/react-icons/svg/mail-inbox';
import { MailProhibitedRegular } from '@fluentui/react-icons/svg/mail-prohibited';
import { SendRegular } from '@fluentui/react-icons/svg/send';
import type { FolderRole } from '../../desktop/types';

const ICONS = {
  inbox: MailInboxRegular,
  drafts: DraftsRegular,
  sent: SendRegular,
  trash: DeleteRegular,
  junk: MailProhibitedRegular,
  archive: ArchiveRegular,
  snoozed: ClockRegular,
} as const;

export function FolderIcon({ role }: { role: FolderRole }) {
  const Icon = role ? ICONS[role] : FolderRegular;
  return <Icon aria-hidden fontSize={20} />;
}
