// The home tab: the mail commands on the selection (or the open message) with their enabling rules.
import {
  Menu,
  MenuButton,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  SplitButton,
  Tooltip,
  makeStyles,
  type MenuButtonProps,
} from '@fluentui/react-components';
import { ArchiveRegular } from '@fluentui/react-icons/svg/archive';
import { ArrowForwardRegular } from '@fluentui/react-icons/svg/arrow-forward';
import { ArrowReplyAllRegular } from '@fluentui/react-icons/svg/arrow-reply-all';
import { ArrowReplyRegular } from '@fluentui/react-icons/svg/arrow-reply';
import { ArrowSyncRegular } from '@fluentui/react-icons/svg/arrow-sync';
import { DeleteRegular } from '@fluentui/react-icons/svg/delete';
import { ErrorCircleRegular } from '@fluentui/react-icons/svg/error-circle';
import { FlagOffRegular } from '@fluentui/react-icons/svg/flag-off';
import { FlagRegular } from '@fluentui/react-icons/svg/flag';
import { FolderArrowRightRegular } from '@fluentui/react-icons/svg/folder-arrow-right';
import { MailAddRegular } from '@fluentui/react-icons/svg/mail-add';
import { MailReadRegular } from '@fluentui/react-icons/svg/mail-read';
import { MailUnreadRegular } from '@fluentui/react-icons/svg/mail-unread';
import { MoreHorizontalRegular } from '@fluentui/react-icons/svg/more-horizontal';
import { PinOffRegular } from '@fluentui/react-icons/svg/pin-off';
import { PinRegular } from '@fluentui/react-icons/svg/pin';
import { SnoozeRegular } from '@fluentui/react-icons/svg/snooze';
import { TagRegular } from '@fluentui/react-icons/svg/tag';
import { useContext, useMemo, type MouseEvent } from 'react';
import type { ComposeMode } from '../../compose/compose_state';
import { buildFolderTree } from '../../mail/folders/folder_tree';
import { folderLabel } from '../../mail/folders/folder_label';
import { useMail, useMailStore } from '../../mail/store/store_context';
import type { MessageRef } from '../../mail/store/store_types';
import { CategorizeMenu } from '../../mail/views/category_views';
import { SnoozeMenu } from '../../mail/views/snooze_views';
import { usePrompt } from '../../shared/ui/dialogs';
import { useT } from '../../shared/ui/use_t';
import { RibbonButton, RibbonCompactContext, RibbonDivider } from './ribbon_parts';
import { homeRules, sameRulesAsBefore } from './ribbon_rules';

const useStyles = makeStyles({ split: { flexShrink: 0 } });

