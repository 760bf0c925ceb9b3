// The three extension sets: the composer's body, templates and signatures.
import type { AnyExtension } from '@tiptap/core';
import Highlight from '@tiptap/extension-highlight';
import TextAlign from '@tiptap/extension-text-align';
import { Color, FontSize, TextStyle } from '@tiptap/extension-text-style';
import { Placeholder } from '@tiptap/extensions';
import StarterKit from '@tiptap/starter-kit';
import { NoLettersParagraphs } from './no_letters';
import { isAllowedLink } from './normalize_link';
import { pictureNode } from './picture_node';
import { RemotePictures } from './remote_pictures';
import { SignatureNode } from './signature_node';

function base(rich: boolean) {
  return StarterKit.configure({
    heading: rich ? {} : false,
    blockquote: rich ? {} : false,
    codeBlock: rich ? {} : false,
    code: rich ? {} : false,
    horizontalRule: rich ? {} : false,
    link: {
      openOnClick: false,
      autolink: true,
      linkOnPaste: true,
      defaultProtocol: 'https',
      protocols: ['mailto', 'tel'],
      isAllowedUri: (url) => isAllowedLink(url),
      shouldAutoLink: (url) => isAllowedLink(url) || isAllowedLink(`https://${url}`),
    },
  });
}

/** `blocked`: network pictures of the starting html that stay unloaded until shown. */
export function composerExtensions(placeholder: string, blocked: readonly string[] = []): AnyExtension[] {
  return [
    RemotePictures.configure({ blocked }),
    base(true),
    TextStyle,
    Color,
    Highlight.configure({ multicolor: true }),
    TextAlign.configure({ types: ['heading', 'paragraph'] }),
    Placeholder.configure({ placeholder }),
    pictureNode('message'),
    SignatureNode,
    NoLettersParagraphs,
  ];
}

export function templateExtensions(): AnyExtension[] {
  return [base(false), TextStyle, Color, FontSize, TextAlign.configure({ types: ['paragraph'] }), pictureNode('message')];
}

export function signatureExtensions(): AnyExtension[] {
  return [base(false), TextStyle, Color, FontSize, TextAlign.configure({ types: ['paragraph'] }), pictureNode('plain')];
}

/** Pasted HTML never brings a signature block along. */
export function stripSignatureMarks(html: string): string {
  return html.replace(/\sdata-signature(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]*))?/gi, '');
}
