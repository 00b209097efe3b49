import type { AccountInput, AccountView } from '../types';
import type { BrandTarget } from '../brand';

export const NAME_RE = /^[A-Za-z0-9_]{3,16}$/;

export function nameValid(name: string): boolean {
  return NAME_RE.test(name);
}

export interface Form {
  name: string;
  password: string;
  showPassword: boolean;
  targetId: string;
  autoReconnect: boolean;
  commandsText: string;
  confirmRemove: boolean;
}

/** The fields as loaded from a saved account, or for a new one. */
export function loadForm(account: AccountView | undefined, targets: BrandTarget[]): Form {
  const first = targets[0]?.id ?? '';
  return {
    name: account?.username ?? '',
    password: '',
    showPassword: false,
    targetId: account && account.targetId !== '' ? account.targetId : first,
    autoReconnect: account?.autoReconnect ?? true,
    commandsText: account ? account.afterCommands.join('\n') : '',
    confirmRemove: false,
  };
}

export function commands(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

export function isDirty(form: Form, saved: AccountView | undefined): boolean {
  if (!saved) return true;
  return (
    form.name !== saved.username ||
    form.password !== '' ||
    form.targetId !== saved.targetId ||
    form.autoReconnect !== saved.autoReconnect ||
    commands(form.commandsText).join('\n') !== saved.afterCommands.join('\n')
  );
}

export function needsPassword(form: Form, saved: AccountView | undefined): boolean {
  return !saved?.hasPassword && form.password === '';
}

export function accountInput(form: Form, saved: AccountView | undefined): AccountInput {
  const input: AccountInput = {
    username: form.name,
    targetId: form.targetId,
    autoReconnect: form.autoReconnect,
    afterCommands: commands(form.commandsText),
  };
  if (saved) input.id = saved.id;
  if (form.password !== '') input.password = form.password;
  return input;
}
