import { makeStyles } from '@fluentui/react-components';
import { useEffect, useRef, useState } from 'react';
import { useMail } from '../store/store_context';
import { watchFrameDocument } from './frame_links';

const useStyles = makeStyles({
  frame: { width: '100%', border: 'none', display: 'block', backgroundColor: 'transparent', colorScheme: 'light' },
  paper: { backgroundColor: '#FFFFFF', borderRadius: '6px', padding: '12px' },
});

/** A rendered message document in a frame that runs no scripts, as tall as its content. */
export function MessageFrame({ doc, dark, title }: { doc: string; dark: boolean; title: string }) {
  const styles = useStyles();
  const api = useMail((s) => s.api);
  const ref = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(120);
  useEffect(() => {
    const frame = ref.current;
    if (!frame) return;
    let stop = () => {};
    const onLoad = () => {
      stop();
      const inner = frame.contentDocument;
      if (inner) stop = watchFrameDocument(inner, setHeight, (url) => api?.openLink(url));
    };
    frame.addEventListener('load', onLoad);
    // the engine may have loaded the document before this effect ran
    if (frame.contentDocument?.readyState === 'complete') onLoad();
    return () => {
      frame.removeEventListener('load', onLoad);
      stop();
    };
  }, [doc, api]);
  const frame = (
    <iframe
      ref={ref}
      className={styles.frame}
      srcDoc={doc}
      sandbox="allow-same-origin allow-popups allow-popups-to-escape-sandbox"
      title={title}
      style={{ height }}
    />
  );
  return dark ? <div className={styles.paper}>{frame}</div> : frame;
}
