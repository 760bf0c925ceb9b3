import type { Address } from '../../desktop/types';

/** A correspondent shown by name: the trimmed name, else the e-mail; empty for none. */
export function addressLabel(address: Address | null | undefined): string {
  if (!address) return '';
  const name = address.name?.trim() ?? '';
  return name !== '' ? name : address.email;
}

/** "Name <email>" (the name unquoted) or the e-mail alone, as in quoted headers. */
export function formatAddress(address: Address): string {
  const name = address.name?.trim() ?? '';
  return name !== '' ? `${address.name} <${address.email}>` : address.email;
}
