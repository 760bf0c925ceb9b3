// confirm and prompt: short questions a view awaits like a function call. After either closes, the focus goes
// back to where it was.
import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Field,
  Input,
} from '@fluentui/react-components';
import { useCallback, useEffect, useId, useRef, useState, type FormEvent, type ReactElement } from 'react';
import { returnFocus } from './focus';
import { useT } from './use_t';

export interface ConfirmRequest {
  title: string;
  body?: string;
  confirmLabel: string;
  cancelLabel?: string;
}

export interface PromptRequest {
  title: string;
  label: string;
  initialValue?: string;
  placeholder?: string;
  confirmLabel?: string;
  validate?: (text: string) => string | null | undefined;
  removeLabel?: string;
  dir?: 'auto' | 'ltr' | 'rtl';
}

interface Pending<Req, Ans> {
  request: Req;
  answer: (value: Ans) => void;
  focus: HTMLElement | null;
  serial: number;
}

/** The facility behind confirm and prompt: one request at a time, answered `none` when replaced or unmounted. */
function useAsker<Req, Ans>(none: Ans) {
  const [pending, setPending] = useState<Pending<Req, Ans> | null>(null);
  const current = useRef<Pending<Req, Ans> | null>(null);
  const serial = useRef(0);
  const finish = useCallback((value: Ans) => {
    const p = current.current;
    if (!p) return;
    current.current = null;
    setPending(null);
    p.answer(value);
    returnFocus(p.focus);
  }, []);
  const ask = useCallback(
    (request: Req) =>
      new Promise<Ans>((resolve) => {
        const earlier = current.current;
        if (earlier) earlier.answer(none);
        const focus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        const next = { request, answer: resolve, focus: earlier ? earlier.focus : focus, serial: ++serial.current };
        current.current = next;
        setPending(next);
      }),
    [none],
  );
  useEffect(
    () => () => {
      current.current?.answer(none);
      current.current = null;
    },
    [none],
  );
  return { pending, ask, finish };
}

export function useConfirm(): { confirm: (request: ConfirmRequest) => Promise<boolean>; confirmDialog: ReactElement } {
  const t = useT();
  const { pending, ask, finish } = useAsker<ConfirmRequest, boolean>(false);
  const request = pending?.request;
  const confirmDialog = (
    <Dialog open={!!pending} modalType="alert" onOpenChange={(_, data) => !data.open && finish(false)}>
      <DialogSurface>
        <DialogBody>
          <DialogTitle>{request?.title}</DialogTitle>
          {request?.body && <DialogContent>{request.body}</DialogContent>}
          <DialogActions>
            <Button appearance="primary" onClick={() => finish(true)}>
              {request?.confirmLabel}
            </Button>
            <Button onClick={() => finish(false)}>{request?.cancelLabel ?? t('cancel')}</Button>
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
  return { confirm: ask, confirmDialog };
}

function PromptForm({ request, onAnswer }: { request: PromptRequest; onAnswer: (value: string | null) => void }) {
  const t = useT();
  const [text, setText] = useState(request.initialValue ?? '');
  const [error, setError] = useState<string | null>(null);
  const formId = useId();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const value = text.trim();
    const problem = request.validate?.(value);
    if (problem) setError(problem);
    else onAnswer(value);
  };
  return (
    <form id={formId} onSubmit={submit} noValidate>
      <DialogBody>
        <DialogTitle>{request.title}</DialogTitle>
        <DialogContent>
          <Field label={request.label} validationState={error ? 'error' : 'none'} validationMessage={error ?? undefined}>
            <Input
              value={text}
              dir={request.dir ?? 'auto'}
              placeholder={request.placeholder}
              autoFocus
              onChange={(_, data) => {
                setText(data.value);
                setError(null);
              }}
            />
          </Field>
        </DialogContent>
        <DialogActions>
          <Button appearance="primary" type="submit">
            {request.confirmLabel ?? t('ok')}
          </Button>
          {request.removeLabel && <Button onClick={() => onAnswer('')}>{request.removeLabel}</Button>}
          <Button onClick={() => onAnswer(null)}>{t('cancel')}</Button>
        </DialogActions>
      </DialogBody>
    </form>
  );
}

export function usePrompt(): { prompt: (request: PromptRequest) => Promise<string | null>; promptDialog: ReactElement } {
  const { pending, ask, finish } = useAsker<PromptRequest, string | null>(null);
  const promptDialog = (
    <Dialog open={!!pending} modalType="modal" onOpenChange={(_, data) => !data.open && finish(null)}>
      <DialogSurface>
        {/* a fresh form for every request, so the field starts from its initial value */}
        {pending && <PromptForm key={pending.serial} request={pending.request} onAnswer={finish} />}
      </DialogSurface>
    </Dialog>
  );
  return { prompt: ask, promptDialog };
}