export function HomeTab() {
  const styles = useStyles();
  const t = useT();
  const store = useMailStore();
  const a = store.getState();
  const compact = useContext(RibbonCompactContext);
  // worked out at every store change, drawn again only when one of them changes
  const rulesSelector = useMemo(() => sameRulesAsBefore(), []);
  const rules = useMail(rulesSelector);
  const folders = useMail((s) => (rules.accountId ? s.folders[rules.accountId] : undefined));
  const order = useMail((s) => (rules.accountId ? s.prefs.folderOrder[rules.accountId] : undefined));
  const { prompt, promptDialog } = usePrompt();
  const sel = rules.selection;
  const none = sel.length === 0;
  // Shift takes the message into a compose window of its own
  const compose = (mode: ComposeMode, e: MouseEvent, source: MessageRef | null = null) =>
    void store.getState().startCompose(mode, source, { popOut: e.shiftKey });
  const createFolder = async () => {
    const name = await prompt({
      title: t('createFolder'),
      label: t('newFolderName'),
      confirmLabel: t('folderCreateButton'),
      validate: (text) => (text.trim() === '' ? t('folderNameRequired') : null),
    });
    const accountId = homeRules(store.getState()).accountId ?? store.getState().accounts[0]?.id;
    if (name !== null && accountId) void a.createFolder(accountId, name.trim());
  };
  const tree = folders ? buildFolderTree(folders, order).filter((r) => r.folder.selectable) : [];
  const menuButton = (icon: MenuButtonProps['icon'], label: string, disabled: boolean) => (
    <Tooltip content={t(label)} relationship="label">
      <MenuButton appearance="subtle" icon={icon} disabled={disabled} data-command={label}>
        {compact ? undefined : t(label)}
      </MenuButton>
    </Tooltip>
  );
  return (
    <>
      <Menu positioning="below-start">
        <MenuTrigger disableButtonEnhancement>
          {(triggerProps: MenuButtonProps) => (
            <SplitButton
              className={styles.split}
              appearance="subtle"
              icon={<MailAddRegular />}
              primaryActionButton={{ onClick: (e: MouseEvent) => compose('new', e), 'aria-label': t('newMail'), title: t('newMail') }}
              menuButton={{ ...triggerProps, 'aria-label': t('newMailOptions') }}
              data-command="newMail"
            >
              {compact ? undefined : t('newMail')}
            </SplitButton>
          )}
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            <MenuItem onClick={(e) => compose('new', e)}>{t('newMail')}</MenuItem>
            {/* after the menu has closed, so the prompt gets the focus */}
            <MenuItem onClick={() => setTimeout(() => void createFolder(), 0)}>{t('createFolder')}</MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
      <RibbonDivider />
      <RibbonButton icon={<DeleteRegular />} label="delete" disabled={none} onClick={() => void a.remove(sel)} />
      <RibbonButton icon={<ArchiveRegular />} label="archive" disabled={none} onClick={() => void a.archive(sel)} />
      <Menu>
        <MenuTrigger disableButtonEnhancement>{menuButton(<ErrorCircleRegular />, 'report', none)}</MenuTrigger>
        <MenuPopover>
          <MenuList>
            {!rules.inJunk && <MenuItem onClick={() => void a.reportJunk(sel, true)}>{t('reportJunk')}</MenuItem>}
            {rules.inJunk && <MenuItem onClick={() => void a.reportJunk(sel, false)}>{t('notJunk')}</MenuItem>}
          </MenuList>
        </MenuPopover>
      </Menu>
      <Menu>
        <MenuTrigger disableButtonEnhancement>{menuButton(<FolderArrowRightRegular />, 'moveTo', none)}</MenuTrigger>
        <MenuPopover>
          <MenuList style={{ maxHeight: 360, overflowY: 'auto' }}>
            {tree.map((r) => (
              <MenuItem key={r.folder.path} style={{ paddingInlineStart: 12 + 16 * r.depth }} onClick={() => void a.moveTo(sel, r.folder.path)}>
                <bdi>{folderLabel(r.folder, t)}</bdi>
              </MenuItem>
            ))}
          </MenuList>
        </MenuPopover>
      </Menu>
      <RibbonDivider />
      <RibbonButton icon={<ArrowReplyRegular />} label="reply" disabled={!rules.replyTarget} reason={rules.replyReason} onClick={(e: MouseEvent) => compose('reply', e, rules.replyTarget)} />
      <RibbonButton icon={<ArrowReplyAllRegular />} label="replyAll" disabled={!rules.replyTarget} reason={rules.replyReason} onClick={(e: MouseEvent) => compose('replyAll', e, rules.replyTarget)} />
      <RibbonButton icon={<ArrowForwardRegular />} label="forward" disabled={!rules.replyTarget} reason={rules.replyReason} onClick={(e: MouseEvent) => compose('forward', e, rules.replyTarget)} />
      <RibbonDivider />
      <RibbonButton
        icon={rules.allRead ? <MailUnreadRegular /> : <MailReadRegular />}
        label={rules.allRead ? 'markUnread' : 'markRead'}
        disabled={none}
        onClick={() => void a.setFlags(sel, { seen: !rules.allRead })}
      />
      <RibbonButton
        icon={rules.allFlagged ? <FlagOffRegular /> : <FlagRegular />}
        label={rules.allFlagged ? 'unflag' : 'flag'}
        disabled={none}
        onClick={() => void a.setFlags(sel, { flagged: !rules.allFlagged })}
      />
      <RibbonButton
        icon={rules.allPinned ? <PinOffRegular /> : <PinRegular />}
        label={rules.allPinned ? 'unpin' : 'pin'}
        disabled={none}
        reason={none ? null : rules.keywordsReason}
        onClick={() => void a.togglePin(sel)}
      />
      {rules.accountId &&
        (none || rules.keywordsReason ? (
          <RibbonButton icon={<TagRegular />} label="categorize" disabled={none} reason={none ? null : rules.keywordsReason} />
        ) : (
          <CategorizeMenu refs={sel} accountId={rules.accountId} trigger={<RibbonButton icon={<TagRegular />} label="categorize" />} />
        ))}
      {none || rules.keywordsReason ? (
        <RibbonButton icon={<SnoozeRegular />} label="snooze" disabled={none} reason={none ? null : rules.keywordsReason} />
      ) : (
        <SnoozeMenu refs={sel} inSnoozed={rules.inSnoozed} trigger={<RibbonButton icon={<SnoozeRegular />} label="snooze" />} />
      )}
      <RibbonDivider />
      <RibbonButton icon={<ArrowSyncRegular />} label="refresh" iconOnly onClick={() => void a.syncAll()} />
      <Menu>
        <MenuTrigger disableButtonEnhancement>
          <RibbonButton icon={<MoreHorizontalRegular />} label="more" iconOnly />
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            <MenuItem disabled={!rules.openReady} onClick={() => store.getState().printOpenMessage()}>
              {t('print')}
            </MenuItem>
            <MenuItem disabled={!rules.openReady} onClick={() => store.getState().saveOpenMessageAs()}>
              {t('saveAsEml')}
            </MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
      {promptDialog}
    </>
  );
}
