import { Avatar } from '@fluentui/react-components';
import { memo } from 'react';
import { initialsOf } from '../address/initials';

/**
 * A round avatar with the name's initials; the same address always gets the same colour. Drawn again only when
 * the person or the size changes (a list redraws many of them at once).
 */
export const SenderAvatar = memo(function SenderAvatar({ name, email, size = 32 }: { name: string | null | undefined; email: string | null | undefined; size?: number }) {
  const label = name?.trim() || email || '';
  return (
    <Avatar
      size={size as 32}
      name={label}
      initials={initialsOf(label)}
      color="colorful"
      idForColor={email || label}
    />
  );
});
