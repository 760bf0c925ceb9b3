import { Editor } from '@tiptap/core';
import { NodeSelection } from '@tiptap/pm/state';
import type { PromptRequest } from '../../shared/ui/dialogs';
import { checkedSize, MESSAGE_PICTURE_WIDTHS, SIGNATURE_PICTURE_WIDTHS } from '../pictures/picture_options_menu';
import { selectedPicture, setPictureAlt, setPictureWidth } from '../pictures/picture_ops';
import { composerExtensions } from './extensions';
import { runLinkCommand } from './link_command';

const make = (content: string) => new Editor({ extensions: composerExtensions(''), content });
const t = (key: string) => key;

/** Answers like the dialog: a refused text keeps the dialog open, which the user then cancels. */
const answering = (text: string | null, seen: PromptRequest[] = []) => async (request: PromptRequest) => {
  seen.push(request);
  if (text === null || text === '') return text;
  return request.validate?.(text.trim()) ? null : text.trim();
};

describe('the link command', () => {
  test.each([
    ['a bare host name on selected text', '<p>word</p>', 'example.org', '<p><a target="_blank" rel="noopener noreferrer nofollow" href="https://example.org">word</a></p>'],
    ['a script address is refused', '<p>word</p>', 'javascript:alert(1)', '<p>word</p>'],
    ['a text with a blank is refused', '<p>word</p>', 'a b.org', '<p>word</p>'],
    ['cancel does nothing', '<p>word</p>', null, '<p>word</p>'],
  ])('%s', async (_name, html, answer, want) => {
    const editor = make(html);
    editor.commands.setTextSelection({ from: 1, to: 5 });
    await runLinkCommand(editor, answering(answer), t);
    expect(editor.getHTML()).toBe(want);
    editor.destroy();
  });

  test('inside a link: the address is offered, the remove button shown, and the empty answer removes the whole link', async () => {
    const editor = make('<p><a href="https://old.example/">two words</a></p>');
    editor.commands.setTextSelection(3);
    const seen: PromptRequest[] = [];
    await runLinkCommand(editor, answering('', seen), t);
    expect(seen[0]).toMatchObject({ initialValue: 'https://old.example/', removeLabel: 'linkRemove', dir: 'ltr' });
    expect(editor.getHTML()).toBe('<p>two words</p>');
    editor.destroy();
  });

  test('with nothing selected the address goes in as linked text', async () => {
    const editor = make('<p>see it</p>');
    editor.commands.setTextSelection(5);
    const seen: PromptRequest[] = [];
    await runLinkCommand(editor, answering('mailto:a@b.org', seen), t);
    expect(seen[0]).toMatchObject({ initialValue: 'https://', removeLabel: undefined });
    expect(editor.getHTML()).toContain('see <a target="_blank" rel="noopener noreferrer nofollow" href="mailto:a@b.org">mailto:a@b.org</a>it');
    editor.destroy();
  });
});

describe('picture options', () => {
  const withPicture = (attrs: string) => {
    const editor = make(`<p>x<img src="data:image/png;base64,AAAA" ${attrs}></p>`);
    editor.view.dispatch(editor.state.tr.setSelection(NodeSelection.create(editor.state.doc, 2)));
    return editor;
  };

  test.each([
    ['keeps the ratio of its attributes', 'width="400" height="200"', 200, { width: 200, height: 100 }],
    ['without a known ratio clears the height', 'width="400"', 120, { width: 120, height: null }],
    ['original size clears both', 'width="400" height="200"', null, { width: null, height: null }],
  ])('a width %s', (_name, attrs, width, want) => {
    const editor = withPicture(attrs);
    setPictureWidth(editor, width);
    expect(selectedPicture(editor)?.attrs).toMatchObject(want);
    editor.destroy();
  });

  test('alt text is trimmed, an empty one removed, and the picture stays selected', () => {
    const editor = withPicture('alt="old"');
    setPictureAlt(editor, '  a red door  ');
    expect(selectedPicture(editor)?.attrs.alt).toBe('a red door');
    setPictureAlt(editor, '   ');
    expect(selectedPicture(editor)?.attrs.alt).toBeNull();
    expect(editor.getHTML()).not.toContain('alt=');
    editor.destroy();
  });

  test('nothing changes without a selected picture', () => {
    const editor = make('<p>text<img src="data:image/png;base64,AAAA" width="50"></p>');
    editor.commands.setTextSelection(2);
    setPictureWidth(editor, 400);
    expect(editor.getHTML()).toContain('width="50"');
    editor.destroy();
  });

  test.each([
    [null, MESSAGE_PICTURE_WIDTHS, 'original'],
    [400, MESSAGE_PICTURE_WIDTHS, 'medium'],
    [320, SIGNATURE_PICTURE_WIDTHS, 'large'],
    [333, MESSAGE_PICTURE_WIDTHS, null],
  ] as const)('width %s is checked as %s', (width, widths, want) => {
    expect(checkedSize(width, widths)).toBe(want);
  });
});
