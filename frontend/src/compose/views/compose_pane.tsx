// The composer where it is shown: the reading pane of the main window, or the whole of a compose window.
import { useEffect } from 'react';
import { useMail, useMailStore } from '../../mail/store/store_context';
import { TemplatesPanel } from '../templates/templates_panel';
import { ComposeForm } from './compose_form';

export function ComposePane() {
  const compose = useMail((s) => s.compose);
  const store = useMailStore();
  const id = compose?.id;
  useEffect(() => {
    if (id === undefined) return;
    return () => store.getState().openTemplates(false);
  }, [id, store]);
  if (!compose) return null;
  return (
    <div style={{ display: 'flex', position: 'relative', minHeight: '100%' }}>
      <div style={{ flexGrow: 1, minWidth: 0 }}>
        <ComposeForm key={compose.id} compose={compose} />
      </div>
      <TemplatesPanel />
    </div>
  );
}
