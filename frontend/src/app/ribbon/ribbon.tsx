// The command bar of every window: a tab row and the chosen tab's commands in one line that turns to icons
// (compact mode) when it does not fit. The tabs come from RIBBON_TABS; a new tab is one more entry there.
import { Tab, TabList, makeStyles, tokens, useArrowNavigationGroup } from '@fluentui/react-components';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ComponentType } from 'react';
import { useMail } from '../../mail/store/store_context';
import type { MailData } from '../../mail/store/store_types';
import { useLang, useT } from '../../shared/ui/use_t';
import { InsertTab, MessageTab } from './compose_tabs';
import { HelpTab } from './help_tab';
import { HomeTab } from './home_tab';
import { FolderPaneButton, RibbonCompactContext } from './ribbon_parts';
import { ViewTab } from './view_tab';

export type RibbonWindow = 'main' | 'compose';

export interface RibbonTabDef {
  id: string;
  /** Dictionary key of the tab's name. */
  labelKey: string;
  windows: readonly RibbonWindow[];
  /** Offered only while a compose record exists (in the main window). */
  whileComposing?: boolean;
  Commands: ComponentType;
}

/** In order: a compose window offers only the tabs it is named in. */
export const RIBBON_TABS: RibbonTabDef[] = [
  { id: 'home', labelKey: 'tabHome', windows: ['main'], Commands: HomeTab },
  { id: 'message', labelKey: 'tabMessage', windows: ['main', 'compose'], whileComposing: true, Commands: MessageTab },
  { id: 'insert', labelKey: 'tabInsert', windows: ['main', 'compose'], whileComposing: true, Commands: InsertTab },
  { id: 'view', labelKey: 'tabView', windows: ['main'], Commands: ViewTab },
  { id: 'help', labelKey: 'tabHelp', windows: ['main'], Commands: HelpTab },
];

export function offeredTabs(tabs: readonly RibbonTabDef[], window: RibbonWindow, composing: boolean): RibbonTabDef[] {
  return tabs.filter((t) => t.windows.includes(window) && (!t.whileComposing || composing || window === 'compose'));
}

/** The tab shown: the chosen one when offered, else the window's first (home, or message in a compose window). */
export function shownTab(tabs: readonly RibbonTabDef[], chosen: string): RibbonTabDef | undefined {
  return tabs.find((t) => t.id === chosen) ?? tabs[0];
}

const useStyles = makeStyles({
  ribbon: {
    display: 'flex',
    flexDirection: 'column',
    backgroundColor: tokens.colorNeutralBackground2,
    borderBottom: `1px solid ${tokens.colorNeutralStroke2}`,
    minWidth: 0,
  },
  tabs: { display: 'flex', alignItems: 'center', gap: tokens.spacingHorizontalXS, paddingInline: tokens.spacingHorizontalS },
  row: {
    display: 'flex',
    minWidth: 0,
    overflowX: 'auto',
    overflowY: 'hidden',
    scrollbarWidth: 'none',
    '::-webkit-scrollbar': { display: 'none' },
    paddingInline: tokens.spacingHorizontalS,
    paddingBlock: tokens.spacingVerticalXS,
  },
  commands: { display: 'inline-flex', alignItems: 'center', gap: '2px', flexWrap: 'nowrap', flexShrink: 0 },
});

/** Compact when the content overflows the row by more than a pixel; back when the row regains that width. */
export function nextCompact(state: { compact: boolean; width: number }, rowWidth: number, contentWidth: number) {
  if (!state.compact && contentWidth > rowWidth + 1) return { compact: true, width: contentWidth };
  if (state.compact && rowWidth >= state.width) return { compact: false, width: state.width };
  return state;
}

const windowOf = (s: MailData): RibbonWindow => (s.popOut ? 'compose' : 'main');

export function Ribbon({ tabs = RIBBON_TABS }: { tabs?: readonly RibbonTabDef[] }) {
  const styles = useStyles();
  const t = useT();
  const lang = useLang();
  const window = useMail(windowOf);
  const composing = useMail((s) => s.compose !== null);
  const chosen = useMail((s) => s.ribbonTab);
  const setRibbonTab = useMail((s) => s.setRibbonTab);
  const offered = offeredTabs(tabs, window, composing);
  const tab = shownTab(offered, chosen);
  const rowRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState({ compact: false, width: 0 });
  // one Tab stop for the commands, arrows between them, back to the last one used
  const arrows = useArrowNavigationGroup({ axis: 'horizontal', memorizeCurrent: true });

  const measure = useCallback(() => {
    const row = rowRef.current;
    const content = contentRef.current;
    if (!row || !content) return;
    const pad = getComputedStyle(row);
    const room = row.clientWidth - (parseFloat(pad.paddingLeft) || 0) - (parseFloat(pad.paddingRight) || 0);
    setFit((f) => nextCompact(f, room, content.scrollWidth));
  }, []);

  // a change of tab or language starts over
  useLayoutEffect(() => setFit({ compact: false, width: 0 }), [tab?.id, lang]);
  useLayoutEffect(() => measure());
  useEffect(() => {
    const row = rowRef.current;
    if (!row || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => measure());
    observer.observe(row);
    return () => observer.disconnect();
  }, [measure]);

  const Commands = tab?.Commands;
  return (
    <div role="toolbar" aria-label={t('ribbonLabel')} className={styles.ribbon} data-ribbon data-compact={fit.compact ? '' : undefined}>
      <div className={styles.tabs}>
        {window === 'main' && <FolderPaneButton />}
        <TabList size="small" selectedValue={tab?.id} onTabSelect={(_, d) => setRibbonTab(String(d.value))}>
          {offered.map((x) => (
            <Tab key={x.id} value={x.id}>
              {t(x.labelKey)}
            </Tab>
          ))}
        </TabList>
      </div>
      <div className={styles.row} ref={rowRef}>
        <RibbonCompactContext.Provider value={fit.compact}>
          <div className={styles.commands} ref={contentRef} data-ribbon-commands={tab?.id} {...arrows}>
            {Commands && <Commands />}
          </div>
        </RibbonCompactContext.Provider>
      </div>
    </div>
  );
}
